// The peer-to-peer browse windows of the Wi-Fi transport, in virtual time on the manual executor:
// when a window is scheduled, when it opens, what keeps it open and how it ends; and the windows
// against the peer-to-peer scope of the simulated Bonjour registry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Log/Logger.hpp"
#include "platform/Network/BonjourRegistry.hpp"
#include "tests/Quillcast_Mac/Transports/WiFi/WiFiTransportTestSupport.hpp"

namespace quillcast {
namespace {

using testing::WiFiHarness;

struct WiFiPeerWindowTest : ::testing::Test, WiFiHarness {
    platform::LogCapture capture;

    WiFiPeerWindowTest() { withMonitor = false; }

    // Started, with the start's window dropped: nothing scheduled, the full budget.
    void startIdle() {
        transport->start();
        executor.runUntilIdle();
        transport->stopPeerBrowsing();
        peerStarts.clear();
    }
    std::size_t logged(const std::string& message) const {
        std::size_t n = 0;
        for (const auto& line : capture.messages()) n += line == message;
        return n;
    }
    // A trusted iPad seen only peer-to-peer, advertising a route to this Mac.
    WiFiDevice peerIPad(std::uint8_t n) {
        WiFiDevice d = device(n, routeToMac(), true);
        bluetooth->trust(d.key);
        return d;
    }
};

TEST_F(WiFiPeerWindowTest, NoBudgetNoWindowUntilAReset) {
    startIdle();
    transport->remainingPeerWindows = 0;
    transport->schedulePeerBrowse();
    EXPECT_TRUE(peerStarts.empty());
    EXPECT_FALSE(transport->peerStart);

    transport->suspend();
    transport->resume();  // a reset
    EXPECT_EQ(transport->remainingPeerWindows, 2);
    EXPECT_EQ(peerStarts, std::vector<double>{executor.now() + 1.8});
}

// Each condition of peer-to-peer browsing, broken alone.
struct PeerGate {
    const char* name;
    std::function<void(WiFiPeerWindowTest&)> arrange;
};
const std::vector<PeerGate> peerGates{
    {"NoLANBrowser", [](WiFiPeerWindowTest& t) { t.transport->browsers.clear(); }},
    {"BluetoothActive", [](WiFiPeerWindowTest& t) { t.transport->setBluetoothActive(true); }},
    {"Suspended", [](WiFiPeerWindowTest& t) { t.transport->suspend(); }},
    {"Stopped", [](WiFiPeerWindowTest& t) { t.transport->stop(); }},
    {"Session", [](WiFiPeerWindowTest& t) { t.transport->session = 1; }},
    {"BluetoothEngaged", [](WiFiPeerWindowTest& t) { t.bluetooth->engaged = true; }},
    {"PeerBrowsingRefused",
     [](WiFiPeerWindowTest& t) { t.transport->mayBrowsePeers = [] { return false; }; }},
};

struct WiFiPeerGateTest : WiFiPeerWindowTest, ::testing::WithParamInterface<PeerGate> {};

TEST_P(WiFiPeerGateTest, HoldsTheWindowBack) {
    startIdle();
    GetParam().arrange(*this);
    peerStarts.clear();
    transport->schedulePeerBrowse();
    EXPECT_TRUE(peerStarts.empty());
    EXPECT_FALSE(transport->peerStart);
    transport->openPeerWindow();  // a window falling due now opens nothing and costs nothing
    EXPECT_TRUE(transport->peerBrowsers.empty());
    EXPECT_EQ(transport->remainingPeerWindows, 2);
}

INSTANTIATE_TEST_SUITE_P(EachGate, WiFiPeerGateTest, ::testing::ValuesIn(peerGates),
                         [](const ::testing::TestParamInfo<PeerGate>& info) { return info.param.name; });

TEST_F(WiFiPeerWindowTest, AWindowIsNeverScheduledTwice) {
    startIdle();
    transport->schedulePeerBrowse();
    transport->schedulePeerBrowse();
    EXPECT_EQ(peerStarts.size(), 1u) << "scheduled already";
    executor.advance(1.8);
    ASSERT_EQ(transport->peerBrowsers.size(), 2u);
    transport->schedulePeerBrowse();
    EXPECT_EQ(peerStarts.size(), 1u) << "open already";
    EXPECT_FALSE(transport->peerStart);
    EXPECT_EQ(transport->remainingPeerWindows, 1);
}

TEST_F(WiFiPeerWindowTest, ALANIPadNamingThisMacKeepsTheWindowShutAndItsBudget) {
    startIdle();
    WiFiDevice lan = device(1, routeToMac());
    bluetooth->trust(lan.key);
    report(false, {lan});
    transport->schedulePeerBrowse();
    ASSERT_EQ(peerStarts.size(), 1u) << "the schedule does not look at the LAN list";
    executor.advance(1.8);
    EXPECT_TRUE(transport->peerBrowsers.empty());
    EXPECT_FALSE(transport->peerStart) << "nothing is rescheduled";
    EXPECT_EQ(transport->remainingPeerWindows, 2);
    EXPECT_EQ(logged("wifi_browse scope=peer_fallback"), 0u);
}

TEST_F(WiFiPeerWindowTest, AQuietPeriodEndingLaterThanTheLeadOpensTheWindowAtItsEnd) {
    startIdle();
    const double now = executor.now();
    transport->peerQuietUntil = platform::DispatchTime::fromUptime(now + 4);
    transport->schedulePeerBrowse();
    EXPECT_EQ(peerStarts, std::vector<double>{now + 4});
    executor.advance(3.999);
    EXPECT_TRUE(transport->peerBrowsers.empty());
    executor.advance(0.001);
    EXPECT_EQ(transport->peerBrowsers.size(), 2u);

    // A quiet period ending within the lead leaves the lead.
    transport->stopPeerBrowsing();
    transport->peerQuietUntil = platform::DispatchTime::fromUptime(executor.now() + 1);
    transport->schedulePeerBrowse();
    EXPECT_EQ(peerStarts.back(), executor.now() + 1.8);
}

TEST_F(WiFiPeerWindowTest, AnIdleWindowEndsAfterOneCheckAndTheNextOpensFifteenSecondsLater) {
    startIdle();
    transport->schedulePeerBrowse();
    executor.advance(1.8);
    ASSERT_EQ(browsersRunning(true), 2u);
    EXPECT_EQ(logged("wifi_browse scope=peer_fallback"), 1u);
    EXPECT_EQ(transport->remainingPeerWindows, 1);

    executor.advance(4.999);
    EXPECT_EQ(browsersRunning(true), 2u);
    executor.advance(0.001);
    EXPECT_EQ(browsersRunning(true), 0u);
    EXPECT_EQ(logged("wifi_browse scope=peer_idle_end"), 1u);
    const double ended = executor.now();
    EXPECT_EQ(peerStarts.back(), ended + 15) << "the quiet period outlasts the lead";

    executor.advance(14.999);
    EXPECT_EQ(browsersRunning(true), 0u);
    executor.advance(0.001);
    EXPECT_EQ(browsersRunning(true), 2u);
    EXPECT_EQ(transport->remainingPeerWindows, 0);

    // The last window of the budget ends the same way, and nothing follows it.
    executor.advance(5);
    EXPECT_EQ(browsersRunning(true), 0u);
    EXPECT_FALSE(transport->peerStart);
    executor.advance(60);
    EXPECT_EQ(browsersRunning(true), 0u);
    EXPECT_EQ(logged("wifi_browse scope=peer_fallback"), 2u);
}

TEST_F(WiFiPeerWindowTest, OnlyAPeerIPadThatWouldBeConnectedNowKeepsTheWindowOpen) {
    startIdle();
    transport->schedulePeerBrowse();
    executor.advance(1.8);
    const WiFiDevice peer = peerIPad(3);
    report(true, {peer});
    ASSERT_TRUE(transport->devices.at(peer.key).peerToPeer);

    // Its retry time lies ahead: nothing keeps the window.
    transport->retryAfter[peer.key] = executor.now() + 100;
    executor.advance(5);
    EXPECT_EQ(browsersRunning(true), 0u);
    EXPECT_EQ(logged("wifi_browse scope=peer_idle_end"), 1u);
    EXPECT_FALSE(transport->devices.contains(peer.key)) << "its entry left with the window";

    // The next window: no retry pending, so the iPad would be connected and every check keeps it.
    transport->retryAfter.clear();
    executor.advance(15);
    ASSERT_EQ(browsersRunning(true), 2u);
    // The re-evaluation its reappearance queues would connect it; held back here, the window's own
    // checks are what keeps it open.
    transport->mayStartAutomatic = [] { return false; };
    report(true, {peer});
    executor.advance(0);
    transport->mayStartAutomatic = [] { return true; };
    const std::size_t admissions = bluetooth->count("admitRoute");
    executor.advance(5);
    EXPECT_EQ(browsersRunning(true), 2u);
    executor.advance(5);
    EXPECT_EQ(browsersRunning(true), 2u);
    EXPECT_TRUE(transport->peerExpiry) << "checked again in 5 s";
    // The checks ask the Bluetooth side to admit the route, as the automatic connect does.
    EXPECT_EQ(bluetooth->count("admitRoute"), admissions + 2);

    // Refused by the coordinator, it no longer does.
    transport->mayConnect = [](const BluetoothTrustKey&) { return false; };
    executor.advance(5);
    EXPECT_EQ(browsersRunning(true), 0u);
}

TEST_F(WiFiPeerWindowTest, AManualAttemptKeepsTheWindowOpen) {
    startIdle();
    transport->schedulePeerBrowse();
    executor.advance(1.8);
    transport->manualAttempt = ManualAttempt{};
    executor.advance(10);
    EXPECT_EQ(browsersRunning(true), 2u);
    transport->manualAttempt.reset();
    executor.advance(5);
    EXPECT_EQ(browsersRunning(true), 0u);
}

TEST_F(WiFiPeerWindowTest, StoppingWithoutPeerResultsPublishesNothing) {
    startIdle();
    transport->schedulePeerBrowse();
    executor.advance(1.8);
    const std::size_t before = published.size();
    transport->stopPeerBrowsing();
    EXPECT_EQ(published.size(), before);
    EXPECT_EQ(browsersRunning(true), 0u);

    // With results, the peer entries leave in one publication.
    transport->remainingPeerWindows = 1;
    transport->schedulePeerBrowse();
    executor.advance(1.8);
    const WiFiDevice peer = peerIPad(4);
    report(true, {peer});
    ASSERT_EQ(published.back().size(), 1u);
    const std::size_t listed = published.size();
    transport->stopPeerBrowsing();
    ASSERT_EQ(published.size(), listed + 1);
    EXPECT_TRUE(published.back().empty());
}

TEST_F(WiFiPeerWindowTest, ARecheckedWindowThatLostItsTransportDoesNothing) {
    startIdle();
    transport->schedulePeerBrowse();
    auto item = transport->peerStart;
    std::weak_ptr<WiFiTransport> weak = transport;
    transport.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(item->isCancelled());
    executor.advance(10);  // the opening falls due with the transport gone
}

// The windows against the simulated Bonjour registry: an iPad that is not on this network is seen
// only by the peer-to-peer browsers.
TEST_F(WiFiPeerWindowTest, APeerOnlyIPadIsFoundOnlyThroughAWindow) {
    WiFiTransport::Environment e;
    e.bluetooth = bluetooth;
    auto live = WiFiTransport::make(std::move(e));  // the platform's browsers on the fake network
    std::vector<std::vector<WiFiDevice>> lists;
    live->onDevices = [&](const std::vector<WiFiDevice>& list) { lists.push_back(list); };

    const WiFiDevice away = peerIPad(5);
    const auto advertised = result(away.service);
    const auto& service = *away.service.endpoint.asService();
    auto registry = network.registry();
    const auto token =
        registry->publish(service.name, service.type, service.domain, *advertised.txtRecord, 50000);
    registry->setPeerToPeerOnly(token, true);

    live->start();
    executor.runUntilIdle();
    EXPECT_TRUE(live->devices.empty()) << "the LAN browsers do not see it";
    executor.advance(1.8);
    ASSERT_EQ(live->peerBrowsers.size(), 2u);
    ASSERT_TRUE(live->devices.contains(away.key));
    EXPECT_TRUE(live->devices.at(away.key).peerToPeer);

    // It joins this network: the LAN entry replaces the peer one.
    registry->setPeerToPeerOnly(token, false);
    executor.runUntilIdle();
    ASSERT_TRUE(live->devices.contains(away.key));
    EXPECT_FALSE(live->devices.at(away.key).peerToPeer);
    live->stop();
}

}  // namespace
}  // namespace quillcast
