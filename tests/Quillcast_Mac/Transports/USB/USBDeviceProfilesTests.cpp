/*
 * Checks how a cable's serial number becomes a hash, how the profiles filed under that hash are
 * recorded, looked up, removed and reloaded from the user defaults, and how the transport's
 * forgetTrust uses them. The profile tests share one defaults store and an observer that counts
 * its writes, so they can tell a change from a call that left the store alone. The forgetTrust
 * tests run a transport with two listed devices and compare its state and the frames sent on a
 * fake channel.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBDeviceProfiles.hpp"
#include "shared/USBTrust.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using testing::usbProperties;
using Profile = USBDeviceProfiles::Profile;

// SHA-256("abc") (FIPS 180-2, appendix B.1) in standard base64.
constexpr const char* abcHash = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";

TEST(USBTransportSerialHash, HashesTheTrimmedSerialNumber) {
    struct Case {
        const char* name;
        std::optional<USBTransport::Dictionary> properties;
        std::optional<std::string> hash;
    };
    auto with = [](PropertyList serial) {
        return USBTransport::Dictionary{{"SerialNumber", std::move(serial)}};
    };
    // Rows whose serial is blank once trimmed, or is no string, give no hash. A hash of the empty
    // text would file such devices under one shared entry.
    const Case cases[] = {
        {"plain", with("abc"), abcHash},
        {"leading blank, trailing newline", with(" abc\n"), abcHash},
        {"tabs and a no-break space", with("\tabc\u00a0"), abcHash},
        {"empty", with(""), std::nullopt},
        {"blank", with(" \r\n\t"), std::nullopt},
        {"not a string", with(PropertyList(42)), std::nullopt},
        {"data", with(PropertyList(bytesOf("abc"))), std::nullopt},
        {"no SerialNumber", usbProperties(), std::nullopt},
        {"no properties", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(USBTransport::serialHash(c.properties), c.hash) << c.name;
}

// Counts each write under the storage key from construction on, so a test can tell how many of its
// records changed the store.
class USBDeviceProfilesTest : public ::testing::Test {
  protected:
    USBDeviceProfilesTest() {
        observation = defaults->observe(std::string(USBDeviceProfiles::storageKey),
                                        [this](const std::optional<PropertyList>&) { ++writes; });
    }

    // Reads the store afresh, so a check through it covers what was written and not just what the
    // profiles object holds in memory.
    USBDeviceProfiles reloaded() const { return USBDeviceProfiles::load(defaults); }
    void storeText(std::string_view json) {
        defaults->set(std::string(USBDeviceProfiles::storageKey), PropertyList(bytesOf(json)));
        // The set above runs the observer too; starting over leaves only the writes that the test
        // itself causes.
        writes = 0;
    }

    // Two keys are equal when both endpoint and fill are, so a test makes a different key by
    // changing either one.
    static BluetoothTrustKey key(BluetoothEndpoint endpoint, std::uint8_t fill) {
        return {endpoint, Bytes(16, fill)};
    }

    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    platform::Subscription observation;
    int writes = 0;
    const std::string cable = abcHash;
};

TEST_F(USBDeviceProfilesTest, RecordingTheSameNameAndKeyTwiceWritesOnce) {
    auto profiles = USBDeviceProfiles::load(defaults);
    // The model identifier is turned into a display name before it is stored: "iPad16,3" comes
    // back as "iPad Pro M4".
    profiles.record(cable, "iPad16,3", key(BluetoothEndpoint::production, 1));
    profiles.record(cable, "iPad16,3", key(BluetoothEndpoint::production, 1));
    EXPECT_EQ(writes, 1);
    const auto lookup = reloaded().lookup(cable);
    EXPECT_EQ(lookup.trustKey, key(BluetoothEndpoint::production, 1));
    EXPECT_EQ(lookup.name, "iPad Pro M4");
}

TEST_F(USBDeviceProfilesTest, TwoEndpointsKeepBothAndNameNoKey) {
    auto profiles = USBDeviceProfiles::load(defaults);
    profiles.record(cable, "iPad13,4", key(BluetoothEndpoint::production, 1));
    profiles.record(cable, "iPad13,4", key(BluetoothEndpoint::lab, 2));
    auto lookup = reloaded().lookup(cable);
    EXPECT_EQ(lookup.name, "iPad Pro M1");
    // Two keys under one cable leave no way to choose, so the lookup gives none; both profiles say
    // "iPad Pro M1", so the name still stands.
    EXPECT_FALSE(lookup.trustKey);
    // A newer key for one endpoint replaces that endpoint's profile only.
    profiles.record(cable, "iPad13,16", key(BluetoothEndpoint::lab, 3));
    EXPECT_EQ(reloaded().profiles().at(cable),
              (std::vector<Profile>{{"iPad Pro M1", BluetoothEndpoint::production, Bytes(16, 1)},
                                    {"iPad Air 5", BluetoothEndpoint::lab, Bytes(16, 3)}}));
    EXPECT_EQ(reloaded().lookup(cable), USBDeviceProfiles::Lookup{});  // names disagree
}

TEST_F(USBDeviceProfilesTest, AKeyedProfileReplacesANameOnlyOne) {
    auto profiles = USBDeviceProfiles::load(defaults);
    profiles.record(cable, "iPad13,4", std::nullopt);
    profiles.record(cable, "iPad16,1", std::nullopt);  // a cable that has a profile keeps it
    EXPECT_EQ(profiles.profiles().at(cable),
              (std::vector<Profile>{{"iPad Pro M1", std::nullopt, std::nullopt}}));
    profiles.record(cable, "iPad13,4", key(BluetoothEndpoint::lab, 7));
    EXPECT_EQ(reloaded().profiles().at(cable),
              (std::vector<Profile>{{"iPad Pro M1", BluetoothEndpoint::lab, Bytes(16, 7)}}));
    // The first and third records wrote; the second, a bare name for a cable that already had one,
    // changed nothing.
    EXPECT_EQ(writes, 2);
}

TEST_F(USBDeviceProfilesTest, NothingIsStoredForABareIPadNameOrWithoutASerialHash) {
    auto profiles = USBDeviceProfiles::load(defaults);
    // A plain "iPad" tells no model, and a stored name-only profile would keep later names out, as
    // the test above shows.
    profiles.record(cable, "iPad", std::nullopt);
    profiles.record(cable, "iPad16,8", std::nullopt);  // shortens to "iPad"
    // A key alone is not enough: without a hash there is nothing to file the profile under.
    profiles.record(std::nullopt, "iPad13,4", key(BluetoothEndpoint::production, 1));
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(profiles.profiles().empty());
    EXPECT_EQ(profiles.lookup(std::nullopt), USBDeviceProfiles::Lookup{});
    EXPECT_EQ(profiles.lookup(cable), USBDeviceProfiles::Lookup{});
}

TEST_F(USBDeviceProfilesTest, RemovingTrustDropsTheKeyedProfilesAndWritesOnlyOnAChange) {
    auto profiles = USBDeviceProfiles::load(defaults);
    profiles.record(cable, "iPad13,4", key(BluetoothEndpoint::production, 1));
    // The hash is only a lookup key here, so any distinct string can serve as a second cable.
    profiles.record("other", "iPad13,16", key(BluetoothEndpoint::production, 1));
    profiles.record("other", "iPad13,16", key(BluetoothEndpoint::lab, 2));
    writes = 0;
    // The endpoint matches a stored profile but the bytes do not (9 against 2), so nothing is
    // removed.
    profiles.removeTrust(key(BluetoothEndpoint::lab, 9));
    profiles.removeTrust({BluetoothEndpoint::production, Bytes(15, 1)});  // not 16 bytes: names no key
    EXPECT_EQ(writes, 0);

    // Both cables hold this key, and one call clears it from both in a single write. The first
    // cable had no other profile, so its whole entry goes; "other" keeps its lab profile.
    profiles.removeTrust(key(BluetoothEndpoint::production, 1));
    EXPECT_EQ(writes, 1);
    const auto stored = reloaded().profiles();
    EXPECT_FALSE(stored.contains(cable));
    EXPECT_EQ(stored.at("other"),
              (std::vector<Profile>{{"iPad Air 5", BluetoothEndpoint::lab, Bytes(16, 2)}}));
}

TEST_F(USBDeviceProfilesTest, ReadsTheStoredJSONForm) {
    // The long peerID decodes to 16 bytes of 1, a full key. Fields may come in any order, an
    // unknown field is ignored, and an entry without a peerID still gives its name and endpoint.
    // "AQI=" decodes to two bytes, too few for a key.
    storeText(R"({"h1": [{"name": "iPad Pro", "endpoint": "production", "peerID": "AQEBAQEBAQEBAQEBAQEBAQ=="},
                         {"name": "iPad Pro", "endpoint": "lab", "unknown": 1}],
                  "h2": [{"peerID": "AQI=", "name": "iPad mini", "endpoint": "lab"}]})");
    const auto profiles = reloaded();
    EXPECT_EQ(profiles.profiles().at("h1"),
              (std::vector<Profile>{{"iPad Pro", BluetoothEndpoint::production, Bytes(16, 1)},
                                    {"iPad Pro", BluetoothEndpoint::lab, std::nullopt}}));
    // A short peer id still gives its name, never a key.
    EXPECT_EQ(profiles.lookup("h2"), (USBDeviceProfiles::Lookup{"iPad mini", std::nullopt}));
}

TEST_F(USBDeviceProfilesTest, UnreadableDataReadsAsEmptyAndTheNextChangeOverwritesIt) {
    // The texts go wrong at different levels: the top value, a cable's list, a missing or mistyped
    // name, an endpoint in the wrong case, a peerID that is not base64. That last one makes the
    // data unreadable, while a peerID that decodes to too few bytes does not.
    const char* malformed[] = {
        "",
        "not json",
        "[]",
        R"({"h": {"name": "iPad"}})",
        R"({"h": [{"endpoint": "lab"}]})",
        R"({"h": [{"name": 7}]})",
        R"({"h": [{"name": "iPad Pro", "endpoint": "Lab"}]})",
        R"({"h": [{"name": "iPad Pro", "peerID": "not base64"}]})",
    };
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        storeText(text);
        auto profiles = reloaded();
        EXPECT_TRUE(profiles.profiles().empty());
        EXPECT_TRUE(defaults->data(USBDeviceProfiles::storageKey));  // kept until a change
        profiles.record(cable, "iPad13,4", std::nullopt);
        EXPECT_EQ(writes, 1);
        EXPECT_EQ(reloaded().profiles().size(), 1u);
    }
    // Stored as something other than data.
    defaults->set(std::string(USBDeviceProfiles::storageKey), PropertyList("{}"));
    // The text would be valid JSON, but it is stored as a string, and only data is read.
    EXPECT_TRUE(reloaded().profiles().empty());
}

// --- The transport's forgetTrust.

class USBTransportForgetTrust : public testing::USBTransportTest {
  protected:
    // Leaves device 6 as the one being dialled and device 4 attached but idle. The trust is put on
    // device 4, so the first two tests touch a cable that is not in use.
    void SetUp() override {
        hub->list(4, usbProperties("SERIAL-A"));
        hub->list(6, usbProperties("SERIAL-B"));
        transport->start();
        ASSERT_EQ(transport->connectingDeviceID, 6);
        // Taken from the attachment, so the profile is filed under the same hash that the
        // transport computed for this device.
        hashA = *transport->attachments.at(4).serialHash;
        transport->profiles().record(hashA, "iPad Pro", lab);
        transport->attachments.at(4).model = "iPad Pro";
    }

    const BluetoothTrustKey lab = trustKey(BluetoothEndpoint::lab, 0x11);
    std::string hashA;
};

TEST_F(USBTransportForgetTrust, ClearsTheModelsAndProfilesHoldingTheKey) {
    // Drops the rows reported during SetUp, so the count below is what forgetTrust alone reports.
    rows.clear();
    transport->forgetTrust(lab);
    EXPECT_FALSE(transport->attachments.at(4).model);
    EXPECT_EQ(USBDeviceProfiles::load(defaults).lookup(hashA), USBDeviceProfiles::Lookup{});
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_FALSE(transport->userDisconnected);
}

TEST_F(USBTransportForgetTrust, AnUnknownKeyWritesNothing) {
    int writes = 0;
    // Observed only now, after the record in SetUp, so that write is not counted.
    auto observation = defaults->observe(std::string(USBDeviceProfiles::storageKey),
                                         [&](const std::optional<PropertyList>&) { ++writes; });
    // Same fill as the stored key but the other endpoint: a key matches only when both agree.
    transport->forgetTrust(trustKey(BluetoothEndpoint::production, 0x11));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(transport->attachments.at(4).model, "iPad Pro");
}

TEST_F(USBTransportForgetTrust, TheConnectedIPadsKeyWithoutAPreparedRevocationOnlyClearsTheKey) {
    auto open = openChannel();
    transport->receivedHello = true;
    transport->deviceKey = lab;
    transport->forgetTrust(lab);
    // Runs whatever forgetTrust queued; without this, an empty list of sent frames would prove
    // nothing.
    executor.runUntilIdle();
    EXPECT_FALSE(transport->deviceKey);
    EXPECT_EQ(transport->channel, open);
    EXPECT_FALSE(transport->userDisconnected);
    EXPECT_TRUE(open->sent.empty());
}

TEST_F(USBTransportForgetTrust, APreparedRevocationOrAPausedCableDisconnectsTheCable) {
    using Sent = testing::FakeUSBChannel::Sent;
    // The closing frame expected at the end of both halves: type 14 with the single payload byte
    // 1.
    const Sent close{14, 0, Bytes{1}};
    auto first = openChannel();
    transport->deviceKey = lab;
    transport->revocationPayload = Bytes{1, 2, 3};
    transport->forgetTrust(lab);
    executor.runUntilIdle();
    EXPECT_TRUE(transport->userDisconnected);
    // The revocation (type 6) must come before the close, while the channel can still carry it.
    EXPECT_EQ(first->sent, (std::vector<Sent>{{6, 0, Bytes{1, 2, 3}}, close}));

    // No revocation is prepared this time. The cable is already marked as disconnected by the
    // user, and that is enough to close it, with no type 6 frame.
    auto second = openChannel();
    transport->deviceKey = lab;
    transport->forgetTrust(lab);
    executor.runUntilIdle();
    EXPECT_EQ(second->sent, std::vector<Sent>{close});
}

TEST_F(USBTransportForgetTrust, APendingExchangeForTheKeyIsRevokedWithItsCode) {
    // The endpoint and the 16 bytes of 0x11 are those of the lab key, which is how forgetTrust
    // finds this exchange; deviceKey is not set here.
    USBTrust::Device device(BluetoothEndpoint::lab, Bytes(16, 0x11), Bytes(32, 2), Bytes(16, 3), "iPad", 0,
                            false);
    USBTrust::Host host(Bytes(16, 4), Bytes(32, 5), platform::SecureBytes(Bytes(32, 6)), Bytes(16, 3), "Mac",
                        "mac");
    auto open = openChannel();
    transport->pendingTrust = std::make_pair(device, host);
    transport->forgetTrust(trustKey(BluetoothEndpoint::production, 0x11));  // another endpoint
    executor.runUntilIdle();
    EXPECT_TRUE(open->sent.empty());
    transport->forgetTrust(lab);
    executor.runUntilIdle();
    // No payload was prepared, so forgetTrust has to derive the code from the pending pair. The
    // test computes the same code from its own copies of both.
    const auto code = USBTrust::Revocation(device, host.peerID).authenticationCode(host.sharedSecret);
    // Checked first, since the lines below index into the list.
    ASSERT_EQ(open->sent.size(), 2u);
    EXPECT_EQ(open->sent[0].type, 6u);
    EXPECT_EQ(open->sent[0].payload, Bytes(code.begin(), code.end()));
}

}  // namespace
}  // namespace quillcast
