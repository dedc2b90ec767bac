// The coordinator's side of the wireless trust given over the USB cable: the answer to the iPad's
// offer (always a fresh secret, the Wi-Fi identity of the offer's endpoint, the nonce echoed), the
// commit that stores the trusted peer on the peripheral it is known by, and the refusals. Through the
// callbacks the coordinator installs on its USB transport, against the recording Bluetooth transport's
// trust store and an in-memory keychain. Records holding secrets and keys are compared with
// EXPECT_TRUE so that a failure prints no byte values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/MacDisplayName.hpp"
#include "shared/IPadModelDB.hpp"
#include "shared/WirelessIdentity.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDevicesFixture.hpp"

namespace quillcast {
namespace {

using platform::LogLevel;

bool same(ByteView a, ByteView b) {
    return std::ranges::equal(a, b);
}

struct TrustTest : testing::CoordinatorDevicesFixture {
    // The iPad's peer id starts ab cd (hex text "abcd1111..."); its signing key is 32 bytes of `key`.
    static USBTrust::Device offer(BluetoothEndpoint endpoint = BluetoothEndpoint::production,
                                  std::uint8_t key = 0x22) {
        Bytes nonce(USBTrust::nonceByteCount);
        for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xF0 - i);
        return {
            endpoint, trustKey(0xab, 0xcd, endpoint).peerID, Bytes(32, key), nonce, "iPad13,4", 0x01020304,
            false};
    }
    static BluetoothTrustKey keyOf(const USBTrust::Device& device) {
        return {device.endpoint, device.deviceID};
    }
    static BluetoothTrustedPeer storedPeer(const USBTrust::Device& device, std::optional<Bytes> signingKey) {
        return {device.endpoint,      device.deviceID, peripheral(5, device.endpoint).peripheralID,
                "Anna's iPad",        platform::SecureBytes(Bytes(32, 0x5a)), false,
                std::move(signingKey)};
    }
    static Bytes localID(BluetoothEndpoint endpoint) {
        return Bytes(16, endpoint == BluetoothEndpoint::lab ? 0x4c : 0x50);
    }

    TrustTest() {
        bluetooth->localIDs[BluetoothEndpoint::production] = localID(BluetoothEndpoint::production);
        bluetooth->localIDs[BluetoothEndpoint::lab] = localID(BluetoothEndpoint::lab);
    }

    // The whole exchange as the USB transport runs it: the answer, then the commit of the confirmation.
    std::optional<USBTrust::Host> answer(const USBTrust::Device& device) { return usb->makeTrust(device); }
    bool commit(const USBTrust::Device& device, const USBTrust::Host& host) {
        return usb->commitTrust(device.markedCommitted(), host);
    }
    AppleKeychainStore store() const { return AppleKeychainStore(keychain, random); }
    std::optional<BluetoothTrustedPeer> stored(const BluetoothTrustKey& key) const {
        auto found = bluetooth->trusted.find(key);
        if (found == bluetooth->trusted.end()) return std::nullopt;
        return found->second;
    }
    std::size_t calls(const std::string& name) const {
        return static_cast<std::size_t>(
            std::count(bluetooth->controlCalls.begin(), bluetooth->controlCalls.end(), name));
    }
    std::vector<platform::LogLine> transportLines() const {
        std::vector<platform::LogLine> out;
        for (const auto& line : capture.lines())
            if (line.subsystem == "com.quillcast.mac" && line.category == "transport" &&
                line.message.starts_with("usb wireless trust"))
                out.push_back(line);
        return out;
    }
};

TEST_F(TrustTest, TheAnswerCarriesTheLocalIDTheWiFiIdentityTheOffersNonceAndThisMac) {
    const auto device = offer();
    const auto host = answer(device);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->version, 1);
    EXPECT_TRUE(host->peerID == localID(BluetoothEndpoint::production));
    EXPECT_TRUE(host->nonce == device.nonce);  // byte for byte
    EXPECT_EQ(host->hostName, macDisplayName());
    EXPECT_EQ(host->hostPlatform, "mac");
    EXPECT_EQ(host->sharedSecret.size(), 32u);
    EXPECT_TRUE(host->isValid(device, Side::mac));

    // The key is the public half of the identity now kept in the keychain, which the Wi-Fi link loads.
    const auto identity = WirelessIdentity::load(host->peerID, "com.quillcast.mac.wifi.production", store());
    const auto& publicKey = identity.publicKey();
    EXPECT_TRUE(host->signingPublicKey == Bytes(publicKey.begin(), publicKey.end()));
    EXPECT_EQ(keychain->itemCount(), 1u);
    EXPECT_TRUE(transportLines().empty());  // answering logs nothing
}

TEST_F(TrustTest, ALabOfferUsesTheLabIdentityServiceAndTheLabTrustPartition) {
    const auto device = offer(BluetoothEndpoint::lab);
    const auto host = answer(device);
    ASSERT_TRUE(host.has_value());
    EXPECT_TRUE(host->peerID == localID(BluetoothEndpoint::lab));
    EXPECT_TRUE(store().read("com.quillcast.mac.wifi.lab", "wireless-ed25519-v1").has_value());
    EXPECT_FALSE(store().read("com.quillcast.mac.wifi.production", "wireless-ed25519-v1").has_value());
    EXPECT_EQ(calls("bluetooth.localIdentity(lab)"), 1u);
    EXPECT_EQ(calls("bluetooth.localIdentity(production)"), 0u);

    ASSERT_TRUE(commit(device, *host));
    EXPECT_EQ(calls("bluetooth.saveTrustedPeer(lab)"), 1u);
    EXPECT_TRUE(stored(keyOf(device)).has_value());
    EXPECT_FALSE(stored({BluetoothEndpoint::production, device.deviceID}).has_value());
}

// A trusted iPad's stored secret never goes back over the cable: neither the id nor the public key
// proves who is on the cable. A renewal with the signing key already stored draws a fresh secret.
TEST_F(TrustTest, ARenewalGetsAFreshSecretAndKeepsItsPeripheralAfterTheCommit) {
    const auto device = offer();
    const BluetoothTrustedPeer before = storedPeer(device, device.signingPublicKey);
    bluetooth->trusted[keyOf(device)] = before;
    bluetooth->userDisconnected.insert(keyOf(device));

    const auto host = answer(device);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->sharedSecret.size(), 32u);
    EXPECT_FALSE(same(host->sharedSecret, before.secret));
    const auto again = answer(device);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->sharedSecret == host->sharedSecret);  // every answer draws its own

    ASSERT_TRUE(commit(device, *host));
    const auto after = stored(keyOf(device));
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(same(after->secret, host->sharedSecret));
    EXPECT_TRUE(after->signingKey == device.signingPublicKey);
    EXPECT_EQ(after->peripheralID, before.peripheralID);
    EXPECT_EQ(after->name, IPadModelDB::shortName(device.model));
    EXPECT_FALSE(after->requiresPairing);
    EXPECT_EQ(bluetooth->observedWakes.at(keyOf(device)), device.wake);
    EXPECT_FALSE(bluetooth->userDisconnected.contains(keyOf(device)));
    const auto lines = transportLines();
    EXPECT_TRUE(
        std::none_of(lines.begin(), lines.end(), [](const auto& l) { return l.level == LogLevel::error; }));
}

// The peer id is public, so a device on the cable that names a trusted iPad but not the signing key
// stored for it is another device: it replaces nothing, neither in the answer nor in a commit whose
// answer was made before that iPad was trusted. The user forgets the iPad first to pair it anew.
struct Impostor {
    const char* name;
    std::optional<Bytes> storedKey;
    bool trustedBeforeTheAnswer;
};
const Impostor impostors[] = {
    {"AnotherSigningKey", Bytes(32, 0x77), true},
    {"NoSigningKeyBesideAStoredSecret", std::nullopt, true},
    {"AnotherSigningKeyStoredAfterTheAnswer", Bytes(32, 0x77), false},
    {"NoSigningKeyStoredAfterTheAnswer", std::nullopt, false},
};

struct TrustImpostor : TrustTest, ::testing::WithParamInterface<std::size_t> {};

TEST_P(TrustImpostor, IsRefusedAndChangesNothing) {
    const Impostor& c = impostors[GetParam()];
    const auto device = offer();
    const BluetoothTrustedPeer before = storedPeer(device, c.storedKey);
    bluetooth->userDisconnected.insert(keyOf(device));

    if (c.trustedBeforeTheAnswer) {
        bluetooth->trusted[keyOf(device)] = before;
        EXPECT_FALSE(answer(device).has_value());
    } else {
        const auto host = answer(device);
        ASSERT_TRUE(host.has_value());
        bluetooth->trusted[keyOf(device)] = before;
        EXPECT_FALSE(commit(device, *host));
    }
    const auto after = stored(keyOf(device));
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(*after == before);  // byte for byte
    EXPECT_EQ(calls("bluetooth.saveTrustedPeer(production)"), 0u);
    EXPECT_EQ(calls("bluetooth.observeWake"), 0u);
    EXPECT_EQ(calls("bluetooth.setUserDisconnected(false)"), 0u);
    EXPECT_TRUE(bluetooth->userDisconnected.contains(keyOf(device)));

    const auto lines = transportLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::error);
    EXPECT_EQ(lines[0].message,
              "usb wireless trust refused peer=Wabcd1111 reason=signing_key_mismatch: "
              "forget this iPad first to pair it anew");
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustImpostor, ::testing::Range<std::size_t>(0, std::size(impostors)),
                         [](const auto& info) { return std::string(impostors[info.param].name); });

TEST_F(TrustTest, TheCommitStoresThePeerOnTheMatchedAdvertisementElseOnTheUUIDOfItsID) {
    const auto device = offer();
    const auto host = answer(device);
    ASSERT_TRUE(host.has_value());

    // Seen over Bluetooth: the one advertisement whose hint names this iPad.
    advertise(
        {advertisement(peripheral(3), "iPad", -50, "abcd"), advertisement(peripheral(4), "iPad", -60, "ff")});
    ASSERT_TRUE(commit(device, *host));
    ASSERT_TRUE(stored(keyOf(device)).has_value());
    EXPECT_EQ(stored(keyOf(device))->peripheralID, peripheral(3).peripheralID);

    // Never seen: the UUID made of the 16 id bytes.
    bluetooth->trusted.clear();
    advertise({});
    ASSERT_TRUE(commit(device, *host));
    platform::UUID::ByteArray bytes{};
    std::copy(device.deviceID.begin(), device.deviceID.end(), bytes.begin());
    ASSERT_TRUE(stored(keyOf(device)).has_value());
    EXPECT_EQ(stored(keyOf(device))->peripheralID, platform::UUID(bytes));

    // The order of the calls, and the log line at the default level.
    const std::vector<std::string> expected{"bluetooth.trustedPeer(production)",
                                            "bluetooth.saveTrustedPeer(production)", "bluetooth.observeWake",
                                            "bluetooth.setUserDisconnected(false)"};
    const std::vector<std::string> last(bluetooth->controlCalls.end() - 4, bluetooth->controlCalls.end());
    EXPECT_EQ(last, expected);
    const auto lines = transportLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].message, "usb wireless trust confirmed on both devices");
    EXPECT_EQ(lines[1].level, LogLevel::defaultLevel);
}

struct Refusal {
    const char* name;
    std::function<void(TrustTest&)> arrange;
};
const Refusal refusals[] = {
    {"NoLocalID", [](TrustTest& t) { t.bluetooth->localIDs.clear(); }},
    {"IdentityUnreadable",
     [](TrustTest& t) {
         t.keychain->failNext(platform::errSecIO, platform::MemoryKeychainStore::Operation::copy);
     }},
    {"IdentityUnstorable",
     [](TrustTest& t) {
         t.keychain->failNext(platform::errSecIO, platform::MemoryKeychainStore::Operation::add);
     }},
    {"StoredKeyNotAKey",
     [](TrustTest& t) {
         t.store().write(Bytes(5, 1), "com.quillcast.mac.wifi.production", "wireless-ed25519-v1");
     }},
    {"NoRandomBytesForTheSecret",
     [](TrustTest& t) {
         ASSERT_TRUE(t.answer(TrustTest::offer()).has_value());  // the identity exists now
         t.random->fails = true;
     }},
};

struct TrustRefusal : TrustTest, ::testing::WithParamInterface<std::size_t> {};

TEST_P(TrustRefusal, GivesNoAnswer) {
    refusals[GetParam()].arrange(*this);
    EXPECT_FALSE(answer(offer()).has_value());
    EXPECT_TRUE(bluetooth->trusted.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustRefusal, ::testing::Range<std::size_t>(0, std::size(refusals)),
                         [](const auto& info) { return std::string(refusals[info.param].name); });

TEST_F(TrustTest, AFailedSaveAnswersFalseLogsAnErrorAndStoresOrShowsNothing) {
    const auto device = offer();
    const auto host = answer(device);
    ASSERT_TRUE(host.has_value());
    bluetooth->saveFails = true;
    bluetooth->userDisconnected.insert(keyOf(device));

    EXPECT_FALSE(commit(device, *host));
    EXPECT_FALSE(stored(keyOf(device)).has_value());
    EXPECT_EQ(calls("bluetooth.observeWake"), 0u);
    EXPECT_TRUE(bluetooth->userDisconnected.contains(keyOf(device)));  // untouched
    const auto lines = transportLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "usb wireless trust persistence failed");
    EXPECT_EQ(lines[0].level, LogLevel::error);
    EXPECT_FALSE(coordinator->connectionIssue.get().has_value());
}

TEST_F(TrustTest, WithoutTheCoordinatorThereIsNoAnswerAndNoCommit) {
    const auto device = offer();
    const auto host = answer(device);
    ASSERT_TRUE(host.has_value());
    coordinator.reset();
    EXPECT_FALSE(answer(device).has_value());
    EXPECT_FALSE(commit(device, *host));
    EXPECT_TRUE(bluetooth->trusted.empty());
}

TEST_F(TrustTest, ACommitThatReleasesTheCoordinatorMidwayStillFinishes) {
    const auto device = offer();
    const auto host = answer(device);
    ASSERT_TRUE(host.has_value());
    std::weak_ptr<AppCoordinator> weak = coordinator;
    bluetooth->whenControlled = [this](const std::string& call) {
        if (call.starts_with("bluetooth.saveTrustedPeer")) coordinator.reset();
    };
    EXPECT_TRUE(commit(device, *host));
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(stored(keyOf(device)).has_value());
    EXPECT_EQ(calls("bluetooth.setUserDisconnected(false)"), 1u);
}

}  // namespace
}  // namespace quillcast
