/*
 * Checks how the Bluetooth trust store loads, changes and saves trusted peers for two endpoints,
 * production and lab. Most tests seed an in-memory persistence, open a store over it, change the
 * store and compare what it reports with what the persistence holds. Construction already loads,
 * so seeding has to come before open(). The endpoints keep separate items but share one host
 * identity, which production supplies; a lab item with another identity is refused. The last tests
 * put the keychain-backed persistence over a memory keychain and a file keychain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Security/FileKeychainStore.hpp"
#include "platform/Security/MemoryKeychainStore.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast {
namespace {

using StoreError = BluetoothTrustStore::StoreError;
using StoredPeer = BluetoothTrustStore::StoredPeer;
using StoreData = BluetoothTrustStore::StoreData;
constexpr auto production = BluetoothEndpoint::production;
constexpr auto lab = BluetoothEndpoint::lab;
// Injected into reads, writes and single keychain operations below. The store has to hand the
// status back unchanged, so stateOf() then gives "keychain -25308".
constexpr platform::OSStatus interactionNotAllowed = -25308;

Bytes filled(std::size_t count, std::uint8_t value) {
    return Bytes(count, value);
}
// The parse result is dereferenced unchecked, so the text must be a well-formed UUID. Tests of
// malformed UUIDs put the text straight into JSON instead.
platform::UUID uuid(const char* text) {
    return *platform::UUID::parse(text);
}

// Two host identities of the accepted length, 16 bytes. They differ in every byte, so a mix-up
// between the stored and the newly made identity shows in a comparison.
const Bytes hostA = filled(16, 0xa1);
const Bytes hostB = filled(16, 0xb2);
const platform::UUID padOne = uuid("11111111-1111-1111-1111-111111111111");
const platform::UUID padTwo = uuid("22222222-2222-2222-2222-222222222222");

// One number fills both the peer ID and the secret: stored(2) has sixteen bytes of 0x02 as its ID,
// thirty-two as its secret and the name "iPad 2". An empty requiresPairing is not the same as
// false here, because the empty one leaves its key out of the JSON.
StoredPeer stored(std::uint8_t id, platform::UUID peripheral = padOne,
                  std::optional<bool> requiresPairing = {}, std::optional<Bytes> signingKey = {}) {
    return {filled(16, id),  peripheral, "iPad " + std::to_string(id), platform::SecureBytes(filled(32, id)),
            requiresPairing, signingKey};
}

// Mirrors stored() field for field, so that saving offered(4, padTwo, {}, lab) can be compared
// with stored(4, padTwo). Keep the name and the fill of the two helpers in step.
BluetoothTrustedPeer offered(std::uint8_t id, platform::UUID peripheral = padOne,
                             std::optional<Bytes> signingKey = {}, BluetoothEndpoint endpoint = production) {
    return {endpoint,
            filled(16, id),
            peripheral,
            "iPad " + std::to_string(id),
            platform::SecureBytes(filled(32, id)),
            false,
            signingKey};
}

// Goes through the real encoder, which does not check lengths. That lets the load tests build
// documents that are valid JSON but break the store's rules, such as a 15-byte ID.
std::string document(const Bytes& localID, const std::vector<StoredPeer>& peers) {
    return platform::encodeJSONString(StoreData{localID, peers});
}

// What one endpoint looks like after a load: "available" or the kind of its recorded error.
std::string stateOf(const BluetoothTrustStore& store, BluetoothEndpoint endpoint) {
    std::exception_ptr error = store.error(endpoint);
    // Without an error the endpoint should have a partition. "no partition" is a result that no
    // test expects, so a store that neither loads nor records an error fails the comparison.
    if (!error) return store.isAvailable(endpoint) ? "available" : "no partition";
    try {
        // Rethrowing is how the type behind the exception_ptr is found. The handlers turn it into
        // text, so one table column can hold store errors, keychain statuses and decoding failures
        // alike.
        std::rethrow_exception(error);
    } catch (const BluetoothTrustStore::Error& e) {
        return std::string(caseName(e.code()));
    } catch (const AppleKeychainStoreError& e) {
        return "keychain " + std::to_string(e.status());
    } catch (const platform::JSONDecodingError&) {
        return "decoding";
    } catch (...) {
        return "other";
    }
}

// Keeps the order and any repeats of allPeers(), since the tests check the order of peers and an
// ID may occur under both endpoints.
std::vector<Bytes> peerIDs(const BluetoothTrustStore& store) {
    std::vector<Bytes> ids;
    for (const auto& peer : store.allPeers()) ids.push_back(peer.peerID);
    return ids;
}

// Holds the persistence outside the store, so a test can seed it, make it fail, inspect it, or
// open a second store over the same items. Table tests replace it for each row to start from an
// empty keychain.
struct TrustStoreTest : ::testing::Test {
    std::shared_ptr<MemoryBluetoothTrustPersistence> persistence =
        std::make_shared<MemoryBluetoothTrustPersistence>();
    // Counts calls of the default maker only; a test that assigns its own maker leaves it
    // untouched.
    int localIDsMade = 0;
    std::function<Bytes()> maker = [this] {
        ++localIDsMade;
        return hostA;
    };

    // The wrapper lambda looks up `maker` when the store calls it, not when the store is built, so
    // a test may assign another maker beforehand. The lambda keeps a pointer to the fixture, which
    // therefore has to outlive the store.
    std::unique_ptr<BluetoothTrustStore> open() {
        return std::make_unique<BluetoothTrustStore>(persistence, [this] { return maker(); });
    }
    // Reads the persisted item directly and not through the store, which shows whether a change
    // really reached storage. No item gives nullopt, while an item that does not decode throws and
    // fails the test.
    std::optional<StoreData> written(BluetoothEndpoint endpoint) const {
        auto item = persistence->item(std::string(BluetoothTrustStore::account(endpoint)));
        if (!item) return std::nullopt;
        return platform::decodeJSON<StoreData>(*item);
    }
    // Fails the test unless `body` throws the store error `code`.
    template <class Body>
    void expectStoreError(StoreError code, Body body) {
        // Only the store's own error type is caught. Anything else, a keychain error for example,
        // leaves the helper and GoogleTest reports it as a failure.
        try {
            body();
            ADD_FAILURE() << "no error, expected " << caseName(code);
        } catch (const BluetoothTrustStore::Error& e) {
            EXPECT_EQ(e.code(), code) << caseName(e.code());
        }
    }
};

// --- The document --------------------------------------------------------------------------------------

TEST(BluetoothTrustDocument, IsWrittenWithSortedKeysBase64BytesUpperCaseUUIDsAndNoAbsentOptionals) {
    // Base64 turns 16 bytes into 24 characters, the last two being padding, and 32 bytes into 44
    // with one. All-zero bytes encode as 'A', hence 22 + "==" and 43 + "=".
    const std::string zeros16 = std::string(22, 'A') + "==";
    const std::string zeros32 = std::string(43, 'A') + "=";
    StoreData data{Bytes(16, 0),
                   {{Bytes(16, 0),
                     uuid("0a0b0c0d-0e0f-1011-1213-141516171819"),
                     "Studio",
                     platform::SecureBytes(Bytes(32, 0)),
                     {},
                     {}},
                    {Bytes(16, 1), padTwo, "Desk", platform::SecureBytes(Bytes(32, 0)), true, Bytes(32, 0)}}};
    // The whole text is compared, so key order counts: "name" comes before "peerID" and
    // "peripheralID". The first peer has neither "requiresPairing" nor "signingKey", the second
    // has both, and the UUID given in lower case comes out in upper case.
    const std::string expected =
        R"({"localID":")" + zeros16 + R"(","peers":[{"name":"Studio","peerID":")" + zeros16 +
        R"(","peripheralID":"0A0B0C0D-0E0F-1011-1213-141516171819","secret":")" + zeros32 +
        R"("},{"name":"Desk","peerID":"AQEBAQEBAQEBAQEBAQEBAQ==","peripheralID":"22222222-2222-2222-2222-222222222222",)"
        R"("requiresPairing":true,"secret":")" +
        zeros32 + R"(","signingKey":")" + zeros32 + R"("}]})";
    EXPECT_EQ(platform::encodeJSONString(data), expected);
    EXPECT_EQ(platform::decodeJSON<StoreData>(expected), data);
}

TEST(BluetoothTrustDocument, ReadsAnyKeyOrderAndIgnoresUnknownKeysButNotMissingOrMistypedOnes) {
    const std::string peer =
        R"({"secret":")" + std::string(43, 'A') +
        R"(=","extra":[1],"name":"Pad","peripheralID":"11111111-1111-1111-1111-111111111111",)"
        R"("peerID":")" +
        std::string(22, 'A') + R"(=="})";
    // The keys are out of order and both levels carry an unknown one, "version" and "extra".
    // Optional members are left out, which must read as empty and not as an error.
    const std::string good =
        R"({"version":9,"peers":[)" + peer + R"(],"localID":")" + std::string(22, 'A') + R"(=="})";
    auto data = platform::decodeJSONIfValid<StoreData>(bytesOf(good));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->peers.size(), 1u);
    EXPECT_EQ(data->peers[0].requiresPairing, std::nullopt);
    EXPECT_EQ(data->peers[0].peripheralID, padOne);

    // Each text has one thing wrong: not an object, not JSON, a missing localID, an object for the
    // peer array, a number for bytes, a bad UUID, the number 1 for a boolean, and a space inside
    // Base64. "AAAA" is valid Base64 for three bytes; its length is not a decoding matter, since
    // the store checks lengths when it loads.
    const std::vector<std::string> bad{
        "[]",
        "not json",
        R"({"peers":[]})",
        R"({"localID":"AAAA","peers":{}})",
        R"({"localID":7,"peers":[]})",
        R"({"localID":"AAAA","peers":[{"peerID":"AAAA","peripheralID":"nope","name":"x","secret":"AAAA"}]})",
        R"({"localID":"AAAA","peers":[{"peerID":"AAAA","peripheralID":"11111111-1111-1111-1111-111111111111",)"
        R"("name":"x","secret":"AAAA","requiresPairing":1}]})",
        R"({"localID":"A A=","peers":[]})",
    };
    for (const std::string& text : bad)
        EXPECT_FALSE(platform::decodeJSONIfValid<StoreData>(bytesOf(text))) << text;
}

// --- Loading -------------------------------------------------------------------------------------------

TEST_F(TrustStoreTest, AnEmptyKeychainGetsANewHostIdentityWrittenForProductionOnly) {
    auto store = open();
    EXPECT_EQ(localIDsMade, 1);
    // Opening the store has already written the production item, with the new identity and an
    // empty peer list. Lab is available in memory with the same identity although it has no item
    // yet.
    EXPECT_EQ(written(production), (StoreData{hostA, {}}));
    EXPECT_FALSE(written(lab)) << "the lab item waits for the first lab change";
    EXPECT_TRUE(store->isAvailable(production));
    EXPECT_TRUE(store->isAvailable(lab));
    EXPECT_EQ(store->localID(lab), hostA);

    auto again = open();
    EXPECT_EQ(localIDsMade, 1) << "the identity is made once";
    EXPECT_EQ(again->localID(production), hostA);
}

TEST_F(TrustStoreTest, LoadRulesPerEndpoint) {
    struct Case {
        const char* name;
        std::optional<std::string> productionItem;
        std::optional<std::string> labItem;
        std::string productionState;
        std::string labState;
    };
    // The rows follow one pattern. If production is absent or unusable, lab has no identity to be
    // checked against and reports missingHostIdentity, even where its own item is fine. If
    // production loads, a bad lab item spoils lab alone. Rule breaks such as a 31-byte secret give
    // invalidData, while text that cannot be read as the document gives "decoding".
    const std::string good = document(hostA, {stored(1)});
    const std::vector<Case> cases{
        {"production only", good, {}, "available", "available"},
        {"both with one identity", good, document(hostA, {stored(2)}), "available", "available"},
        {"lab without production", {}, document(hostA, {}), "missingHostIdentity", "missingHostIdentity"},
        {"lab with another identity", good, document(hostB, {}), "available", "mismatchedHostIdentity"},
        {"duplicate peer IDs",
         document(hostA, {stored(1), stored(1, padTwo)}),
         {},
         "invalidData",
         "missingHostIdentity"},
        {"short local ID", document(filled(15, 1), {}), {}, "invalidData", "missingHostIdentity"},
        {"short peer ID",
         document(hostA, {{filled(15, 1), padOne, "x", platform::SecureBytes(filled(32, 1)), {}, {}}}),
         {},
         "invalidData",
         "missingHostIdentity"},
        {"short secret",
         document(hostA, {{filled(16, 1), padOne, "x", platform::SecureBytes(filled(31, 1)), {}, {}}}),
         {},
         "invalidData",
         "missingHostIdentity"},
        {"short signing key",
         document(hostA, {stored(1, padOne, {}, filled(31, 1))}),
         {},
         "invalidData",
         "missingHostIdentity"},
        {"a broken lab leaves production", good, "{}", "available", "decoding"},
        {"not a document", "{\"localID\":", document(hostA, {}), "decoding", "missingHostIdentity"},
        {"a bad peripheral UUID text",
         R"({"localID":")" + std::string(22, 'A') +
             R"(==","peers":[{"peerID":"AAAAAAAAAAAAAAAAAAAAAA==","peripheralID":"1111-1111","name":"x","secret":")" +
             std::string(43, 'A') + R"(="}]})",
         {},
         "decoding",
         "missingHostIdentity"},
    };
    for (const Case& c : cases) {
        persistence = std::make_shared<MemoryBluetoothTrustPersistence>();
        if (c.productionItem) persistence->put("store-v1", bytesOf(*c.productionItem));
        if (c.labItem) persistence->put("lab-store-v1", bytesOf(*c.labItem));
        localIDsMade = 0;
        auto store = open();
        EXPECT_EQ(stateOf(*store, production), c.productionState) << c.name;
        EXPECT_EQ(stateOf(*store, lab), c.labState) << c.name;
        // A new identity would no longer match the items already stored, so even a damaged or
        // orphaned item must stop one from being made. Seeding with put() does not count as a
        // write, so zero means that loading left the items alone.
        EXPECT_EQ(localIDsMade, 0) << c.name << ": a keychain that holds anything gets no new identity";
        EXPECT_EQ(persistence->writes, 0u) << c.name;
        if (c.labState != "available") {
            EXPECT_FALSE(store->localID(lab)) << c.name;
        }
    }
}

TEST_F(TrustStoreTest, RequiresPairingReadsTrueOnlyWhenStoredTrue) {
    // Covers the three stored forms in order: no key, false and true. The first two both read as
    // false in the trusted peer, whose flag is a plain bool.
    persistence->put(
        "store-v1",
        bytesOf(document(hostA, {stored(1, padOne, {}), stored(2, padOne, false), stored(3, padOne, true)})));
    auto store = open();
    std::vector<bool> flags;
    for (const auto& peer : store->allPeers()) flags.push_back(peer.requiresPairing);
    EXPECT_EQ(flags, (std::vector<bool>{false, false, true}));
}

TEST_F(TrustStoreTest, AllPeersListsProductionThenLabAndLookupsFollowIt) {
    persistence->put("store-v1", bytesOf(document(hostA, {stored(2), stored(1, padTwo)})));
    persistence->put("lab-store-v1", bytesOf(document(hostA, {stored(2, padTwo)})));
    auto store = open();
    // Peer 2 is stored under both endpoints and is listed twice, since IDs need to be unique only
    // within one endpoint. Production keeps its stored order, 2 before 1.
    EXPECT_EQ(peerIDs(*store), (std::vector<Bytes>{filled(16, 2), filled(16, 1), filled(16, 2)}));
    auto labPeer = store->peer(lab, filled(16, 2));
    ASSERT_TRUE(labPeer);
    EXPECT_EQ(labPeer->endpoint, lab);
    EXPECT_EQ(labPeer->peripheralID, padTwo);
    EXPECT_FALSE(store->peer(lab, filled(16, 1)));
    // Lookup by peripheral matches endpoint and peripheral together. Production has one peer on
    // padTwo, and lab has none on padOne although production does.
    EXPECT_EQ(store->peers({production, padTwo}).size(), 1u);
    EXPECT_EQ(store->peers({lab, padOne}).size(), 0u);
}

TEST_F(TrustStoreTest, FirstUseFailuresAreRecordedForProductionAndLabNeedsIt) {
    struct Case {
        const char* name;
        std::function<Bytes()> maker;
        bool writeFails;
        std::string productionState;
    };
    // Covers the three steps of a first use: making the identity, checking its length and writing
    // it. A failure in any of them leaves production with that error and lab without an identity,
    // and no item is stored.
    const std::vector<Case> cases{
        {"the random source fails", []() -> Bytes { throw AppleKeychainStoreError(-1); }, false,
         "keychain -1"},
        {"a short identity", [] { return filled(15, 1); }, false, "invalidData"},
        {"the write fails", [] { return hostA; }, true, "keychain -25308"},
    };
    for (const Case& c : cases) {
        persistence = std::make_shared<MemoryBluetoothTrustPersistence>();
        if (c.writeFails)
            persistence->failWrites(std::make_exception_ptr(AppleKeychainStoreError(interactionNotAllowed)));
        maker = c.maker;
        auto store = open();
        EXPECT_EQ(stateOf(*store, production), c.productionState) << c.name;
        EXPECT_EQ(stateOf(*store, lab), "missingHostIdentity") << c.name;
        EXPECT_FALSE(written(production)) << c.name;
    }
}

TEST_F(TrustStoreTest, ALaterLoadRevisitsOnlyUnavailableEndpoints) {
    persistence->put("store-v1", bytesOf(document(hostA, {})));
    persistence->put("lab-store-v1", bytesOf(document(hostB, {})));
    auto store = open();
    ASSERT_EQ(stateOf(*store, lab), "mismatchedHostIdentity");
    EXPECT_EQ(store->partitionCount(), 1u);

    // The keychain changes under the store: production is never read again, lab is.
    persistence->put("store-v1", bytesOf(document(hostB, {stored(9)})));
    persistence->put("lab-store-v1", bytesOf(document(hostA, {stored(3)})));
    store->load();
    EXPECT_EQ(store->localID(production), hostA);
    EXPECT_EQ(stateOf(*store, lab), "available");
    EXPECT_EQ(peerIDs(*store), std::vector<Bytes>{filled(16, 3)});
    EXPECT_EQ(store->partitionCount(), 2u);
}

TEST_F(TrustStoreTest, AKeychainReadFailureIsRecordedAndAReloadRecoversOnceItClears) {
    persistence->put("store-v1", bytesOf(document(hostA, {stored(1)})));
    persistence->failReads(std::make_exception_ptr(AppleKeychainStoreError(interactionNotAllowed)));
    auto store = open();
    EXPECT_EQ(stateOf(*store, production), "keychain -25308");
    EXPECT_EQ(stateOf(*store, lab), "keychain -25308");
    // A failed read is not an empty keychain. Making an identity here could replace one that
    // merely cannot be read at the moment.
    EXPECT_EQ(localIDsMade, 0);
    EXPECT_TRUE(store->hasErrors());
    // Asking for the partition of an endpoint in error throws the recorded error itself, with its
    // original type and status.
    try {
        (void)store->partition(production);
        ADD_FAILURE() << "no error";
    } catch (const AppleKeychainStoreError& e) {
        EXPECT_EQ(e.status(), interactionNotAllowed);
    }

    persistence->failReads(nullptr);
    store->load();
    EXPECT_FALSE(store->hasErrors());
    EXPECT_EQ(peerIDs(*store), std::vector<Bytes>{filled(16, 1)});
    EXPECT_EQ(localIDsMade, 0);
}

// --- Changes -------------------------------------------------------------------------------------------

TEST_F(TrustStoreTest, SavePeerReplacementRules) {
    const Bytes signing = filled(32, 0x77);
    struct Case {
        const char* name;
        std::vector<StoredPeer> before;
        BluetoothTrustedPeer peer;
        std::optional<BluetoothTrustKey> replacing;
        std::vector<std::uint8_t> afterIDs;  // the partition's peer IDs in order
    };
    // A saved peer is appended after those it displaces are removed. Displaced are the peer with
    // the same ID, one with the same signing key, one on the same peripheral that requires
    // pairing, and the one named by `replacing`. Sharing a peripheral is not enough: in the fourth
    // row peers 1 and 2 are both on padOne, but only peer 1 requires pairing, so {1, 2} plus 3
    // becomes {2, 3}.
    const std::vector<Case> cases{
        {"a new peer is appended", {stored(1)}, offered(2, padTwo), {}, {1, 2}},
        {"the same peer ID is replaced and moves last",
         {stored(1), stored(2, padTwo)},
         offered(1, padTwo),
         {},
         {2, 1}},
        {"the same signing key under another peer ID",
         {stored(1, padTwo, {}, signing), stored(2, padTwo)},
         offered(3, padOne, signing),
         {},
         {2, 3}},
        {"a peer on the peripheral that requires pairing",
         {stored(1, padOne, true), stored(2, padOne, false)},
         offered(3, padOne),
         {},
         {2, 3}},
        {"requiring pairing on another peripheral stays",
         {stored(1, padTwo, true)},
         offered(3, padOne),
         {},
         {1, 3}},
        {"the replaced key goes",
         {stored(1), stored(2, padTwo)},
         offered(3, padOne),
         BluetoothTrustKey{production, filled(16, 1)},
         {2, 3}},
    };
    for (const Case& c : cases) {
        persistence = std::make_shared<MemoryBluetoothTrustPersistence>();
        persistence->put("store-v1", bytesOf(document(hostA, c.before)));
        auto store = open();
        store->savePeer(c.peer, c.replacing);
        std::vector<Bytes> expected;
        for (std::uint8_t id : c.afterIDs) expected.push_back(filled(16, id));
        EXPECT_EQ(peerIDs(*store), expected) << c.name;
        auto document = written(production);
        ASSERT_TRUE(document) << c.name;
        // The offered peer carries a plain false, yet the written one has no value at all, so its
        // key is absent from the JSON.
        EXPECT_EQ(document->peers.back().requiresPairing, std::nullopt) << c.name << ": a fresh pairing";
        EXPECT_EQ(document->localID, hostA);
        std::vector<Bytes> writtenIDs;
        for (const auto& peer : document->peers) writtenIDs.push_back(peer.peerID);
        EXPECT_EQ(writtenIDs, expected) << c.name;
    }
}

TEST_F(TrustStoreTest, RefusedSavesWriteNothingAndChangeNothing) {
    struct Case {
        const char* name;
        BluetoothTrustedPeer peer;
        std::optional<BluetoothTrustKey> replacing;
        StoreError error;
    };
    BluetoothTrustedPeer shortID = offered(5), shortSecret = offered(5),
                         shortSigning = offered(5, padOne, filled(31, 1));
    // pop_back() leaves 15 bytes. With the 33-byte secret below, both a value that is too short
    // and one that is too long are covered.
    shortID.peerID.pop_back();
    shortSecret.secret = platform::SecureBytes(filled(33, 5));
    const std::vector<Case> cases{
        {"a short peer ID", shortID, {}, StoreError::invalidData},
        {"a long secret", shortSecret, {}, StoreError::invalidData},
        {"a short signing key", shortSigning, {}, StoreError::invalidData},
        {"replacing a peer stored under another peripheral", offered(5, padTwo),
         BluetoothTrustKey{production, filled(16, 1)}, StoreError::peerNotFound},
        {"replacing an unknown peer", offered(5), BluetoothTrustKey{production, filled(16, 9)},
         StoreError::peerNotFound},
        {"replacing a key of the other endpoint", offered(5), BluetoothTrustKey{lab, filled(16, 1)},
         StoreError::peerNotFound},
    };
    persistence->put("store-v1", bytesOf(document(hostA, {stored(1)})));
    auto store = open();
    for (const Case& c : cases) {
        expectStoreError(c.error, [&] { store->savePeer(c.peer, c.replacing); });
        EXPECT_EQ(peerIDs(*store), std::vector<Bytes>{filled(16, 1)}) << c.name;
        EXPECT_EQ(persistence->writes, 0u) << c.name;
    }
}

TEST_F(TrustStoreTest, AFailedWriteLeavesMemoryUnchanged) {
    persistence->put("store-v1", bytesOf(document(hostA, {stored(1), stored(2, padTwo)})));
    auto store = open();
    const auto before = store->allPeers();
    persistence->failWrites(std::make_exception_ptr(AppleKeychainStoreError(interactionNotAllowed)));
    // Each change has to alter something, because a change without effect writes nothing and would
    // not meet the failure. Peer 1 therefore moves from padOne to padTwo, and peer 2 is not yet
    // marked.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"savePeer", [&] { store->savePeer(offered(3), std::nullopt); }},
        {"removePeer", [&] { store->removePeer(production, filled(16, 1)); }},
        {"updatePeripheral", [&] { store->updatePeripheral(production, filled(16, 1), padTwo); }},
        {"markRequiresPairing", [&] { store->markRequiresPairing(production, filled(16, 2)); }},
    };
    for (const auto& [name, change] : changes) {
        EXPECT_THROW(change(), AppleKeychainStoreError) << name;
        EXPECT_EQ(store->allPeers(), before) << name;
    }
    EXPECT_EQ(written(production)->peers.size(), 2u);
}

TEST_F(TrustStoreTest, RemoveUpdateAndMarkWriteOnlyWhatChanges) {
    persistence->put("store-v1", bytesOf(document(hostA, {stored(1), stored(2, padTwo)})));
    auto store = open();

    // Three calls, one write: peer 9 does not exist, peer 1 is already on padOne, and only the
    // mark is new. Removing an unknown peer is no error, unlike updating or marking one.
    store->removePeer(production, filled(16, 9));
    store->updatePeripheral(production, filled(16, 1), padOne);
    store->markRequiresPairing(production, filled(16, 1));
    EXPECT_EQ(persistence->writes, 1u) << "only the pairing requirement changed";
    store->markRequiresPairing(production, filled(16, 1));
    EXPECT_EQ(persistence->writes, 1u);
    EXPECT_TRUE(store->peer(production, filled(16, 1))->requiresPairing);
    EXPECT_EQ(written(production)->peers[0].requiresPairing, true);

    store->updatePeripheral(production, filled(16, 1), padTwo);
    EXPECT_EQ(store->peer(production, filled(16, 1))->peripheralID, padTwo);
    store->removePeer(production, filled(16, 2));
    EXPECT_EQ(peerIDs(*store), std::vector<Bytes>{filled(16, 1)});
    EXPECT_EQ(written(production)->peers.size(), 1u);
    // The mark, the move to padTwo and the removal of peer 2 make three writes. The failing calls
    // that follow must not add a fourth.
    EXPECT_EQ(persistence->writes, 3u);

    expectStoreError(StoreError::peerNotFound,
                     [&] { store->updatePeripheral(production, filled(16, 2), padOne); });
    expectStoreError(StoreError::peerNotFound, [&] { store->markRequiresPairing(lab, filled(16, 1)); });
    EXPECT_EQ(persistence->writes, 3u);
}

TEST_F(TrustStoreTest, TheFirstLabChangeWritesTheLabItemWithTheSharedIdentity) {
    auto store = open();
    store->savePeer(offered(4, padTwo, {}, lab), std::nullopt);
    // Opening the store wrote production only, so this save creates the lab item. It must carry
    // hostA, or the next load would refuse it as mismatched.
    EXPECT_EQ(written(lab), (StoreData{hostA, {stored(4, padTwo)}}));
    EXPECT_EQ(store->peer(lab, filled(16, 4))->endpoint, lab);
}

TEST_F(TrustStoreTest, ChangesOnAnUnavailableEndpointFailWithItsError) {
    persistence->put("store-v1", bytesOf(document(hostA, {})));
    persistence->put("lab-store-v1", bytesOf(document(hostB, {stored(1)})));
    auto store = open();
    // The recorded load error comes back and not peerNotFound, even for peer 1, which the refused
    // lab item does contain. With no write made, that item stays as it was.
    expectStoreError(StoreError::mismatchedHostIdentity,
                     [&] { store->savePeer(offered(2, padOne, {}, lab), std::nullopt); });
    expectStoreError(StoreError::mismatchedHostIdentity, [&] { store->removePeer(lab, filled(16, 1)); });
    EXPECT_EQ(persistence->writes, 0u);
}

TEST_F(TrustStoreTest, ErrorTextsAndPrintedPeersCarryNoStoredBytes) {
    EXPECT_STREQ(BluetoothTrustStore::Error(StoreError::peerNotFound).what(), "peerNotFound");
    std::ostringstream printed;
    // 0x41 is the letter A, so raw bytes would print as "AAAA", and three of them are "QUFB" in
    // Base64. The name holds the number in decimal, "iPad 65", and so cannot match by accident.
    printed << offered(0x41) << " " << stored(0x41) << " " << BluetoothTrustKey{production, filled(16, 0x41)};
    EXPECT_EQ(printed.str().find("AAAA"), std::string::npos) << "no bytes of the 0x41 fill";
    EXPECT_EQ(printed.str().find("QUFB"), std::string::npos) << "nor their Base64";
    EXPECT_NE(printed.str().find("secret: 32 bytes"), std::string::npos);
}

TEST(TrustStoreSecretsTest, TrustSecretsAreHeldInTheWipingTypeWhereverAPeerGoes) {
    // A trusted peer travels in connection plans, pairing attempts and allPeers() results; its
    // secret and the stored one are wiped whenever a copy is released.
    static_assert(std::is_same_v<decltype(BluetoothTrustedPeer::secret), platform::SecureBytes>);
    // Checked at compile time, so changing either field to a plain byte type breaks the build
    // rather than a test run.
    static_assert(std::is_same_v<decltype(StoredPeer::secret), platform::SecureBytes>);
    SUCCEED();
}

// --- The keychain -------------------------------------------------------------------------------------

TEST(KeychainBluetoothTrustPersistence, KeepsEachAccountAsAnItemOfTheTrustServiceOnThisDevice) {
    auto keychain = std::make_shared<platform::MemoryKeychainStore>();
    KeychainBluetoothTrustPersistence persistence(
        std::string(KeychainBluetoothTrustPersistence::trustService),
        AppleKeychainStore(keychain, std::make_shared<platform::SeededSecRandom>(1)));
    EXPECT_FALSE(persistence.read("store-v1"));
    persistence.write(bytesOf("{}"), "store-v1");
    // The second write goes to an account that already has an item and must replace it. The texts
    // differ in length, so the size of 3 read back below shows that "{ }" won over "{}".
    persistence.write(bytesOf("{ }"), "store-v1");
    auto item = keychain->copy("com.quillcast.bluetooth-trust", "store-v1");
    ASSERT_EQ(item.status, platform::errSecSuccess);
    EXPECT_EQ(item.item->accessibility, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(persistence.read("store-v1")->view().size(), 3u);

    // Makes just the next copy fail. An absent item gives an empty result, as in the first read
    // above, but a keychain failure has to throw so that the store does not take it for a first
    // use.
    keychain->failNext(interactionNotAllowed, platform::MemoryKeychainStore::Operation::copy);
    try {
        (void)persistence.read("store-v1");
        ADD_FAILURE() << "no error";
    } catch (const AppleKeychainStoreError& e) {
        EXPECT_EQ(e.status(), interactionNotAllowed);
    }
}

TEST(KeychainBluetoothTrustPersistence, TheFirstUseOfAFileKeychainLeavesAnOwnerOnlyFile) {
    testing::TemporaryDirectory home;
    // The test does not create the "quillcast" directory, so the first write has to make it along
    // with the file.
    const std::string path = home.path() + "/quillcast/keychain.plist";
    auto persistence = std::make_shared<KeychainBluetoothTrustPersistence>(
        std::string(KeychainBluetoothTrustPersistence::trustService),
        AppleKeychainStore(std::make_shared<platform::FileKeychainStore>(path),
                           std::make_shared<platform::SeededSecRandom>(2)));
    BluetoothTrustStore store(persistence, [] { return hostA; });
    ASSERT_TRUE(store.isAvailable(production));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions; 0600 means read and write for
    // the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The second maker would give hostB, so hostA shows that the identity came from the stored
    // item.
    BluetoothTrustStore reopened(persistence, [] { return hostB; });
    EXPECT_EQ(reopened.localID(production), hostA);
}

}  // namespace
}  // namespace quillcast
