// The tablet over Wi-Fi end to end on the live executor and real loopback UDP: the simulated iPad
// listening on a real socket and advertised in the process's Bonjour registry, the Wi-Fi transport's
// own browser finding it, the connect road resolving its service to the loopback port, a real
// WirelessLink with a trusted resume, the Hellos, and the link's input session feeding the input
// pipeline and the real event injector. The test thread runs the main queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "tests/Quillcast_Mac/Transports/LiveMainQueue.hpp"
#include "tests/Quillcast_Mac/Transports/TabletPipelineRig.hpp"
#include "tests/Quillcast_Mac/Transports/WiFi/WiFiTransportTestSupport.hpp"
#include "tests/peer/USBPeer.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiPeer.hpp"
#include "tests/support/FakeWiFiBluetooth.hpp"

namespace quillcast {
namespace {

using platform::CGEvent;
using platform::CGEventType;

class WiFiTabletLive : public ::testing::Test {
  protected:
    ~WiFiTabletLive() override {
        onMain([this] {
            if (transport) transport->stop();
            transport.reset();
            ipad.reset();
        });
        // Let the closes and cancels the stop queued finish on the main queue.
        executor.runMainUntil(platform::DispatchTime::now() + 0.2);
    }

    void onMain(const std::function<void()>& work) { testing::runOnMain(executor, work); }
    // Runs the main queue until `holds` (read between runs, on this thread) or 10 s pass.
    bool runUntil(const std::function<bool()>& holds) { return testing::runMainUntil(executor, holds); }

    // The iPad, trusted both ways, and the transport over the live stack; started on the main queue.
    void start() {
        onMain([this] {
            WiFiPeer::Options options;
            options.route = WirelessDiscovery::Route::make(false, ByteView(macIdentity.id()), 1);
            ipad = std::make_unique<WiFiPeer>(WiFiFixtures::identity(0x20), WiFiFixtures::seededStore(2),
                                              options);
            const WirelessIdentity::ID& ipadID = ipad->identity().id();
            key = BluetoothTrustKey{BluetoothEndpoint::production, Bytes(ipadID.begin(), ipadID.end())};
            bluetooth->localIDs[BluetoothEndpoint::production] =
                Bytes(macIdentity.id().begin(), macIdentity.id().end());
            testing::WiFiHarness::trustBothWays(*ipad, key, bluetooth, macIdentity);

            WiFiTransport::Environment environment;
            environment.bluetooth = bluetooth;
            environment.loadIdentity = [this](ByteView, const std::string&) { return macIdentity; };
            transport = WiFiTransport::make(std::move(environment));  // the live browser and links
            transport->onState = [this](const ConnectionState& s) { states.push_back(s.kind()); };
            transport->onEvent = [this](const PencilEvent&) { ++slowRoad; };
            transport->input = rig.pipeline;
            transport->start();
        });
    }

    platform::LiveExecutor executor;
    testing::TabletPipelineRig rig{
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive),
        TransportKind::wifi};
    WirelessIdentity macIdentity = WiFiFixtures::identity(0x10);
    std::shared_ptr<testing::FakeWiFiBluetooth> bluetooth = testing::FakeWiFiBluetooth::make();
    std::unique_ptr<WiFiPeer> ipad;
    BluetoothTrustKey key;
    std::shared_ptr<WiFiTransport> transport;
    std::vector<ConnectionState::Kind> states;
    int slowRoad = 0;
};

TEST_F(WiFiTabletLive, ATrustedIPadFoundByTheBrowserDrawsAStrokeOverLoopbackUDP) {
    start();
    ASSERT_TRUE(runUntil([&] { return transport->devices.contains(key); })) << "the browser lists the iPad";
    // Listed and trusted, it is connected on its own.
    ASSERT_TRUE(runUntil([&] { return transport->session.has_value(); }));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), ConnectionState::Kind::handshaking);
    EXPECT_EQ(states.back(), ConnectionState::Kind::connected);
    bool overUDP = false;
    onMain([&] { overUDP = transport->link && transport->link->currentPath().has_value(); });
    EXPECT_TRUE(overUDP);

    onMain([&] { ipad->sendSamples(peer::USBPeer::strokeEvents({}), 0.004); });
    ASSERT_TRUE(runUntil([&] { return rig.released(); }));
    rig.inputQueue->sync([] {});
    rig.expectStroke();
    EXPECT_EQ(slowRoad, 0) << "samples take the link's input road, not the main thread";
}

}  // namespace
}  // namespace quillcast
