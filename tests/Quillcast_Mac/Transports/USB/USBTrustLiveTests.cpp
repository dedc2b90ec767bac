// USB trust provisioning over the cable, end to end: the simulated iPad offers its identity on the
// channel, the Mac answers with the coordinator's host record, and the iPad's exact confirmation is
// stored; against the fake usbmux daemon, over real sockets. A deviceInfo frame after the frames under
// test marks when the transport has read them (a channel's frames are handled in order). The records
// carry a shared secret: they are compared with EXPECT_TRUE so a failure prints no key bytes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/JSONCoding.hpp"
#include "shared/IPadModelDB.hpp"
#include "shared/USBTrust.hpp"
#include "tests/Quillcast_Mac/Transports/USB/LiveUSBTestSupport.hpp"
#include "tests/peer/USBPeer.hpp"

namespace quillcast {
namespace {

class LiveUSBTrust : public testing::LiveUSBTransportTest {
  protected:
    // The derived members are destroyed before the base destructor runs, so stopping the transport
    // there would come too late for callbacks that capture this.
    ~LiveUSBTrust() override { stopTransport(); }  // callbacks write the members below

    // The device ID bytes stay the same and only the nonce varies, so offer(0x34) is a new
    // exchange from the same iPad, not another device.
    static USBTrust::Device offer(std::uint8_t nonce = 0x33) {
        return {
            BluetoothEndpoint::lab, Bytes(16, 0x11), Bytes(32, 0x22), Bytes(16, nonce), "iPad13,4", 7, false};
    }
    // The result depends only on the arguments and echoes the device's nonce, so a test can
    // rebuild the expected answer by calling this again with the same offer.
    static USBTrust::Host hostFor(const USBTrust::Device& device, std::string platformText = "mac") {
        return {Bytes(16, 0x44), Bytes(32, 0x55), platform::SecureBytes(Bytes(32, 0x66)),
                device.nonce,    "Studio Mac",    std::move(platformText)};
    }
    // Must keep the endpoint and device ID that offer() uses, because the tests compare it with
    // the key the transport derives from the exchange.
    const BluetoothTrustKey key{BluetoothEndpoint::lab, Bytes(16, 0x11)};

    // The transport with fake trust callbacks, connected to the iPad, its device info taken.
    void connect() {
        startTransport([&] {
            transport->onDeviceInfo = [this](const DeviceInfo&) { ++infos; };
            // Reads hostPlatform at the moment of the call, so a test must set it before sending
            // its offer. The size of offers tells how many offers got as far as this callback.
            transport->makeTrust = [this](const USBTrust::Device& device) -> std::optional<USBTrust::Host> {
                offers.push_back(device);
                return hostFor(device, hostPlatform);
            };
            // The pair is recorded before the verdict is returned, so a refused commit counts too
            // and a test can wait on commits in both cases.
            transport->commitTrust = [this](const USBTrust::Device& device, const USBTrust::Host& host) {
                commits.emplace_back(device, host);
                return acceptCommit;
            };
        });
        ASSERT_TRUE(runUntil([&] { return infos == 1; }));
    }
    // True means only that the peer sent the record; wait with answered(), settle() or a condition
    // on commits before checking its effect.
    bool send(const USBTrust::Device& record) { return ipad.sendTrust(platform::encodeJSON(record)); }
    // Until the transport has read everything the iPad sent before.
    bool settle() {
        // The target is taken before sending, so a quick reply can't be missed: after connect()
        // infos is 1 and this waits for 2. A check that nothing happened proves something only
        // after this returns true.
        const int expected = infos + 1;
        return ipad.sendDeviceInfo(peer::USBPeer::defaultDeviceInfo()) &&
               runUntil([&] { return infos == expected; });
    }
    // Frames come back in the order the iPad received them, over the peer's whole life, including
    // those of an earlier channel.
    std::vector<peer::USBPeer::Frame> macFrames(FrameType type) const {
        std::vector<peer::USBPeer::Frame> out;
        for (const auto& frame : ipad.frames())
            if (frame.type == rawValue(type)) out.push_back(frame);
        return out;
    }
    // The count is a running total for the test, not per offer: after one answer, the next is
    // awaited with answered(2).
    bool answered(std::size_t count) {
        return runUntil([&] { return macFrames(FrameType::usbTrust).size() >= count; });
    }

    peer::USBPeer ipad{daemon};
    int infos = 0;
    std::vector<USBTrust::Device> offers;
    std::vector<std::pair<USBTrust::Device, USBTrust::Host>> commits;
    std::string hostPlatform = "mac";
    bool acceptCommit = true;
};

TEST_F(LiveUSBTrust, AnOfferAnsweredAndConfirmedExactlyCommitsOnceWithTheKeyAndRevokeCode) {
    connect();
    ASSERT_TRUE(send(offer()));
    ASSERT_TRUE(answered(1));
    auto answer = platform::decodeJSONIfValid<USBTrust::Host>(macFrames(FrameType::usbTrust)[0].payload);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer == hostFor(offer()));
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_TRUE(offers[0] == offer());

    ASSERT_TRUE(send(offer().markedCommitted()));
    ASSERT_TRUE(runUntil([&] { return commits.size() == 1; }));
    EXPECT_TRUE(commits[0].first == offer().markedCommitted());
    EXPECT_TRUE(commits[0].second == hostFor(offer()));
    EXPECT_EQ(transport->deviceKey, key);
    EXPECT_FALSE(transport->pendingTrust.has_value());
    ASSERT_TRUE(transport->revocationPayload.has_value());
    EXPECT_EQ(transport->revocationPayload->size(), 32u);
    // Recomputed here from the offer, the host's peer ID and the shared secret, so the stored
    // payload is checked against the records and not against itself. The uncommitted offer is
    // used, although the commit callback received the marked one.
    const auto code = USBTrust::Revocation(offer(), hostFor(offer()).peerID)
                          .authenticationCode(hostFor(offer()).sharedSecret);
    EXPECT_TRUE(*transport->revocationPayload == Bytes(code.begin(), code.end()));
    const auto& attachment = transport->attachments.at(1);
    EXPECT_EQ(attachment.model, IPadModelDB::shortName("iPad13,4"));
    // The key and the short model name must also reach the profile filed under the cable's serial
    // hash, not just the live attachment.
    const auto profile = transport->profiles().lookup(attachment.serialHash);
    EXPECT_EQ(profile.trustKey, key);
    EXPECT_EQ(profile.name, IPadModelDB::shortName("iPad13,4"));

    // The iPad now has a key: another exchange on this channel is ignored.
    ASSERT_TRUE(send(offer(0x34)));
    // Both halves of a second exchange are sent, so acting on either one would raise a count: a
    // second answer or a second commit.
    ASSERT_TRUE(send(offer(0x34).markedCommitted()));
    ASSERT_TRUE(settle());
    EXPECT_EQ(macFrames(FrameType::usbTrust).size(), 1u);
    EXPECT_EQ(commits.size(), 1u);
}

TEST_F(LiveUSBTrust, AConfirmationOfAnotherNonceOrASecondOfferIsIgnoredAndTheExactOneStillCommits) {
    connect();
    ASSERT_TRUE(send(offer()));
    ASSERT_TRUE(answered(1));
    // The nonce 0x99 doesn't match the pending 0x33, so this confirmation must neither commit nor
    // end the exchange.
    ASSERT_TRUE(send(offer(0x99).markedCommitted()));
    ASSERT_TRUE(send(offer(0x98)));  // a second offer while the answer is pending
    ASSERT_TRUE(settle());
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(transport->pendingTrust.has_value());
    EXPECT_EQ(offers.size(), 1u);

    // Committing with the first nonce shows that the two ignored records neither replaced nor
    // cleared the pending offer.
    ASSERT_TRUE(send(offer().markedCommitted()));
    ASSERT_TRUE(runUntil([&] { return commits.size() == 1; }));
    EXPECT_EQ(transport->deviceKey, key);
    EXPECT_EQ(macFrames(FrameType::usbTrust).size(), 1u);
}

TEST_F(LiveUSBTrust, RecordsThatDoNotDecodeAreInvalidOrConfirmWithoutAnOfferAreIgnored) {
    connect();
    // Each of these two records differs from a good offer in one field: a device ID of 15 bytes in
    // place of 16, and a version of 2.
    auto shortID = offer();
    shortID.deviceID.pop_back();
    auto nextVersion = offer();
    nextVersion.version = 2;
    // Well-formed JSON that lacks the other fields, followed by bytes that aren't JSON at all, so
    // both ways of failing to decode are covered.
    ASSERT_TRUE(ipad.sendTrust(viewOf(std::string_view("{\"version\":1}"))));
    ASSERT_TRUE(ipad.sendTrust(Bytes{0xFF, 0x00}));
    ASSERT_TRUE(send(shortID));
    ASSERT_TRUE(send(nextVersion));
    // A well-formed confirmation, but every offer before it was rejected, so it finds nothing
    // pending to confirm.
    ASSERT_TRUE(send(offer().markedCommitted()));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(offers.empty());
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(macFrames(FrameType::usbTrust).empty());
    // Bad records are dropped without costing the connection.
    EXPECT_NE(transport->channel, nullptr);
}

// The offer does reach makeTrust, which returns a host record whose platform is "windows"; the
// transport discards that answer and keeps no pending exchange.
TEST_F(LiveUSBTrust, AnAnswerForWindowsSendsNothing) {
    hostPlatform = "windows";
    connect();
    ASSERT_TRUE(send(offer()));
    ASSERT_TRUE(settle());
    EXPECT_EQ(offers.size(), 1u);
    EXPECT_TRUE(macFrames(FrameType::usbTrust).empty());
    EXPECT_FALSE(transport->pendingTrust.has_value());
}

TEST_F(LiveUSBTrust, ARefusedCommitLeavesNoKeyAndNoPendingExchange) {
    acceptCommit = false;
    connect();
    ASSERT_TRUE(send(offer()));
    ASSERT_TRUE(answered(1));
    ASSERT_TRUE(send(offer().markedCommitted()));
    ASSERT_TRUE(runUntil([&] { return commits.size() == 1; }));
    EXPECT_FALSE(transport->deviceKey.has_value());
    EXPECT_FALSE(transport->pendingTrust.has_value());
    EXPECT_FALSE(transport->revocationPayload.has_value());
    EXPECT_EQ(transport->profiles().lookup(transport->attachments.at(1).serialHash).trustKey, std::nullopt);

    // A refusal leaves the same channel open to new offers, whereas a successful commit makes it
    // ignore them.
    ASSERT_TRUE(send(offer(0x35)));  // a fresh exchange
    ASSERT_TRUE(answered(2));
}

TEST_F(LiveUSBTrust, TheHelloOfANewChannelAllowsANewOffer) {
    connect();
    ASSERT_TRUE(send(offer()));
    ASSERT_TRUE(answered(1));
    ASSERT_TRUE(send(offer().markedCommitted()));
    ASSERT_TRUE(runUntil([&] { return commits.size() == 1; }));

    ipad.closeConnection();  // the iPad's app went away; the Mac redials after the back-off
    // Wait for the old channel to go before looking at the revoke payload, which is dropped with
    // it.
    ASSERT_TRUE(runUntil([&] { return transport->channel == nullptr; }));
    EXPECT_FALSE(transport->revocationPayload.has_value());
    // connect() accounted for the first device info, so the second can come only from the
    // redialled channel.
    ASSERT_TRUE(runUntil([&] { return infos == 2; }));  // the new channel's Hello and device info
    EXPECT_FALSE(transport->deviceKey.has_value());
    ASSERT_TRUE(send(offer(0x36)));
    ASSERT_TRUE(answered(2));
    ASSERT_TRUE(send(offer(0x36).markedCommitted()));
    ASSERT_TRUE(runUntil([&] { return commits.size() == 2; }));
    EXPECT_EQ(transport->deviceKey, key);
}

TEST_F(LiveUSBTrust, ForgettingTheKeyOfAPendingExchangeSendsItsRevokeCodeThenTheCloseFrame) {
    connect();
    ASSERT_TRUE(send(offer()));
    ASSERT_TRUE(answered(1));
    // Called while the answer is out but unconfirmed, so the revoke code has to come from the
    // pending exchange; no commit has happened.
    onMain([&] { transport->forgetTrust(key); });
    // The close frame is the last one expected, so once it arrives the revoke frame must already
    // be in the list.
    ASSERT_TRUE(runUntil([&] { return !macFrames(FrameType::close).empty(); }));
    const auto frames = ipad.frames();
    ASSERT_GE(frames.size(), 2u);
    // Revoke has to come directly before close. The size check above keeps this index from
    // wrapping below zero.
    const auto& revoke = frames[frames.size() - 2];
    EXPECT_EQ(revoke.type, rawValue(FrameType::revoke));
    const auto code = USBTrust::Revocation(offer(), hostFor(offer()).peerID)
                          .authenticationCode(hostFor(offer()).sharedSecret);
    EXPECT_TRUE(revoke.payload == Bytes(code.begin(), code.end()));
    EXPECT_EQ(frames.back().payload, Bytes{1});
    EXPECT_TRUE(transport->userDisconnected);
    EXPECT_FALSE(transport->pendingTrust.has_value());
    EXPECT_TRUE(commits.empty());
}

}  // namespace
}  // namespace quillcast
