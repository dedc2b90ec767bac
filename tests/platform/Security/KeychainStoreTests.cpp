// The contract every keychain store keeps, run against each implementation.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "platform/Security/FileKeychainStore.hpp"
#include "platform/Security/MemoryKeychainStore.hpp"
#include "tests/support/TemporaryDirectory.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

using Factory = std::function<std::shared_ptr<KeychainStore>(const std::string& folder)>;

struct Implementation {
    const char* name;
    Factory make;
    friend void PrintTo(const Implementation& implementation, std::ostream* out) {
        *out << implementation.name;
    }
};

class KeychainStoreContract : public ::testing::TestWithParam<Implementation> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        store = GetParam().make(dir);
    }

    Bytes dataOf(const std::string& service, const std::string& account) {
        auto result = store->copy(service, account);
        EXPECT_EQ(result.status, errSecSuccess);
        if (!result.item) return {};
        return Bytes(result.item->data.view().begin(), result.item->data.view().end());
    }

    quillcast::testing::TemporaryDirectory temporary{"quillcast-keychain"};
    std::string dir = temporary.path();
    std::shared_ptr<KeychainStore> store;
};

constexpr auto thisDeviceOnly = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

TEST_P(KeychainStoreContract, AddCopyUpdateRemove) {
    EXPECT_EQ(store->copy("svc", "acct").status, errSecItemNotFound);
    EXPECT_EQ(store->update("svc", "acct", viewOf("x")), errSecItemNotFound);
    EXPECT_EQ(store->remove("svc", "acct"), errSecItemNotFound);

    EXPECT_EQ(store->add("svc", "acct", viewOf("first"), thisDeviceOnly), errSecSuccess);
    EXPECT_EQ(store->add("svc", "acct", viewOf("again"), KeychainAccessibility::whenUnlocked),
              errSecDuplicateItem);
    EXPECT_EQ(stringOf(dataOf("svc", "acct")), "first");

    EXPECT_EQ(store->update("svc", "acct", viewOf("second")), errSecSuccess);
    auto copied = store->copy("svc", "acct");
    ASSERT_TRUE(copied.item);
    EXPECT_EQ(stringOf(copied.item->data), "second");
    EXPECT_EQ(copied.item->accessibility, thisDeviceOnly);  // kept by the update

    EXPECT_EQ(store->remove("svc", "acct"), errSecSuccess);
    EXPECT_EQ(store->copy("svc", "acct").status, errSecItemNotFound);
}

TEST_P(KeychainStoreContract, ItemsAreAddressedByServiceAndAccount) {
    ASSERT_EQ(store->add("a", "b", viewOf("1"), thisDeviceOnly), errSecSuccess);
    ASSERT_EQ(store->add("a", "c", viewOf("2"), KeychainAccessibility::afterFirstUnlock), errSecSuccess);
    ASSERT_EQ(store->add("b", "b", viewOf("3"), KeychainAccessibility::whenUnlocked), errSecSuccess);
    ASSERT_EQ(store->add("", "", viewOf("4"), KeychainAccessibility::whenUnlockedThisDeviceOnly),
              errSecSuccess);
    EXPECT_EQ(stringOf(dataOf("a", "b")), "1");
    EXPECT_EQ(stringOf(dataOf("a", "c")), "2");
    EXPECT_EQ(stringOf(dataOf("b", "b")), "3");
    EXPECT_EQ(stringOf(dataOf("", "")), "4");
    EXPECT_EQ(store->copy("a", "c").item->accessibility, KeychainAccessibility::afterFirstUnlock);
    EXPECT_EQ(store->copy("", "").item->accessibility, KeychainAccessibility::whenUnlockedThisDeviceOnly);
    EXPECT_EQ(store->copy("b", "c").status, errSecItemNotFound);
}

TEST_P(KeychainStoreContract, BinaryDataRoundTrips) {
    Bytes every(256);
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(255 - i);
    ASSERT_EQ(store->add("com.quillcast.bluetooth-trust", "store-v1", every, thisDeviceOnly), errSecSuccess);
    ASSERT_EQ(store->add("com.quillcast.bluetooth-trust", "empty", {}, thisDeviceOnly), errSecSuccess);
    EXPECT_EQ(dataOf("com.quillcast.bluetooth-trust", "store-v1"), every);
    EXPECT_EQ(dataOf("com.quillcast.bluetooth-trust", "empty"), Bytes{});
}

TEST_P(KeychainStoreContract, NamesAreOpaqueTexts) {
    const std::string names[] = {"../../etc/passwd", "/tmp/x",   "a<b>&c\"d'",
                                 "café ✓",           " spaced ", "tab\tname"};
    for (const auto& name : names) {
        ASSERT_EQ(store->add(name, name, viewOf(name), thisDeviceOnly), errSecSuccess) << name;
    }
    for (const auto& name : names) EXPECT_EQ(stringOf(dataOf(name, name)), name);
    // Nothing but the store's own file (if it has one) appeared.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (!entry.is_directory()) {
            EXPECT_EQ(entry.path().filename(), "keychain.plist") << entry.path();
        }
}

// Starts threads of its own: the thread-sanitizer run picks it by "Live".
class LiveKeychainStoreContract : public KeychainStoreContract {};

TEST_P(LiveKeychainStoreContract, ConcurrentCallsLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i) {
                std::string account = std::to_string(t) + "-" + std::to_string(i);
                EXPECT_EQ(store->add("svc", account, viewOf(account), thisDeviceOnly), errSecSuccess);
                EXPECT_EQ(store->update("svc", account, viewOf(account + "!")), errSecSuccess);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i) {
            std::string account = std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(stringOf(dataOf("svc", account)), account + "!");
        }
}

const auto implementations = ::testing::Values(
    Implementation{"Memory", [](const std::string&) { return std::make_shared<MemoryKeychainStore>(); }},
    Implementation{"File", [](const std::string& folder) {
                       return std::make_shared<FileKeychainStore>(folder + "/quillcast/keychain.plist");
                   }});
const auto implementationName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Stores, KeychainStoreContract, implementations, implementationName);
INSTANTIATE_TEST_SUITE_P(Stores, LiveKeychainStoreContract, implementations, implementationName);

}  // namespace
