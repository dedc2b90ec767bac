// The Wi-Fi link driver's timelines in virtual time, with DNS-SD scripted by the test: the direct link
// to the resolved address, its 140 ms and 300 ms watchdogs and the fallback to the service link, the
// end of an attempt too late to fall back, an end while suspended, and stale timers that must leave
// the current attempt alone.
#include <gtest/gtest.h>
#include <net/if.h>

#include <memory>
#include <optional>
#include <vector>

#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "platform/Network/InterfaceAddresses.hpp"
#include "tests/Quillcast_Mac/Transports/WiFi/FakeDNSService.hpp"
#include "tests/Quillcast_Mac/Transports/WiFi/WiFiTransportTestSupport.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiPeer.hpp"

namespace quillcast {
namespace {

using platform::InterfaceAddresses;
using Kind = ConnectionState::Kind;

constexpr std::uint32_t wifiIndex = 4;

class WiFiLinkDriverTest : public ::testing::Test, public testing::WiFiHarness {
  protected:
    WiFiLinkDriverTest() {
        fakeDNS = std::make_shared<testing::FakeDNSService>();
        auto addresses = platform::FakeInterfaceAddresses::make();
        addresses->addIPv4("wlan0", wifiIndex, "192.168.1.20", 24, IFF_UP | IFF_RUNNING);
        dns = fakeDNS;
        interfaces = addresses;
        executor.runUntilIdle();
        transport->onState = [this](const ConnectionState& s) { states.push_back(s.kind()); };
        transport->onManualEvent = [this](const ManualAttempt&, const ManualConnectionEvent& e) {
            manualEvents.push_back(e);
        };
        transport->matchBLE = [this](const BluetoothTrustKey& key) -> std::optional<BluetoothDiscoveryKey> {
            if (!knownOverBluetooth) return std::nullopt;
            return BluetoothDiscoveryKey{key.endpoint, platform::UUID({9})};
        };
        transport->start();
        executor.runUntilIdle();
    }
    ~WiFiLinkDriverTest() override {
        transport->stop();
        executor.runUntilIdle();
    }

    // A connect (automatic unless an attempt is given); the service link is built, not started.
    void connect(const WiFiDevice& d, const std::optional<ManualAttempt>& attempt = std::nullopt) {
        connectedAt = executor.now();
        transport->connect(d, false, attempt, nullptr);
        ASSERT_TRUE(transport->link);
        serviceLink = transport->link;
        ASSERT_EQ(fakeDNS->resolves.size(), 1u);
    }
    // `after` seconds past the connect, the resolver hears of an IPv4 address on the LAN, where nothing
    // listens, and the direct link starts.
    void resolveAt(double after) {
        executor.runUntil(connectedAt + after);
        fakeDNS->answer(wifiIndex, 50000);
        fakeDNS->address(0, InterfaceAddresses::ipv4("192.168.1.7"), wifiIndex);
        ASSERT_TRUE(transport->link);
        directLink = transport->link;
        ASSERT_NE(directLink, serviceLink) << "the resolved address gets a direct link";
    }
    std::size_t count(Kind kind) const { return std::count(states.begin(), states.end(), kind); }
    // The iPad of `d` advertises again while the attempt is under way: the same key, a new instance
    // and port.
    WiFiDevice readvertise(const WiFiDevice& d) {
        WiFiDevice moved = d;
        moved.service.instance = *d.service.instance + "-again";
        moved.service.port = static_cast<std::uint16_t>(*d.service.port + 1);
        transport->devices.insert_or_assign(d.key, moved);
        return moved;
    }

    std::shared_ptr<testing::FakeDNSService> fakeDNS;
    bool knownOverBluetooth = true;
    double connectedAt = 0;
    std::shared_ptr<WirelessLink> serviceLink, directLink;
    std::vector<Kind> states;
    std::vector<ManualConnectionEvent> manualEvents;
    ManualAttempt attempt{platform::UUID({1}), {}, "iPad", TransportKind::wifi};
};

TEST_F(WiFiLinkDriverTest, ASilentDirectLinkFallsBackToTheServiceLinkAfter140msWithNoReport) {
    const WiFiDevice d = addTrusted(1, routeToMac());
    connect(d);
    resolveAt(0.01);
    executor.runUntil(connectedAt + 0.01 + WiFiTransport::directWatchdogKnownSeconds - 0.001);
    EXPECT_EQ(transport->link, directLink);
    executor.runUntil(connectedAt + 0.01 + WiFiTransport::directWatchdogKnownSeconds);
    EXPECT_TRUE(directLink->isClosed());
    EXPECT_EQ(transport->link, serviceLink) << "the service link takes over";
    EXPECT_FALSE(serviceLink->isClosed());
    EXPECT_EQ(states, std::vector<Kind>{Kind::handshaking}) << "a fallback reports nothing";
    EXPECT_FALSE(transport->retryAfter.contains(d.key));
}

// A silent direct link whose iPad re-advertised meanwhile: the old service link is not tried; the
// attempt starts over at once with the new record.
TEST_F(WiFiLinkDriverTest, ASilentAttemptWhoseIPadReAdvertisedStartsOverAtOnceWithTheNewRecord) {
    const WiFiDevice d = addTrusted(1, routeToMac());
    connect(d);
    resolveAt(0.01);
    const WiFiDevice moved = readvertise(d);
    executor.runUntil(connectedAt + 0.01 + WiFiTransport::directWatchdogKnownSeconds);
    EXPECT_TRUE(directLink->isClosed());
    EXPECT_TRUE(serviceLink->isClosed()) << "no fallback to the old record's service link";
    ASSERT_TRUE(transport->link);
    EXPECT_NE(transport->link, serviceLink);
    EXPECT_EQ(fakeDNS->resolves.size(), 2u) << "the new record is resolved";
    EXPECT_EQ(transport->current, moved);
    EXPECT_FALSE(transport->retryAfter.contains(d.key));
    EXPECT_EQ(states, (std::vector<Kind>{Kind::handshaking, Kind::disconnected, Kind::handshaking}));
}

TEST_F(WiFiLinkDriverTest, AManualAttemptWhoseIPadReAdvertisedGoesOnWithTheNewRecordReportingNothing) {
    const WiFiDevice d = addTrusted(1, routeToMac());
    connect(d, attempt);
    resolveAt(0.01);
    const WiFiDevice moved = readvertise(d);
    executor.runUntil(connectedAt + 0.01 + WiFiTransport::directWatchdogSeconds);
    EXPECT_TRUE(directLink->isClosed());
    EXPECT_TRUE(serviceLink->isClosed());
    ASSERT_TRUE(transport->link);
    EXPECT_NE(transport->link, serviceLink);
    EXPECT_EQ(transport->current, moved);
    EXPECT_EQ(transport->manualAttempt, attempt) << "the same attempt goes on";
    EXPECT_TRUE(manualEvents.empty());
    EXPECT_FALSE(transport->retryAfter.contains(d.key));
}

TEST_F(WiFiLinkDriverTest, ResolvingNothingStartsTheServiceLinkWithNoWatchdog) {
    const WiFiDevice d = addTrusted(1, std::nullopt);  // no route: no early check either
    connect(d);
    executor.runUntil(connectedAt + 0.065);  // the resolver's deadline: nothing found
    EXPECT_EQ(transport->link, serviceLink);
    executor.runUntil(connectedAt + 1);
    EXPECT_EQ(transport->link, serviceLink);
    EXPECT_FALSE(serviceLink->isClosed());
}

TEST_F(WiFiLinkDriverTest, ADirectLinkEndingOnly350msAfterTheConnectRetriesAfterThreeSeconds) {
    // Unknown over Bluetooth when resolved (a 300 ms watchdog), known by the time it fires: too late
    // for the fallback.
    const WiFiDevice d = addTrusted(1, std::nullopt);
    knownOverBluetooth = false;
    connect(d);
    resolveAt(0.05);
    executor.runUntil(connectedAt + 0.2);
    knownOverBluetooth = true;
    executor.runUntil(connectedAt + 0.05 + WiFiTransport::directWatchdogSeconds);
    EXPECT_TRUE(directLink->isClosed());
    EXPECT_FALSE(transport->link) << "no fallback";
    EXPECT_EQ(states, (std::vector<Kind>{Kind::handshaking, Kind::disconnected}));
    ASSERT_TRUE(transport->retryAfter.contains(d.key));
    EXPECT_NEAR(transport->retryAfter.at(d.key) - platform::systemUptime(),
                WiFiTransport::retryAfterFailureSeconds, 1e-6);
    ASSERT_TRUE(transport->reconnect);

    // The re-evaluation runs 3 s later.
    const auto evaluated = transport->reevaluateCount;
    executor.runUntil(connectedAt + 0.35 + WiFiTransport::retryAfterFailureSeconds - 0.01);
    EXPECT_EQ(transport->reevaluateCount, evaluated);
    executor.runUntil(connectedAt + 0.35 + WiFiTransport::retryAfterFailureSeconds + 0.001);
    EXPECT_EQ(transport->reevaluateCount, evaluated + 1);
}

TEST_F(WiFiLinkDriverTest, AnIPadUnknownOverBluetoothFallsBackHoweverLate) {
    const WiFiDevice d = addTrusted(1, std::nullopt);
    knownOverBluetooth = false;
    connect(d);
    resolveAt(0.05);
    executor.runUntil(connectedAt + 0.05 + WiFiTransport::directWatchdogSeconds);
    EXPECT_TRUE(directLink->isClosed());
    EXPECT_EQ(transport->link, serviceLink);
    EXPECT_EQ(count(Kind::disconnected), 0u);
}

TEST_F(WiFiLinkDriverTest, AStaleWatchdogOfAnAbandonedDirectLinkLeavesTheServiceLinkAlone) {
    const WiFiDevice d = addTrusted(1, std::nullopt);
    knownOverBluetooth = false;
    connect(d);
    // The direct connection fails at once: the service link takes over.
    network.scriptNextConnection(
        {platform::NWConnectionState::failed(platform::NWError::posix(ECONNREFUSED))});
    resolveAt(0.05);
    executor.runUntilIdle();
    EXPECT_TRUE(directLink->isClosed());
    EXPECT_EQ(transport->link, serviceLink);
    executor.runUntil(connectedAt + 0.05 + WiFiTransport::directWatchdogSeconds + 0.01);
    EXPECT_EQ(transport->link, serviceLink);
    EXPECT_FALSE(serviceLink->isClosed());
    EXPECT_EQ(count(Kind::disconnected), 0u);
}

TEST_F(WiFiLinkDriverTest, AnEndWhileSuspendedSchedulesNoRetryAndEndsTheManualAttemptWithoutText) {
    const WiFiDevice d = addTrusted(1, std::nullopt);
    connect(d, attempt);
    transport->suspend();  // ends the link at once
    EXPECT_FALSE(transport->link);
    EXPECT_EQ(manualEvents, std::vector<ManualConnectionEvent>{ManualConnectionEvent::ended()});
    EXPECT_EQ(states.back(), Kind::disconnected);
    EXPECT_FALSE(transport->reconnect && !transport->reconnect->isCancelled()) << "no re-evaluation";
    executor.advance(WiFiTransport::retryAfterFailureSeconds + 1);
    EXPECT_EQ(count(Kind::handshaking), 1u);
}

// The early check is armed 300 ms after an automatic connect; the session began before it fires, so
// the generation moved on and the session's link stays.
TEST_F(WiFiLinkDriverTest, AnEarlyCheckFiringAfterTheSessionBeganDoesNothing) {
    WiFiPeer ipad(WiFiFixtures::identity(0x20), WiFiFixtures::seededStore(2));
    executor.runUntilIdle();
    const WiFiDevice d = listPeer(ipad);

    fakeDNS->resolveError = platform::DNSService::serviceNotRunning;  // resolves nothing: the service link
    const double started = executor.now();
    transport->connect(d, false, std::nullopt, nullptr);
    executor.runUntil(started + WiFiTransport::earlyCheckSeconds - 0.01);
    ASSERT_TRUE(transport->session) << "the iPad answered before the early check";
    const auto sessionLink = transport->link;
    executor.runUntil(started + WiFiTransport::earlyCheckSeconds + 0.01);
    EXPECT_EQ(transport->link, sessionLink);
    EXPECT_FALSE(sessionLink->isClosed());
    EXPECT_TRUE(transport->session);
}

}  // namespace
}  // namespace quillcast
