#include <gtest/gtest.h>

#include <memory>

#include "platform/Security/MemoryKeychainStore.hpp"
#include "shared/AppleKeychainStore.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

using Operation = MemoryKeychainStore::Operation;

// A store over an in-memory keychain that the test can inspect and fault.
struct Harness {
    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    AppleKeychainStore store{keychain, std::make_shared<SeededSecRandom>(7)};
};

// The status an operation threw, or nothing when it did not throw.
template <class F>
std::optional<OSStatus> thrownStatus(F&& operation) {
    try {
        operation();
    } catch (const AppleKeychainStoreError& error) {
        EXPECT_EQ(error.kind(), AppleKeychainStoreError::Kind::keychain);
        return error.status();
    }
    return std::nullopt;
}

TEST(AppleKeychainStore, ReadingAnItemNeverWrittenGivesNothing) {
    Harness h;
    auto& store = h.store;
    EXPECT_EQ(store.read("com.quillcast.test", "absent"), std::nullopt);
}

TEST(AppleKeychainStore, WritingAMissingItemUpdatesThenAddsWithThisDeviceAccessibility) {
    Harness h;
    auto& keychain = h.keychain;
    auto& store = h.store;
    store.write(viewOf("first"), "svc", "acct");
    EXPECT_EQ(keychain->callCount(Operation::update), 1u);
    EXPECT_EQ(keychain->callCount(Operation::add), 1u);

    auto stored = keychain->copy("svc", "acct");
    ASSERT_TRUE(stored.item);
    EXPECT_EQ(stored.item->accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(store.read("svc", "acct"), SecureBytes(viewOf("first")));
}

TEST(AppleKeychainStore, WritingTwiceLeavesOneItemWithTheSecondValueAndItsOriginalAccessibility) {
    Harness h;
    auto& keychain = h.keychain;
    auto& store = h.store;
    ASSERT_EQ(keychain->add("svc", "acct", viewOf("old"), KeychainAccessibility::whenUnlocked),
              errSecSuccess);
    store.write(viewOf("second"), "svc", "acct");
    store.write(viewOf("third"), "svc", "acct");
    EXPECT_EQ(keychain->itemCount(), 1u);
    EXPECT_EQ(keychain->callCount(Operation::add), 1u);  // only the fixture's own add
    auto stored = keychain->copy("svc", "acct");
    ASSERT_TRUE(stored.item);
    EXPECT_EQ(stored.item->data, SecureBytes(viewOf("third")));
    EXPECT_EQ(stored.item->accessibility, KeychainAccessibility::whenUnlocked);
}

TEST(AppleKeychainStore, ItemsAreAddressedByServiceAndAccountTogether) {
    Harness h;
    auto& store = h.store;
    store.write(viewOf("a"), "svc", "one");
    store.write(viewOf("b"), "svc", "two");
    store.write(viewOf("c"), "other", "one");
    EXPECT_EQ(store.read("svc", "one"), SecureBytes(viewOf("a")));
    EXPECT_EQ(store.read("svc", "two"), SecureBytes(viewOf("b")));
    EXPECT_EQ(store.read("other", "one"), SecureBytes(viewOf("c")));
    EXPECT_EQ(store.read("other", "two"), std::nullopt);
}

TEST(AppleKeychainStore, ReadFailuresThrowTheirStatus) {
    Harness h;
    auto& keychain = h.keychain;
    auto& store = h.store;
    ASSERT_EQ(keychain->add("svc", "acct", viewOf("x"), AppleKeychainStore::createdAccessibility),
              errSecSuccess);
    keychain->failNext(errSecDecode, Operation::copy);
    EXPECT_EQ(thrownStatus([&] { store.read("svc", "acct"); }), errSecDecode);
    keychain->failNext(-25293, Operation::copy);  // errSecAuthFailed
    EXPECT_EQ(thrownStatus([&] { store.read("svc", "acct"); }), -25293);
    // Success without data is a failure too, carrying status 0.
    keychain->succeedWithoutDataOnNextCopy();
    EXPECT_EQ(thrownStatus([&] { store.read("svc", "acct"); }), errSecSuccess);
    EXPECT_EQ(store.read("svc", "acct"), SecureBytes(viewOf("x")));
}

TEST(AppleKeychainStore, AnUpdateFailureOtherThanNotFoundThrowsWithoutAdding) {
    Harness h;
    auto& keychain = h.keychain;
    auto& store = h.store;
    keychain->failNext(errSecIO, Operation::update);
    EXPECT_EQ(thrownStatus([&] { store.write(viewOf("x"), "svc", "acct"); }), errSecIO);
    EXPECT_EQ(keychain->callCount(Operation::add), 0u);
    EXPECT_EQ(keychain->itemCount(), 0u);
}

TEST(AppleKeychainStore, AnAddFailureThrowsItsStatus) {
    Harness h;
    auto& keychain = h.keychain;
    auto& store = h.store;
    keychain->failNext(errSecDuplicateItem, Operation::add);
    EXPECT_EQ(thrownStatus([&] { store.write(viewOf("x"), "svc", "acct"); }), errSecDuplicateItem);
    EXPECT_EQ(keychain->itemCount(), 0u);
}

TEST(AppleKeychainStore, RandomBytesComeFromTheSourceInTheCountAsked) {
    AppleKeychainStore store(std::make_shared<MemoryKeychainStore>(), std::make_shared<SeededSecRandom>(42));
    SecureBytes expected(32);
    ASSERT_EQ(SeededSecRandom(42).copyBytes(expected.mutableView()), errSecSuccess);
    EXPECT_EQ(store.randomBytes(32), expected);
    EXPECT_TRUE(store.randomBytes(0).empty());
}

TEST(AppleKeychainStore, ARandomSourceFailureThrowsItsStatus) {
    auto random = std::make_shared<FailingSecRandom>(errSecIO);
    AppleKeychainStore store(std::make_shared<MemoryKeychainStore>(), random);
    EXPECT_EQ(thrownStatus([&] { store.randomBytes(16); }), errSecIO);
    // A count of 0 still asks the source.
    EXPECT_EQ(thrownStatus([&] { store.randomBytes(0); }), errSecIO);
    EXPECT_EQ(random->callCount(), 2u);
}

}  // namespace
