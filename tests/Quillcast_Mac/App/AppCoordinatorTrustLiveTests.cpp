// Wireless trust given over the USB cable, end to end: the simulated iPad on the fake usbmux daemon
// offers its identity over real sockets, the live USB transport asks the coordinator for the answer,
// the iPad confirms, and the coordinator stores the trusted peer through the recording Bluetooth
// transport; the cable's row then carries the iPad's trust key. Records holding secrets are compared
// with EXPECT_TRUE so that a failure prints no byte values.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Security/MemoryKeychainStore.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/IPadModelDB.hpp"
#include "shared/USBTrust.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDevicesFixture.hpp"
#include "tests/Quillcast_Mac/Transports/USB/LiveUSBTestSupport.hpp"
#include "tests/peer/USBPeer.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"

namespace quillcast {
namespace {

class LiveUSBCoordinatorTrust : public testing::LiveUSBTransportTest {
  protected:
    ~LiveUSBCoordinatorTrust() override {
        onMain([this] {
            rowsSubscription = platform::Subscription();
            coordinator.reset();
        });
        stopTransport();
    }

    static USBTrust::Device offer() {
        return {
            BluetoothEndpoint::lab, Bytes(16, 0x11), Bytes(32, 0x22), Bytes(16, 0x33), "iPad13,4", 9, false};
    }
    const BluetoothTrustKey key{BluetoothEndpoint::lab, Bytes(16, 0x11)};

    // The coordinator over the live USB transport, the transport started and the iPad's Hello taken.
    void connect() {
        bluetooth->localIDs[BluetoothEndpoint::lab] = Bytes(16, 0x4c);
        startTransport([this] {
            coordinator = AppCoordinator::make(testing::CoordinatorDevicesFixture::dependencies(
                transport, bluetooth, std::make_shared<platform::UserDefaults>(),
                [] { return platform::systemUptime(); },
                AppleKeychainStore(std::make_shared<platform::MemoryKeychainStore>(),
                                   platform::SecRandom::live())));
            rowsSubscription = coordinator->usbAttachments.subscribe(
                [this](const std::vector<USBPhysicalAttachment>& rows) { rowHistory.push_back(rows); });
        });
        ASSERT_TRUE(runUntil([&] { return !macFrames(FrameType::hello).empty(); }));
    }
    std::vector<peer::USBPeer::Frame> macFrames(FrameType type) const {
        std::vector<peer::USBPeer::Frame> out;
        for (const auto& frame : ipad.frames())
            if (frame.type == rawValue(type)) out.push_back(frame);
        return out;
    }
    bool saved() const {
        return std::count(bluetooth->controlCalls.begin(), bluetooth->controlCalls.end(),
                          "bluetooth.saveTrustedPeer(lab)") > 0;
    }
    // Whether some published cable row carried `trust` (the iPad's row shows once its app has gone).
    bool someRowCarried(const std::optional<BluetoothTrustKey>& trust) const {
        for (const auto& rows : rowHistory)
            for (const auto& row : rows)
                if (row.trust == trust) return true;
        return false;
    }

    peer::USBPeer ipad{daemon};
    std::shared_ptr<testing::FakeBluetoothTransport> bluetooth = testing::FakeBluetoothTransport::make();
    std::shared_ptr<AppCoordinator> coordinator;
    platform::Subscription rowsSubscription;
    std::vector<std::vector<USBPhysicalAttachment>> rowHistory;  // main queue, read between its runs
};

TEST_F(LiveUSBCoordinatorTrust, OfferAnswerAndConfirmationStoreThePeerAndTheCableRowCarriesItsKey) {
    connect();
    const auto device = offer();
    ASSERT_TRUE(ipad.sendTrust(platform::encodeJSON(device)));
    ASSERT_TRUE(runUntil([&] { return !macFrames(FrameType::usbTrust).empty(); }));
    const auto host = platform::decodeJSONIfValid<USBTrust::Host>(macFrames(FrameType::usbTrust)[0].payload);
    ASSERT_TRUE(host.has_value());
    EXPECT_TRUE(host->isValid(device, Side::mac));
    EXPECT_TRUE(host->nonce == device.nonce);
    EXPECT_TRUE(host->peerID == Bytes(16, 0x4c));

    ASSERT_TRUE(ipad.sendTrust(platform::encodeJSON(device.markedCommitted())));
    ASSERT_TRUE(runUntil([&] { return saved(); }));
    ASSERT_TRUE(bluetooth->trusted.contains(key));
    const BluetoothTrustedPeer& peer = bluetooth->trusted.at(key);
    EXPECT_TRUE(peer.secret == host->sharedSecret);
    EXPECT_TRUE(peer.signingKey == device.signingPublicKey);
    EXPECT_EQ(peer.name, IPadModelDB::shortName(device.model));
    EXPECT_EQ(bluetooth->observedWakes.at(key), 9u);
    EXPECT_TRUE(transport->deviceKey == key);
    EXPECT_EQ(macFrames(FrameType::usbTrust).size(), 1u);  // nothing after the confirmation

    // The iPad's app goes away; its cable stays, and its row now names the trusted iPad.
    ipad.closeConnection();
    EXPECT_TRUE(runUntil([&] { return someRowCarried(key); }));
}

TEST_F(LiveUSBCoordinatorTrust, AFailedSaveLeavesNoStoredPeerAndNoCableTrustKey) {
    connect();
    bluetooth->saveFails = true;
    const auto device = offer();
    ASSERT_TRUE(ipad.sendTrust(platform::encodeJSON(device)));
    ASSERT_TRUE(runUntil([&] { return !macFrames(FrameType::usbTrust).empty(); }));
    ASSERT_TRUE(ipad.sendTrust(platform::encodeJSON(device.markedCommitted())));
    ASSERT_TRUE(runUntil([&] { return saved(); }));
    EXPECT_TRUE(bluetooth->trusted.empty());
    EXPECT_FALSE(transport->deviceKey.has_value());
    EXPECT_FALSE(transport->pendingTrust.has_value());

    const std::size_t before = rowHistory.size();
    ipad.closeConnection();
    ASSERT_TRUE(runUntil([&] {
        return std::any_of(rowHistory.begin() + static_cast<std::ptrdiff_t>(before), rowHistory.end(),
                           [](const auto& rows) { return !rows.empty(); });
    }));
    EXPECT_FALSE(someRowCarried(key));
}

}  // namespace
}  // namespace quillcast
