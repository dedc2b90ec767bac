/*
 * Checks how a WirelessIdentity gets its signing key, against an in-memory keychain and a seeded
 * random source. The constructor is first checked with a published test vector, and later tests
 * then use it to turn expected key bytes into the public key they compare with. Each Store has a
 * keychain and source of its own, so call counts, item counts and injected failures stay within
 * one test. Within a test the order of calls matters, since a load depends on what earlier calls
 * left in the keychain and the source.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/Crypto/CryptoError.hpp"
#include "platform/Security/MemoryKeychainStore.hpp"
#include "platform/Security/SecRandom.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"
#include "shared/AppleKeychainStore.hpp"
#include "shared/WirelessError.hpp"
#include "shared/WirelessIdentity.hpp"

using namespace quillcast;
using platform::CryptoError;
using platform::MemoryKeychainStore;
using Operation = platform::MemoryKeychainStore::Operation;

namespace {

using quillcast::testing::hex;

// RFC 8032, section 7.1, TEST 1.
constexpr std::string_view seed = quillcast::testing::rfc8032::test1Seed;
constexpr std::string_view publicKey = quillcast::testing::rfc8032::test1Public;

const Bytes hostID(16, 0xab);
const std::string service = std::string(WirelessIdentity::servicePrefix) + "production";
const std::string account(WirelessIdentity::keychainAccount);

struct Store {
    std::shared_ptr<MemoryKeychainStore> keychain = std::make_shared<MemoryKeychainStore>();
    std::shared_ptr<platform::SecRandom> random;
    AppleKeychainStore store;

    // Both members share one source, and the keychain pointer stays at hand so a test can look
    // behind the store. Members are built in declaration order, so keychain exists by the time
    // store takes it.
    explicit Store(
        std::shared_ptr<platform::SecRandom> source = std::make_shared<platform::SeededSecRandom>(7))
        : random(source), store(keychain, source) {}
};

// The 32 bytes a fresh source with this seed gives first.
Bytes firstBytesOfSeed(std::uint64_t seed) {
    // The parameter hides the file's seed constant here, which is hex text rather than a number.
    platform::SeededSecRandom random(seed);
    Bytes out(32);
    EXPECT_EQ(random.copyBytes(out), platform::errSecSuccess);
    return out;
}

TEST(WirelessIdentity, PublicKeyOfAKnownSeed) {
    WirelessIdentity identity(hostID, hex(seed));
    EXPECT_EQ(hexString(identity.publicKey()), publicKey);
    EXPECT_EQ(hexString(identity.id()), hexString(hostID));
}

TEST(WirelessIdentity, RefusesIDsAndKeysOfTheWrongLength) {
    for (size_t length : {0, 15, 17}) {
        SCOPED_TRACE(length);
        try {
            // The key is valid here, so only the ID's length can cause the refusal; the second
            // loop turns this round with a good ID.
            WirelessIdentity(Bytes(length, 1), hex(seed));
            ADD_FAILURE() << "accepted";
        } catch (const WirelessError& e) {
            EXPECT_EQ(e.kind(), WirelessError::Kind::invalidHandshake);
        }
    }
    for (size_t length : {0, 31, 33}) {
        SCOPED_TRACE(length);
        try {
            WirelessIdentity(hostID, Bytes(length, 1));
            ADD_FAILURE() << "accepted";
        } catch (const CryptoError& e) {
            EXPECT_EQ(e.kind(), CryptoError::Kind::incorrectKeySize);
        }
    }
}

TEST(WirelessIdentity, GenerateUses32RandomBytes) {
    Store s;
    auto identity = WirelessIdentity::generate(hostID, s.store);
    // Store's default source is seeded with 7, so a second source with that seed predicts the
    // private key.
    EXPECT_EQ(identity.publicKey(), WirelessIdentity(hostID, firstBytesOfSeed(7)).publicKey());
    // generate uses the store for randomness only; saving is left to load.
    EXPECT_EQ(s.keychain->itemCount(), 0u);

    Store failing(std::make_shared<platform::FailingSecRandom>(platform::errSecIO));
    try {
        WirelessIdentity::generate(hostID, failing.store);
        ADD_FAILURE() << "generated without randomness";
    } catch (const AppleKeychainStoreError& e) {
        EXPECT_EQ(e.status(), platform::errSecIO);
    }
}

TEST(WirelessIdentity, LoadCreatesTheKeyOnceAndReadsItBack) {
    Store s;
    auto first = WirelessIdentity::load(hostID, service, s.store);
    EXPECT_EQ(first.publicKey(), WirelessIdentity(hostID, firstBytesOfSeed(7)).publicKey());
    auto item = s.keychain->copy(service, account);
    ASSERT_EQ(item.status, platform::errSecSuccess);
    ASSERT_TRUE(item.item);
    EXPECT_TRUE(item.item->data == platform::SecureBytes(firstBytesOfSeed(7)));
    EXPECT_EQ(item.item->accessibility, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

    // The random source has moved on; the stored key wins.
    auto again = WirelessIdentity::load(hostID, service, s.store);
    EXPECT_EQ(again.publicKey(), first.publicKey());
    EXPECT_EQ(s.keychain->itemCount(), 1u);
    // Another endpoint has its own key.
    auto lab = WirelessIdentity::load(hostID, std::string(WirelessIdentity::servicePrefix) + "lab", s.store);
    EXPECT_NE(lab.publicKey(), first.publicKey());
    EXPECT_EQ(s.keychain->itemCount(), 2u);
}

TEST(WirelessIdentity, LoadUsesAStoredKey) {
    Store s;
    // The accessibility differs from the one load writes, and the stored key must be found all the
    // same.
    ASSERT_EQ(s.keychain->add(service, account, hex(seed), platform::KeychainAccessibility::whenUnlocked),
              platform::errSecSuccess);
    EXPECT_EQ(hexString(WirelessIdentity::load(hostID, service, s.store).publicKey()), publicKey);
}

TEST(WirelessIdentity, LoadDoesNotReplaceAnInvalidStoredKey) {
    Store s;
    ASSERT_EQ(s.keychain->add(service, account, Bytes(31, 1), platform::KeychainAccessibility::whenUnlocked),
              platform::errSecSuccess);
    try {
        WirelessIdentity::load(hostID, service, s.store);
        ADD_FAILURE() << "loaded";
    } catch (const CryptoError& e) {
        EXPECT_EQ(e.kind(), CryptoError::Kind::incorrectKeySize);
    }
    // An invalid key raises an error instead of being regenerated, since a new key would change
    // the public key that peers have stored.
    EXPECT_EQ(s.keychain->callCount(Operation::update), 0u);
    EXPECT_EQ(s.keychain->callCount(Operation::add), 1u);  // the test's own
    EXPECT_EQ(s.keychain->copy(service, account).item->data.size(), 31u);
}

TEST(WirelessIdentity, LoadPassesKeychainAndRandomFailuresThrough) {
    const struct {
        const char* name;
        platform::OSStatus status;
        Operation operation;
    } cases[] = {
        {"read fails", platform::errSecIO, Operation::copy},
        {"update fails", platform::errSecParam, Operation::update},
        {"add fails", platform::errSecDuplicateItem, Operation::add},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        // The keychain is empty in every case, so load goes through copy, update and add in turn,
        // and each row breaks one of those steps. After a failed update the item count of 0 shows
        // that nothing was added.
        s.keychain->failNext(c.status, c.operation);
        try {
            WirelessIdentity::load(hostID, service, s.store);
            ADD_FAILURE() << "loaded";
        } catch (const AppleKeychainStoreError& e) {
            EXPECT_EQ(e.status(), c.status);
        }
        EXPECT_EQ(s.keychain->itemCount(), 0u);
        // A failed read is not a missing item: going on to write could replace a key that is there
        // but unreadable at the moment.
        if (c.operation == Operation::copy) {
            EXPECT_EQ(s.keychain->callCount(Operation::update), 0u);
        }
    }

    Store failing(std::make_shared<platform::FailingSecRandom>(platform::errSecIO));
    EXPECT_THROW(WirelessIdentity::load(hostID, service, failing.store), AppleKeychainStoreError);
    EXPECT_EQ(failing.keychain->itemCount(), 0u);
}

}  // namespace
