/*
 * Drives the Wi-Fi transport against fake browsers, path monitors, Bluetooth and network peers,
 * with time moved by the tests through the harness's executor. A test typically starts the
 * transport, puts devices straight into its table, calls the method under test and compares what
 * the harness recorded: the ordered log, the due times of peer-to-peer windows, the published
 * lists and the fake Bluetooth's calls. Work posted to the executor takes effect once a test
 * drains or advances it, so that step comes before the matching checks. The last tests release the
 * transport from inside its own callbacks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "platform/Network/SimulatedPathMonitor.hpp"
#include "shared/FrameType.hpp"
#include "tests/Quillcast_Mac/Transports/WiFi/WiFiTransportTestSupport.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiPeer.hpp"
#include "tests/support/FakeWiFiBluetooth.hpp"

namespace quillcast {
namespace {

using platform::ManualExecutor;
using platform::NWPath;
using testing::FakeWiFiBluetooth;
using testing::path;
using testing::WiFiHarness;

// GoogleTest builds a new fixture for each test, so the transport, clock and records never carry
// over from one test to the next.
class WiFiTransportTest : public ::testing::Test, public WiFiHarness {};

TEST_F(WiFiTransportTest, StartsOnceBrowsesBothEndpointsAndReportsNoState) {
    transport->start();
    transport->start();
    executor.runUntilIdle();
    // The whole log is compared, so a second pair of browsers from the repeated start, or any
    // "state ..." entry, would fail here.
    EXPECT_EQ(
        log, (std::vector<std::string>{"browser.start _quillcast._udp", "browser.start _quillcastlab._udp"}));
    EXPECT_EQ(monitors.size(), 1u);
    EXPECT_TRUE(monitors[0]->isStarted());
    EXPECT_EQ(transport->generation, 0x8000000000000000ull);
    // The window is due 1.8 seconds after the start, which is why other tests advance by 2 to have
    // it open.
    EXPECT_EQ(peerStarts, std::vector<double>{executor.now() + 1.8}) << "a LAN start schedules a window";
}

TEST_F(WiFiTransportTest, ResumeWithoutSuspendAndASecondSuspendDoNothing) {
    transport->start();
    transport->resume();
    // Both browsers come from the start. A resume that acted without a suspend before it would
    // show as more of them.
    EXPECT_EQ(made.size(), 2u);
    transport->suspend();
    const std::size_t after = log.size();
    transport->suspend();
    EXPECT_EQ(log.size(), after);
    // The argument picks the kind of browser: false counts those for the local network, true those
    // for peer-to-peer.
    EXPECT_EQ(browsersRunning(false), 0u);
    transport->resume();
    EXPECT_EQ(browsersRunning(false), 2u);
    EXPECT_EQ(transport->remainingPeerWindows, 2);
}

TEST_F(WiFiTransportTest, PathReportsFirstRecordThenADifferentOneResetsTheBudgetAndSchedules) {
    transport->start();
    auto monitor = monitors.at(0);
    monitor->report(path("wlan0"));
    executor.runUntilIdle();
    EXPECT_EQ(transport->lastPath, path("wlan0"));
    executor.advance(2);  // the start's window opens
    // Empties the budget by hand, closes the open window and forgets the recorded due times. A
    // later value of 2 or a new due time can then come from nothing but the path report.
    transport->remainingPeerWindows = 0;
    transport->stopPeerBrowsing();
    peerStarts.clear();

    monitor->report(path("wlan0"));
    executor.runUntilIdle();
    EXPECT_EQ(transport->remainingPeerWindows, 0) << "an equal path changes nothing";
    EXPECT_TRUE(peerStarts.empty());

    // A changed path restores the budget from 0 to 2 and schedules a window 1.8 seconds ahead,
    // just as a start does.
    monitor->report(path("eth0"));
    executor.runUntilIdle();
    EXPECT_EQ(transport->remainingPeerWindows, 2);
    EXPECT_EQ(peerStarts, std::vector<double>{executor.now() + 1.8});
    EXPECT_EQ(transport->lastPath, path("eth0"));
}

TEST_F(WiFiTransportTest, AReplacedMonitorsReportAndAMissingMonitorChangeNothing) {
    transport->start();
    auto old = monitors.at(0);
    old->report(path("wlan0"));
    executor.runUntilIdle();
    transport->stop();
    transport->start();
    EXPECT_TRUE(old->isCancelled());
    // A report the old monitor posted before it was replaced reaches nobody.
    transport->pathChanged(old, path("eth0"));
    // Proves two things at once: the restart forgot wlan0, and eth0 from the replaced monitor was
    // not taken in its place.
    EXPECT_FALSE(transport->lastPath);

    withMonitor = false;
    // The stop is needed because a start on a running transport does nothing, and the missing
    // monitor would never be met.
    transport->stop();
    transport->start();
    EXPECT_EQ(transport->pathMonitor, nullptr);
    EXPECT_TRUE(transport->started);
    EXPECT_EQ(browsersRunning(false), 2u);
}

TEST_F(WiFiTransportTest, ReevaluateWhileBluetoothIsActiveChangesNothing) {
    transport->start();
    addTrusted(1, routeToMac());
    transport->setBluetoothActive(true);
    // Copies taken before the call show that reevaluate adds neither a Bluetooth call nor a log
    // entry. The device is trusted and has a route, so active Bluetooth is what holds the connect
    // back.
    const auto calls = bluetooth->calls;
    const auto logged = log;
    transport->reevaluate();
    EXPECT_EQ(bluetooth->calls, calls);
    EXPECT_EQ(log, logged);
    EXPECT_FALSE(transport->link);
}

// Engaged is weaker than active: it ends peer-to-peer browsing but leaves the connect itself
// allowed.
TEST_F(WiFiTransportTest, WhileBluetoothIsEngagedAQualifyingDeviceStillConnects) {
    transport->start();
    executor.advance(2);
    ASSERT_EQ(browsersRunning(true), 2u) << "the start's window is open";
    auto d = addTrusted(1, routeToMac());
    bluetooth->engaged = true;
    transport->reevaluate();
    EXPECT_EQ(browsersRunning(true), 0u) << "engaged Bluetooth stops peer-to-peer browsing";
    ASSERT_TRUE(transport->link);
    EXPECT_EQ(transport->current->key, d.key);
    EXPECT_EQ(log.back(), "state handshaking");
    // Connecting takes one number from the generation counter, and a session that begins on the
    // link takes the next, as the session test below checks.
    EXPECT_EQ(transport->generation, WiFiTransport::firstGeneration + 1);
    EXPECT_TRUE(bluetooth->wifiConnecting);
    EXPECT_EQ(identityServices, std::vector<std::string>{"com.quillcast.mac.wifi.production"});
    EXPECT_EQ(bluetooth->offQueueCalls(), 0u);
    // Zero off-queue calls would also hold if Bluetooth had never been called, so the hops have to
    // be above zero as well.
    EXPECT_GT(bluetooth->hops, 0);
}

// A plain TEST, since each case needs a harness of its own and builds it inside the loop.
TEST(WiFiTransportWalk, SkipsFutureRetriesRefusalsAndRoutelessDevicesInKeyOrder) {
    struct Case {
        const char* name;
        int skipFirst;          // 0 none, 1 future retry, 2 retry passed, 3 no route, 4 mayConnect false, 5
                                // untrusted, 6 admission refused, 7 busy and not connected over Bluetooth
        std::uint8_t expected;  // the fill of the device connected; 0 none
    };
    // Device 9 qualifies in every case, so the result tells whether device 1 was passed over. With
    // "future retry" the walk skips 1 and connects 9; with "nothing skips" both qualify and 1 wins
    // by key order.
    const Case cases[] = {
        {"nothing skips", 0, 1},     {"future retry", 1, 9},        {"retry passed", 2, 1},
        {"no route", 3, 9},          {"coordinator refuses", 4, 9}, {"not trusted", 5, 9},
        {"admission refused", 6, 9}, {"busy elsewhere", 7, 9},
    };
    for (const Case& c : cases) {
        WiFiHarness fresh;  // one transport per case
        auto& t = fresh.transport;
        t->start();
        auto first = fresh.addTrusted(1, c.skipFirst == 7 ? fresh.routeToMac(true) : fresh.routeToMac());
        fresh.addTrusted(9, fresh.routeToMac());
        if (c.skipFirst == 1) t->retryAfter[first.key] = fresh.executor.now() + 0.5;
        // A retry time equal to the present counts as passed, so device 1 is connected. The case
        // above, half a second ahead, is still skipped.
        if (c.skipFirst == 2) t->retryAfter[first.key] = fresh.executor.now();
        if (c.skipFirst == 3) {
            auto routeless = fresh.device(1, std::nullopt);
            // Replaces the entry under device 1's key. Were the entry with a route still there,
            // device 1 would be connected and the case would fail.
            t->devices.insert_or_assign(routeless.key, routeless);
        }
        if (c.skipFirst == 4) t->mayConnect = [&](const BluetoothTrustKey& k) { return k != first.key; };
        if (c.skipFirst == 5) fresh.bluetooth->trusted.erase(first.key);
        if (c.skipFirst == 6) fresh.bluetooth->refusedRoutes.insert(first.key);
        t->reevaluate();
        ASSERT_TRUE(t->current) << c.name;
        EXPECT_EQ(t->current->key.peerID.at(0), c.expected) << c.name;
    }
}

TEST_F(WiFiTransportTest, NoRouteOrNoAutomaticPermissionMeansNoAutomaticConnect) {
    transport->start();
    auto d = device(1, std::nullopt);
    transport->devices.insert_or_assign(d.key, d);
    bluetooth->trust(d.key);
    transport->reevaluate();
    EXPECT_FALSE(transport->link);
    // The first device was trusted but had no route. This one has both, so the refused automatic
    // permission alone must stop the connect.
    addTrusted(2, routeToMac());
    transport->mayStartAutomatic = [] { return false; };
    transport->reevaluate();
    EXPECT_FALSE(transport->link);
}

TEST_F(WiFiTransportTest, BluetoothBecomingInactiveOpensNoWindowBeforeEightSeconds) {
    transport->start();
    transport->setBluetoothActive(true);
    EXPECT_EQ(browsersRunning(false), 0u);
    const auto logged = log;
    transport->setBluetoothActive(true);
    EXPECT_EQ(log, logged) << "the held value does nothing";

    peerStarts.clear();
    const double at = executor.now();
    transport->setBluetoothActive(false);
    EXPECT_EQ(browsersRunning(false), 2u);
    // The wait after Bluetooth is 8 seconds, not the 1.8 of a start. The two advances below test
    // its edge: closed after 7.999, open at 8, with one window left in the budget.
    EXPECT_EQ(peerStarts, std::vector<double>{at + 8});
    executor.advance(7.999);
    EXPECT_EQ(browsersRunning(true), 0u);
    executor.advance(0.001);
    EXPECT_EQ(browsersRunning(true), 2u);
    EXPECT_EQ(transport->remainingPeerWindows, 1);
}

TEST_F(WiFiTransportTest, StopCancelsBrowsersThenPublishesAnEmptyListThenReportsDisconnected) {
    transport->start();
    addTrusted(1, routeToMac());
    // Drops the entries of the start and the added device, so the comparison holds just what stop
    // does, in order.
    log.clear();
    transport->stop();
    EXPECT_EQ(log,
              (std::vector<std::string>{"browser.cancel _quillcast._udp", "browser.cancel _quillcastlab._udp",
                                        "devices 0", "devices 0", "state disconnected"}));
    EXPECT_TRUE(transport->devices.empty());
    EXPECT_TRUE(bluetooth->routeUpdates.back().empty());
    EXPECT_TRUE(monitors.at(0)->isCancelled());
    EXPECT_FALSE(transport->started);
}

TEST_F(WiFiTransportTest, ASessionKeepsOnlyTheConnectedIPadListedAndItsEndRemovesItToo) {
    transport->start();
    auto a = addTrusted(1, routeToMac());
    auto b = addTrusted(2, routeToMac());
    transport->reevaluate();
    ASSERT_EQ(transport->current->key, a.key);
    transport->matchBLE = [](const BluetoothTrustKey&) {
        return std::optional<BluetoothDiscoveryKey>(BluetoothDiscoveryKey{});
    };
    // Begins the session directly, without a handshake or a Hello, so the transport's own
    // bookkeeping is tested alone.
    transport->sessionBegan(a.key);
    EXPECT_EQ(transport->session, WiFiTransport::firstGeneration + 2);
    // Device b leaves the list as soon as the session with a begins, and browsing stops with it.
    ASSERT_EQ(published.back().size(), 1u);
    EXPECT_EQ(published.back()[0].key, a.key);
    EXPECT_EQ(transport->retiredInstance.at(a.key), "inst1");
    ASSERT_EQ(bluetooth->droppedSeen.size(), 1u);
    EXPECT_TRUE(bluetooth->droppedSeen[0].second);
    EXPECT_EQ(browsersRunning(false), 0u);

    // Nothing runs the executor between the cancel and the checks, so the whole clean-up has to be
    // done when cancel returns.
    transport->link->cancel();  // the link ends
    EXPECT_FALSE(transport->inputSession);
    EXPECT_TRUE(published.back().empty());
    EXPECT_FALSE(transport->session);
    EXPECT_FALSE(transport->connectedKey);
    EXPECT_FALSE(transport->link);
    EXPECT_FALSE(bluetooth->wifiConnecting);
    EXPECT_EQ(browsersRunning(false), 2u) << "browsing starts again";
    (void)b;
}

TEST_F(WiFiTransportTest, ActiveAreaGoesOutOnlyDuringASessionAndNotWhenItCannotBeEncoded) {
    WiFiPeer peer(WiFiFixtures::identity(0x20), WiFiFixtures::seededStore(2));
    executor.runUntilIdle();
    transport->start();
    listPeer(peer);
    ActiveAreaOverlay overlay{{0, 0, 1, 1}, {0, 0, 0.5, 0.5}, true, false, "Mac", "macOS"};

    // Holds back the peer's automatic Hello. The link can then be usable while no session exists,
    // which is the state the second send needs.
    peer.options().greet = false;

    transport->sendActiveArea(overlay);  // nothing connected
    transport->reevaluate();
    ASSERT_TRUE(transport->link);
    // Waits at most 300 steps of 0.01, 3 seconds of virtual time, and stops at the first step with
    // a usable link.
    for (int i = 0; i < 300 && !(transport->link && transport->link->isUsable()); ++i) executor.advance(0.01);
    ASSERT_TRUE(transport->link && transport->link->isUsable());
    transport->sendActiveArea(overlay);  // handshaken, but no session yet
    executor.advance(0.2);
    auto activeAreaFrames = [&] {
        std::size_t n = 0;
        for (const auto& f : peer.frames) n += f.type == static_cast<std::uint8_t>(FrameType::activeArea);
        return n;
    };
    EXPECT_EQ(activeAreaFrames(), 0u);

    peer.send(static_cast<std::uint8_t>(FrameType::hello), WiFiPeer::defaultHello().encode(),
              WirelessLink::Lane::reliable);
    executor.advance(0.1);
    ASSERT_TRUE(transport->session);
    ActiveAreaOverlay broken = overlay;
    // JSON has no way to write NaN, so this overlay cannot be encoded.
    broken.iPadRegion.width = std::numeric_limits<double>::quiet_NaN();
    transport->sendActiveArea(broken);
    // The good overlay follows the broken one, so a single frame shows both that the broken one
    // was dropped and that it did not block the next.
    transport->sendActiveArea(overlay);
    executor.advance(0.2);
    ASSERT_EQ(activeAreaFrames(), 1u);
    for (const auto& f : peer.frames)
        if (f.type == static_cast<std::uint8_t>(FrameType::activeArea)) {
            EXPECT_EQ(f.lane, WirelessLink::Lane::reliable);
            EXPECT_EQ(f.body, platform::encodeJSON(overlay));
        }
    // The peer is a local and is destroyed before the fixture's transport, so the transport is
    // stopped while the peer still exists.
    transport->stop();
}

// --- Teardown: a callback releasing the transport

TEST_F(WiFiTransportTest, ACallbackReleasingTheTransportDuringStopIsSound) {
    transport->start();
    addTrusted(1, routeToMac());
    transport->reevaluate();
    ASSERT_TRUE(transport->link);
    std::weak_ptr<WiFiTransport> weak = transport;
    // Resetting a pointer that is already empty does nothing, so this callback may run more than
    // once during the stop.
    transport->onDevices = [this](const std::vector<WiFiDevice>&) { transport.reset(); };
    transport->onState = [](const ConnectionState&) {};
    transport->stop();  // through the shared pointer copy the call holds
    executor.runUntilIdle();
    // Expires only if neither the link nor any work left on the executor still holds the
    // transport.
    EXPECT_TRUE(weak.expired());
}

TEST_F(WiFiTransportTest, AStateCallbackReleasingTheTransportWhileConnectingIsSound) {
    transport->start();
    addTrusted(1, routeToMac());
    std::weak_ptr<WiFiTransport> weak = transport;
    transport->onState = [this](const ConnectionState&) { transport.reset(); };
    // This second owner keeps the transport alive until reevaluate has returned, although the
    // callback drops the fixture's pointer in the middle of it.
    auto keep = transport;
    keep->reevaluate();
    keep.reset();
    // Ten seconds carry the clock past the start's window at 1.8, so a timer that fires after the
    // release is covered too.
    executor.advance(10);
    EXPECT_TRUE(weak.expired());
}

TEST_F(WiFiTransportTest, APathReportAfterTheTransportIsGoneDoesNothing) {
    transport->start();
    auto monitor = monitors.at(0);
    monitor->report(path("wlan0"));
    // The report is still waiting on the executor at this point, so it is delivered after its
    // transport has gone.
    transport.reset();
    executor.runUntilIdle();
    EXPECT_TRUE(monitor->isCancelled()) << "the transport's end cancels its monitor";
}

}  // namespace
}  // namespace quillcast
