// The Bluetooth transport as the Wi-Fi transport's Bluetooth side, on the simulated radio: the queries
// answer from the transport's own trust and state, every command has taken effect on the I/O queue
// when the call returns, and a real Wi-Fi transport decides from that side.
#include <gtest/gtest.h>

#include "Quillcast_Mac/Bluetooth/BluetoothTransportWiFi.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothTrustFixture.hpp"

namespace quillcast {
namespace {

using testing::storedPeer;
using testing::trustKey;
using Route = WirelessDiscovery::Route;

// A browser that never reports: these tests list the iPads themselves.
class SilentBrowser final : public WiFiBrowser {
  public:
    // Both setters drop the handler instead of storing it, so the browser keeps nothing alive that
    // the handler captured.
    void setStateUpdateHandler(StateHandler) override {}
    void setBrowseResultsChangedHandler(ResultsHandler) override {}
    void start(std::shared_ptr<platform::DispatchQueue>) override {}
    void cancel() override {}
};

// Three peer bytes recur in the tests: 1 is stored and usable, 2 is stored with requiresPairing
// set, and 3 is never stored.
struct BluetoothTransportWiFiTest : testing::BluetoothTrustFixture {
    std::shared_ptr<BluetoothTransportWiFi> side;

    void SetUp() override {
        // The documents must be in persistence before build(), which opens the trust store over
        // them.
        keep({storedPeer(1, "Studio iPad", 1), storedPeer(2, "Old iPad", 2, true)});
        build();
        side = BluetoothTransportWiFi::make(transport);
    }

    // The Wi-Fi listing of the iPad with peer ID byte `id`, advertising `route`.
    static WiFiDevice listed(std::uint8_t id, std::optional<Route> route) {
        // trustKey() fills the 16 peer ID bytes with `id` just as storedPeer() does, so a listing
        // for byte 1 matches the stored "Studio iPad".
        const BluetoothTrustKey key = trustKey(id);
        auto service = WirelessDiscovery::Device::make(
            platform::NWEndpoint::service("QC-" + std::to_string(id), "_quillcast._udp", "local."),
            key.peerID, "iPad13,4", "inst", std::move(route), 50000);
        return WiFiDevice{key, *service, false};
    }
};

TEST_F(BluetoothTransportWiFiTest, QueriesAnswerFromTheTransportsTrustAndState) {
    EXPECT_TRUE(side->trustedPeer(trustKey(1)));
    EXPECT_FALSE(side->trustedPeer(trustKey(2))) << "must pair again";
    EXPECT_FALSE(side->trustedPeer(trustKey(3))) << "unknown";
    EXPECT_EQ(side->localIdentity(BluetoothEndpoint::production), hostID);

    EXPECT_FALSE(side->isConnectionPending());
    // resumeCandidate is written on the I/O queue; connectedTrustKey further down is set directly,
    // because it belongs to the main thread.
    onIO([&] {
        transport->resumeCandidate =
            BluetoothDiscoveryKey{BluetoothEndpoint::production, testing::peripheralNumber(1)};
    });
    EXPECT_TRUE(side->isConnectionPending()) << "a resume about to start";

    EXPECT_FALSE(side->connectedTrustKey());
    transport->connectedTrustKey = trustKey(1);
    EXPECT_EQ(side->connectedTrustKey(), trustKey(1)) << "the main thread's field";
}

TEST_F(BluetoothTransportWiFiTest, CommandsHaveTakenEffectOnTheIOQueueWhenTheCallReturns) {
    // Peripheral 1 is the number stored for peer byte 1. The sighting carries no hint, so that
    // number is what ties it to trustKey(1) when the drop is asked for by trust key.
    const BluetoothDiscoveryKey seen{BluetoothEndpoint::production, testing::peripheralNumber(1)};
    onIO([&] { see(seen, "Studio iPad", -50); });

    // Called from the main thread, with nothing run in between.
    side->setWiFiConnecting(true);
    side->dropSeenPeripherals(trustKey(1), std::nullopt);
    side->setCableHold(USBWirelessHold::paused(trustKey(1)));
    transport->ioQueue->sync([&] {
        EXPECT_TRUE(transport->wifiConnecting);
        EXPECT_FALSE(transport->seenPeripherals.contains(seen)) << "the trusted iPad's peripheral";
        EXPECT_EQ(transport->cableHold, USBWirelessHold::paused(trustKey(1)));
    });

    // On the I/O queue itself they run inline.
    transport->ioQueue->sync([&] {
        // A Dispatch sync onto the serial queue that is already running the caller deadlocks, so
        // commands given here must notice where they are and run directly.
        EXPECT_TRUE(side->isOnIOQueue());
        side->setWiFiConnecting(false);
        EXPECT_FALSE(transport->wifiConnecting);
    });
    EXPECT_FALSE(side->isOnIOQueue());
}

TEST_F(BluetoothTransportWiFiTest, WiFiRoutesAndAdmissionsAreTheTransportsOwn) {
    // The route reads as not busy, host "c0ffee01", wake 10. That wake is remembered in
    // observedWake, and the disconnect below is measured against it, so this update has to come
    // first.
    side->updateAdvertisedRoutes({{trustKey(1), Route{false, hostText, 10}}});
    transport->ioQueue->sync([&] {
        ASSERT_TRUE(transport->advertisedRoutes.contains(trustKey(1)));
        EXPECT_EQ(transport->observedWake.at(trustKey(1)), 10u);
    });

    transport->setUserDisconnected(true, trustKey(1));  // recorded at wake 10
    struct Case {
        std::optional<std::string> host;
        bool busy;
        std::uint32_t wake;
        bool admitted;
    };
    // Order matters, because the admitted case clears the disconnect and must come last. Wake 10
    // is no newer than the recorded 10; "deadbeef" is another host; the third is busy; the last is
    // idle, names this Mac and has wake 11, so it passes.
    for (const Case& c : {Case{hostText, false, 10, false}, Case{"deadbeef", false, 11, false},
                          Case{hostText, true, 11, false}, Case{hostText, false, 11, true}})
        EXPECT_EQ(side->admitRoute(trustKey(1), false, c.busy, c.host, c.wake), c.admitted)
            << c.host.value_or("-") << " busy " << c.busy << " wake " << c.wake;
    EXPECT_FALSE(defaults->contains(BluetoothTransport::userDisconnectedKey(trustKey(1))))
        << "the admitted route lifted the user disconnect";

    // With no iPad named, the hold covers all of them. Wake 12 is newer than 11 and the disconnect
    // is gone, so the hold is what refuses this route.
    side->setCableHold(USBWirelessHold::paused(std::nullopt));
    EXPECT_FALSE(side->admitRoute(trustKey(1), false, false, hostText, 12)) << "the cable holds every iPad";
}

TEST_F(BluetoothTransportWiFiTest, TheWiFiTransportDecidesFromTheRealBluetoothSide) {
    WiFiTransport::Environment environment;
    environment.bluetooth = side;
    environment.makeBrowser = [](const std::string&, bool) { return std::make_shared<SilentBrowser>(); };
    auto wifi = WiFiTransport::make(std::move(environment));
    wifi->start();

    // hostText is the first four bytes of hostID (c0 ff ee 01) as hex, which is how a route names
    // this Mac.
    const Route toThisMac{false, hostText, 1};
    EXPECT_TRUE(wifi->mayAutoConnect(listed(1, toThisMac)));
    EXPECT_FALSE(wifi->mayAutoConnect(listed(2, toThisMac))) << "paired, but must pair again";
    EXPECT_FALSE(wifi->mayAutoConnect(listed(3, toThisMac))) << "not paired";
    EXPECT_FALSE(wifi->mayAutoConnect(listed(1, Route{true, hostText, 1})))
        << "busy, and not the iPad Bluetooth holds";
    // The same busy listing turns from refused to allowed, with this field as the one change
    // between the two calls.
    transport->connectedTrustKey = trustKey(1);
    EXPECT_TRUE(wifi->mayAutoConnect(listed(1, Route{true, hostText, 1})));

    // Still false although connectedTrustKey is set: that field alone does not count as engaged,
    // while the pending resume below does.
    EXPECT_FALSE(wifi->bluetoothEngaged());
    onIO([&] {
        transport->resumeCandidate =
            BluetoothDiscoveryKey{BluetoothEndpoint::production, testing::peripheralNumber(1)};
    });
    EXPECT_TRUE(wifi->bluetoothEngaged());

    // Stopping Wi-Fi withdraws its routes from the Bluetooth side.
    side->updateAdvertisedRoutes({{trustKey(1), toThisMac}});
    // The route added just before makes the empty map below a result of stop(), not of a map that
    // was never filled.
    wifi->stop();
    transport->ioQueue->sync([&] { EXPECT_TRUE(transport->advertisedRoutes.empty()); });
    executor.runUntilIdle();
}

TEST_F(BluetoothTransportWiFiTest, TheSideKeepsTheTransportAliveForTheWiFiTransport) {
    std::weak_ptr<BluetoothTransport> weak = transport;
    // From here `side` holds the transport. onIO() must not be used any more, since it goes
    // through the fixture's pointer, now null.
    transport.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_TRUE(side->trustedPeer(trustKey(1)));
    side.reset();
    // Work still queued for the main thread may hold references, so it is run before expiry is
    // checked.
    executor.runUntilIdle();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace quillcast
