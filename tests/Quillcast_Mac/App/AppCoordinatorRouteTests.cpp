// The coordinator's transport reports and input route, in virtual time on the manual executor, with
// recording transports, a recording injector and the captured log.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothMainHandoff.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Log/Logger.hpp"
#include "shared/IPadModelDB.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDependencies.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeTransport.hpp"
#include "tests/support/ProximityRecorder.hpp"
#include "tests/support/TransportModelPrinters.hpp"

namespace quillcast {
namespace {

using testing::FakeBluetoothTransport;
using testing::FakeTransport;
using testing::ProximityRecorder;
using Call = FakeTransport::Call;
using Kind = ConnectionState::Kind;

// One 1920 x 1080 main display, and the coordinator told the screens changed.
void showOneDisplay(platform::SimulatedDisplays& displays, AppCoordinator& coordinator) {
    platform::SimulatedDisplays::Display display;
    display.id = 1;
    display.bounds = platform::CGRect{0, 0, 1920, 1080};
    displays.configure({display}, 1);
    // Called after configure, so that the coordinator reads the new set of displays and not the
    // one before it.
    coordinator.refreshDisplays();
}

// The default size, 1180 x 820, is the one the device-info test later expects to find kept and
// stored. Only the model and the size are set; the battery level and the system version stay as
// ConnectedDevice initialises them until a device info report fills them.
ConnectedDevice device(std::string model, double width = 1180, double height = 820) {
    ConnectedDevice d;
    d.modelIdentifier = std::move(model);
    d.ipadSize = platform::CGSize{width, height};
    return d;
}

// The collaborators of a coordinator under test, on the executor's clock; access as `access` answers.
AppCoordinator::Dependencies coordinatorDependencies(platform::ManualExecutor& executor,
                                                     std::shared_ptr<platform::UserDefaults> defaults,
                                                     std::shared_ptr<Transport> usb,
                                                     std::shared_ptr<BluetoothTransportPort> bluetooth,
                                                     std::shared_ptr<platform::NotificationCenter> center,
                                                     std::function<bool()> access) {
    // The shared helper fills in everything first, and the lines below replace only what a test
    // wants to hold on to. The call is qualified because the helper has the same name as this
    // function.
    auto d = testing::coordinatorDependencies(executor, std::move(usb), std::move(bluetooth));
    d.defaults = std::move(defaults);
    d.postAccessCheck = std::move(access);
    d.notificationCenter = std::move(center);
    d.displays = std::make_shared<platform::SimulatedDisplays>();  // none until a test shows one
    return d;
}

// Every coordinator a test makes shares this one executor, defaults store and set of recording
// fakes, so a second coordinator sees what the first one stored. A coordinator held in a test's
// local variable is released before these members are, which matters because its dependencies
// include a callback that captures the fixture.
struct RouteFixture : ::testing::Test {
    platform::ManualExecutor executor;
    platform::LogCapture capture;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    std::shared_ptr<FakeTransport> usb = FakeTransport::make(TransportKind::usb);
    std::shared_ptr<FakeBluetoothTransport> bluetooth = FakeBluetoothTransport::make();
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<ProximityRecorder> injector = std::make_shared<ProximityRecorder>();
    std::shared_ptr<platform::SimulatedDisplays> displays = std::make_shared<platform::SimulatedDisplays>();
    // Read through a lambda at each check and not copied into the dependencies, so a test can
    // withdraw access while a coordinator is already running.
    bool access = true;

    AppCoordinator::Dependencies dependencies() {
        auto d =
            coordinatorDependencies(executor, defaults, usb, bluetooth, center, [this] { return access; });
        // Replaces the private display set made by the helper. A test can then add a display
        // through the fixture after the coordinator exists.
        d.displays = displays;
        return d;
    }
    std::shared_ptr<AppCoordinator> make(AppCoordinator::Dependencies d) {
        // Set here and not in dependencies(), so that a test which edits the dependencies before
        // calling make() still gets the recorder whose calls it checks.
        d.injector = injector;
        return AppCoordinator::make(std::move(d));
    }
    std::shared_ptr<AppCoordinator> make() { return make(dependencies()); }

    std::vector<std::string> transportLines(std::string_view prefix) const {
        // Keeps the order of the log, so back() on the result is the newest matching line, and an
        // exact comparison of the vector also proves that no further line was written.
        std::vector<std::string> out;
        for (const auto& line : capture.lines())
            if (line.category == "transport" && line.message.starts_with(prefix)) out.push_back(line.message);
        return out;
    }
    std::string routeLine(std::string_view kind) {
        // The uptime is read when this is called, not when the route changed. The expected line
        // therefore matches only if no virtual time has passed since the change; call it before
        // the next advance.
        return "input_route=" + std::string(kind) +
               " uptime_ns=" + std::to_string(executor.clock().uptimeNanoseconds());
    }
};

// Wi-Fi gets the route first, then USB connects two seconds later while Wi-Fi is still connected.
// The test follows what the takeover must do: log the new route, suspend the lower-ranked
// transports, clear the pencil resolver and renew the access grant.
TEST_F(RouteFixture, USBTakesTheRouteFromWiFiAndSuspendsWhatRanksBelow) {
    auto coordinator = make();
    auto& wifiState = coordinator->wifi()->onState;
    wifiState(ConnectionState::connected("iPad"));
    EXPECT_EQ(coordinator->activeTransportKind.get(), TransportKind::wifi);
    EXPECT_EQ(transportLines("input_route"), std::vector<std::string>{routeLine("wifi")});
    EXPECT_TRUE(coordinator->hasWirelessSummaryTimer());

    // Moves the clock so that the two route lines carry different uptimes, and a grant made before
    // this point would end two seconds too early for the last check.
    executor.advance(2);
    // Planted values that only a reset can remove. Without them the three resolver checks at the
    // end would pass even if the route change left the resolver alone.
    coordinator->pencilResolver.lastApp = "com.example.paint";
    coordinator->pencilResolver.lastScenario = "canvas";
    coordinator->pencilResolver.second.insert(PencilGesture::squeeze);
    // Drops the calls made at start-up and while Wi-Fi took the route, so that only the effect of
    // the USB connection is judged.
    usb->calls.clear();
    bluetooth->calls.clear();
    usb->fireState(ConnectionState::connected("iPad Pro"));
    EXPECT_EQ(coordinator->activeTransportKind.get(), TransportKind::usb);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::connected("iPad Pro"));
    EXPECT_EQ(transportLines("input_route").back(), routeLine("usb"));
    // Suspending Wi-Fi tears its link down, and its disconnected report routes once more with the same
    // outcome: Bluetooth is only ever suspended, USB only resumed and sent the active area.
    ASSERT_FALSE(bluetooth->calls.empty());
    for (const std::string& call : bluetooth->calls) EXPECT_EQ(call, "bluetooth.suspend");
    // Each routing pass gives USB one resume and one active area. Comparing the two counts, with
    // at least one resume, holds for one pass or two and does not fix how often the route is
    // computed.
    EXPECT_EQ(std::count(usb->calls.begin(), usb->calls.end(), Call::resume),
              std::count(usb->calls.begin(), usb->calls.end(), Call::sendActiveArea));
    EXPECT_GE(std::count(usb->calls.begin(), usb->calls.end(), Call::resume), 1);
    for (Call call : usb->calls) EXPECT_TRUE(call == Call::resume || call == Call::sendActiveArea);
    EXPECT_TRUE(coordinator->wifi()->suspended);
    EXPECT_FALSE(coordinator->wifi()->bluetoothActive);
    EXPECT_EQ(coordinator->pencilResolver.lastApp, std::nullopt);
    EXPECT_EQ(coordinator->pencilResolver.lastScenario, std::nullopt);
    EXPECT_TRUE(coordinator->pencilResolver.second.empty());
    EXPECT_EQ(coordinator->cursorAccess().validUntil, executor.now() + CursorAccessMonitor::grantDuration)
        << "the route change dropped the grant; the new summary asked for it again";
}

// State is planted in the coordinator and its pipeline while Wi-Fi is routed, and the disconnect
// must clear all of it. The order matters inside the coordinator: the final summary has to be
// written before the metrics are reset, or the line would read rx=0.
TEST_F(RouteFixture, LeavingWiFiGoesIdleWithAFinalSummaryAndForgetsTheInputState) {
    auto coordinator = make();
    coordinator->wifi()->onState(ConnectionState::connected("iPad"));
    // Saved because the test wants exactly one step up on leaving, whatever number the start-up
    // and the connection have reached.
    const auto generation = coordinator->drawClutchStatusGeneration;
    coordinator->isDrawClutchPressed = true;
    auto& pipeline = *coordinator->input();
    // This 3 comes back as rx=3 in the summary line below, while the posted count was left alone
    // and reads post=0.
    pipeline.metrics.received.count = 3;  // samples were seen
    pipeline.pendingMove = InputPipeline::PendingMove{};
    pipeline.blocksRetiredFingerScroll = true;

    // One second is well short of the five after which an interval summary is written, so the
    // single line expected below can only come from the disconnect.
    executor.advance(1);
    coordinator->wifi()->onState(ConnectionState::disconnected());
    EXPECT_EQ(coordinator->activeTransportKind.get(), std::nullopt);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::disconnected());
    EXPECT_EQ(
        transportLines("wireless_input"),
        std::vector<std::string>{"wireless_input route=wifi family=na reason=disconnect unit=ms rtt=na "
                                 "rtt_count=0 ip_gap=na ip_gt30=0 ip_count=0 ip_to_rx=na rx_gap=0.00 "
                                 "post_gap=0.00 gt30_count=0 rx_gt30_count=0 rx=3 post=0 source_breaks=0"});
    EXPECT_EQ(transportLines("input_route").back(), routeLine("idle"));
    EXPECT_EQ(coordinator->drawClutchStatusGeneration, generation + 1);
    EXPECT_FALSE(coordinator->isDrawClutchPressed.get());
    EXPECT_EQ(pipeline.pendingMove.has_value(), false);
    EXPECT_FALSE(pipeline.blocksRetiredFingerScroll);
    // Compared with a default-constructed value, so a field later added to the metrics is covered
    // as well, provided the comparison includes it.
    EXPECT_EQ(pipeline.metrics, WirelessInputMetrics{});
    EXPECT_FALSE(coordinator->hasWirelessSummaryTimer());
    EXPECT_EQ(pipeline.grantUntil, 0);
}

// The concrete USB transport: a refused dial waits in back-off until the wireless route goes idle.
struct RouteWithUSBTransport : testing::USBTransportTest {
    std::shared_ptr<FakeBluetoothTransport> bluetooth = FakeBluetoothTransport::make();

    std::shared_ptr<AppCoordinator> make() {
        return AppCoordinator::make(
            coordinatorDependencies(executor, defaults, transport, bluetooth, center, [] { return true; }));
    }
};

TEST_F(RouteWithUSBTransport, AWirelessRouteGoingIdleDialsTheCableAtOnce) {
    // The device is listed and the refusal chosen before the executor runs, because the first dial
    // happens during that run and has to fail.
    hub->list(7);
    channels->outcome = testing::FakeUSBChannelFactory::Outcome::refuse;
    auto coordinator = make();
    executor.runUntilIdle();
    ASSERT_TRUE(transport->connectRetryTimer) << "the first dial failed and waits";
    // Changed before the route goes idle, so that the dial under test is not refused like the
    // first one.
    channels->outcome = testing::FakeUSBChannelFactory::Outcome::silent;
    coordinator->wifi()->onState(ConnectionState::connected("iPad"));
    // Counted after Wi-Fi has connected, so a dial made up to that point is not mistaken for the
    // one that going idle must cause.
    const auto dials = channels->channels.size();
    coordinator->wifi()->onState(ConnectionState::disconnected());
    // The executor has not been run or advanced since the disconnect, so the new channel must have
    // been opened within the state report itself and not by the retry timer.
    EXPECT_EQ(channels->channels.size(), dials + 1) << "dialled without waiting for the back-off";
}

TEST_F(RouteWithUSBTransport, AHandshakeFailureDuringAUSBAttemptPublishesTheIssueAndPausesTheCable) {
    hub->list(7);
    channels->outcome = testing::FakeUSBChannelFactory::Outcome::silent;
    auto coordinator = make();
    executor.runUntilIdle();
    // The USB attempt in progress is what gives the error its consequences. The next test sends
    // the same report without one, and then no issue is published and the cable is not paused.
    coordinator->manualAttempt = ManualAttempt{platform::UUID(), {}, "iPad", TransportKind::usb};
    transport->onState(ConnectionState::error("Handshake failed"));
    EXPECT_EQ(coordinator->connectionIssue.get(), (ConnectionIssue{TransportKind::usb, "Handshake failed"}));
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    // The pause is checked in two places: the flag on the transport, and the record that the
    // fixture looks up.
    EXPECT_TRUE(transport->userDisconnected);
    EXPECT_TRUE(hasPausedCableRecord());
}

TEST_F(RouteWithUSBTransport, AHandshakeFailureWithoutAnAttemptChangesOnlyTheUSBState) {
    hub->list(7);
    channels->outcome = testing::FakeUSBChannelFactory::Outcome::silent;
    auto coordinator = make();
    executor.runUntilIdle();
    transport->onState(ConnectionState::error("Handshake failed"));
    EXPECT_EQ(coordinator->connectionIssue.get(), std::nullopt);
    EXPECT_FALSE(transport->userDisconnected);
    // The error is still kept per transport, which is how the idle state can show it later; what
    // is left out is the issue and the pause.
    EXPECT_EQ(coordinator->transportStates.at(TransportKind::usb),
              ConnectionState::error("Handshake failed"));
}

// Bluetooth is in the middle of a manual attempt and also deferred in favour of USB when the cable
// connects. The attempt must end without an issue, since being overtaken is not a failure, and the
// deferral must end with its own log line.
TEST_F(RouteFixture, USBOvertakesABluetoothManualAttemptAndEndsTheDeferral) {
    auto coordinator = make();
    coordinator->manualAttempt = ManualAttempt{platform::UUID(), {}, "iPad", TransportKind::bluetooth};
    coordinator->bluetoothDeferredForUSB = true;
    // An arbitrary number that has to reappear in the log line as generation=4, which shows that
    // the line reports the deferral that was ended.
    coordinator->usbDeferral.generation = 4;
    bluetooth->fireState(ConnectionState::handshaking());
    usb->fireState(ConnectionState::connected("iPad"));
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    EXPECT_EQ(coordinator->connectionIssue.get(), std::nullopt);
    EXPECT_EQ(coordinator->activeTransportKind.get(), TransportKind::usb);
    EXPECT_EQ(transportLines("ble_deferral_exit"),
              std::vector<std::string>{"ble_deferral_exit generation=4 reason=usb_hello"});
    EXPECT_FALSE(coordinator->bluetoothDeferredForUSB.get());
    // A single false: the transport is told once that the deferral is over, although the
    // coordinator's own flag was set by hand and no true was ever sent.
    EXPECT_EQ(bluetooth->deferrals, std::vector<bool>{false});
}

TEST_F(RouteFixture, TheIdleStateFollowsItsRulesInOrder) {
    struct Case {
        const char* name;
        ConnectionState usb, wifi, bluetooth;
        ConnectionState expected;
    };
    const auto off = ConnectionState::disconnected();
    // With no transport connected, handshaking wins over discovering, discovering over an error,
    // and an error over disconnected. Errors are taken in the order USB, Wi-Fi, Bluetooth,
    // skipping empty texts: in the last case USB has an empty one, so "Wi-Fi off" is shown and
    // "Radio off" is not.
    const Case cases[] = {
        {"Bluetooth discovering", off, off, ConnectionState::discovering(), ConnectionState::discovering()},
        {"an empty error counts as nothing", off, ConnectionState::error(""), off, off},
        {"handshaking beats discovering", ConnectionState::discovering(), off, ConnectionState::handshaking(),
         ConnectionState::handshaking()},
        {"discovering beats an error", ConnectionState::error("Cable"), ConnectionState::discovering(), off,
         ConnectionState::discovering()},
        {"the first error with a text", ConnectionState::error(""), ConnectionState::error("Wi-Fi off"),
         ConnectionState::error("Radio off"), ConnectionState::error("Wi-Fi off")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new coordinator for each case, and each case reports all three transports, so no state
        // from the case before can decide the result.
        auto coordinator = make();
        usb->fireState(c.usb);
        coordinator->wifi()->onState(c.wifi);
        bluetooth->fireState(c.bluetooth);
        EXPECT_EQ(coordinator->state.get(), c.expected);
        EXPECT_EQ(coordinator->activeTransportKind.get(), std::nullopt);
        // Computing the state afresh must agree with what was published; a difference would mean
        // that a report changed the inputs without publishing the outcome.
        EXPECT_EQ(coordinator->idleConnectionState(), c.expected);
    }
}

TEST_F(RouteFixture, TheSameErrorTwiceDoesNothingTheSecondTime) {
    auto coordinator = make();
    showOneDisplay(*displays, *coordinator);
    coordinator->wifi()->onState(ConnectionState::error("No route"));
    // The subscription skips the current value, so the counter starts at zero and rises only for
    // something published after this point.
    int published = 0;
    auto watch = coordinator->state.subscribe([&](const ConnectionState&) { ++published; },
                                              platform::CurrentValue::skip);
    usb->calls.clear();
    // The baseline is taken after the first error, which may itself have caused a reevaluation.
    // The Bluetooth report at the end then raises the count by one, which shows that the counter
    // does move when a state really changes.
    const auto reevaluations = coordinator->wifi()->reevaluateCount;
    coordinator->wifi()->onState(ConnectionState::error("No route"));
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(usb->calls.empty()) << "no route computation resumes anything";
    EXPECT_EQ(coordinator->wifi()->reevaluateCount, reevaluations);
    bluetooth->fireState(ConnectionState::discovering());
    EXPECT_EQ(coordinator->wifi()->reevaluateCount, reevaluations + 1)
        << "Bluetooth changes reevaluate Wi-Fi";
}

TEST_F(RouteFixture, DeviceInfoNamesTheDeviceAndStoresOnlyAKnownTabletOnce) {
    auto coordinator = make();
    usb->fireState(ConnectionState::connected("iPad"));
    usb->fireDeviceConnected(device("iPad99,9"));
    DeviceInfo info;
    info.modelIdentifier = "iPad99,9";
    // One half has an exact binary form, so the equality check on the float below needs no
    // tolerance.
    info.batteryLevel = 0.5f;
    // The model is not in the table, so the name stays the one from the connection, "iPad". The
    // battery level is taken over all the same, and nothing is stored for the mapping.
    usb->fireDeviceInfo(info);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::connected("iPad"));
    EXPECT_EQ(coordinator->connectedDevice.get()->batteryLevel, 0.5f);
    EXPECT_EQ(coordinator->connectedDevice.get()->osVersion, "");
    EXPECT_FALSE(defaults->contains(AppCoordinator::mappingTabletKey)) << "a model the table does not list";

    info.modelIdentifier = "iPad13,4";
    info.osVersion = "18.1";
    usb->fireDeviceInfo(info);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::connected(IPadModelDB::entry("iPad13,4").name));
    // Guards the line above: if the table's name were just "iPad", that check would pass without
    // the name having been replaced.
    EXPECT_NE(IPadModelDB::entry("iPad13,4").name, "iPad");
    // The size came with the device-connected report. The info report changes the model and the
    // version but must not wipe the size, because the stored tablet is built from both.
    EXPECT_EQ(coordinator->connectedDevice.get()->ipadSize, (platform::CGSize{1180, 820})) << "kept";
    const auto stored = defaults->data(AppCoordinator::mappingTabletKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(platform::decodeJSON<MappingTablet>(*stored), MappingTablet::forModel("iPad13,4", 1180, 820));

    // The same model and size again, over a new connection: nothing is written.
    defaults->remove(AppCoordinator::mappingTabletKey);
    usb->fireState(ConnectionState::disconnected());
    // The device goes away with its connection; the remembered tablet does not, or the
    // reconnection below would store it again.
    EXPECT_EQ(coordinator->connectedDevice.get(), std::nullopt);
    usb->fireState(ConnectionState::connected("iPad"));
    usb->fireDeviceConnected(device("iPad13,4"));
    usb->fireDeviceInfo(info);
    EXPECT_EQ(coordinator->connectedDevice.get()->modelIdentifier, "iPad13,4");
    EXPECT_FALSE(defaults->contains(AppCoordinator::mappingTabletKey));
}

TEST_F(RouteFixture, ATabletThatCannotBeEncodedRemovesTheStoredKey) {
    // Something has to be under the key beforehand, otherwise its absence at the end would say
    // nothing about removal.
    defaults->set(std::string(AppCoordinator::mappingTabletKey), platform::PropertyList(Bytes{'{', '}'}));
    auto coordinator = make();
    usb->fireState(ConnectionState::connected("iPad"));
    // The largest double is about 1.8e308, and dividing it by 1e-300 overflows to infinity, which
    // JSON numbers cannot express. The encoding fails, and the old entry must go so that it does
    // not stand for a tablet that is no longer the current one.
    usb->fireDeviceConnected(
        device("iPad13,4", std::numeric_limits<double>::max(), 1e-300));  // infinite aspect
    EXPECT_FALSE(defaults->contains(AppCoordinator::mappingTabletKey));
}

// Of the reports below, the handshake posts nothing, the first connection posts "enter", and the
// new name leaves proximity true and posts nothing. With the lock reason present the first update
// posts "exit" and the second finds the value unchanged, so two calls remain.
TEST_F(RouteFixture, ProximityIsPostedOnlyWhenItsPublishedValueChanges) {
    auto coordinator = make();
    showOneDisplay(*displays, *coordinator);
    usb->fireState(ConnectionState::handshaking());
    usb->fireState(ConnectionState::connected("iPad"));
    usb->fireState(ConnectionState::connected("iPad Air"));
    coordinator->inactiveReasons.insert(AppCoordinator::SessionInterruption::lock);
    // The reason was inserted directly into the set, so proximity has to be recomputed by an
    // explicit call.
    coordinator->updateTabletProximity();
    coordinator->updateTabletProximity();
    EXPECT_EQ(injector->calls, (std::vector<std::string>{"enter", "exit"}));
    EXPECT_FALSE(coordinator->input()->publishedProximity);
}

// The summary timer ticks every half second and writes on each tenth tick. After 4.5 seconds there
// have been nine ticks and no line; the next half second brings the tenth.
TEST_F(RouteFixture, TheSummaryLogsOnItsTenthTickAndNotForUSB) {
    auto coordinator = make();
    bluetooth->fireState(ConnectionState::connected("iPad"));
    coordinator->input()->metrics.posted.count = 2;
    executor.advance(4.5);
    EXPECT_TRUE(transportLines("wireless_input").empty());
    executor.advance(0.5);
    EXPECT_EQ(
        transportLines("wireless_input"),
        std::vector<std::string>{"wireless_input route=bluetooth family=na reason=interval unit=ms rtt=na "
                                 "rtt_count=0 ip_gap=na ip_gt30=0 ip_count=0 ip_to_rx=na rx_gap=0.00 "
                                 "post_gap=0.00 gt30_count=0 rx_gt30_count=0 rx=0 post=2 source_breaks=0"});
    EXPECT_TRUE(coordinator->wifi()->bluetoothActive);

    usb->fireState(ConnectionState::connected("iPad"));  // leaves Bluetooth: nothing seen since the last line
    capture.clear();
    // Made non-zero again so that the silence over the next 20 seconds, which is 40 ticks, is due
    // to the USB route and not to empty metrics.
    coordinator->input()->metrics.posted.count = 2;
    executor.advance(20);
    EXPECT_TRUE(transportLines("wireless_input").empty());
    // The timer goes on running while USB is routed; only the line is withheld. Code that takes a
    // running timer for a wireless route would be wrong.
    EXPECT_TRUE(coordinator->hasWirelessSummaryTimer());
}

TEST_F(RouteFixture, RoundTripsCountOnlyForTheRoutedKindWhileThePencilMoves) {
    auto coordinator = make();
    coordinator->wifi()->onState(ConnectionState::connected("iPad"));
    auto& metrics = coordinator->input()->metrics;
    // A round trip counts only if the pencil was active very recently. 0.05 seconds ago is recent
    // enough and 0.2 is not, so the limit lies between the two.
    metrics.lastActive = executor.now() - 0.05;
    coordinator->wifi()->onRTT(12.5);
    bluetooth->onRTT(40);  // not the route
    metrics.lastActive = executor.now() - 0.2;
    coordinator->wifi()->onRTT(99);  // the pencil rests
    // Of the three values only 12.5 is counted: 40 came from a transport without the route, and 99
    // while the pencil rested.
    EXPECT_EQ(metrics.rttCount, 1u);
    EXPECT_EQ(metrics.rttTotal, 12.5);
}

TEST_F(RouteFixture, OnTheMainThreadRoadEventsPassAnExpiredGrantWhileNoDisplayIsKnown) {
    auto d = dependencies();
    d.startsSystemServices = false;
    auto coordinator = make(std::move(d));
    usb->fireState(ConnectionState::connected("iPad"));
    // One second past the end of the grant, and with access withdrawn on the next line a renewed
    // check can only be refused.
    executor.advance(CursorAccessMonitor::grantDuration + 1);
    access = false;
    usb->fireEvent(PencilEvent{});
    bluetooth->fireEvent(PencilEvent{});  // not the route
    // One event handled: the USB one. It passed despite the expired grant because no display is
    // known, and for the same reason it led to no proximity and no call on the injector.
    EXPECT_EQ(coordinator->input()->handleCount, 1u);
    EXPECT_FALSE(coordinator->input()->publishedProximity);
    EXPECT_TRUE(injector->calls.empty());

    // The display is the only thing that changes between the two USB events, so it alone accounts
    // for the different outcome.
    showOneDisplay(*displays, *coordinator);
    usb->fireEvent(PencilEvent{});  // a display is known: the refused grant stops input
    EXPECT_EQ(coordinator->input()->handleCount, 1u);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::error("Cursor control permission required"));
}

// Covers a stop that happens inside a route change. Bluetooth connects, the route change drops the
// grant, the callback below turns access off at that moment, and starting the summary then asks
// again and is refused. The outer routing must notice that the route is already gone.
TEST_F(RouteFixture, AMonitorThatRefusesInsideRoutingLeavesTheMailboxDisabled) {
    bluetooth->mailbox = std::make_shared<BluetoothMainHandoff>(true);
    auto coordinator = make();
    // The route change drops the grant; with the check now refusing, starting the summary stops input.
    coordinator->cursorAccess().pending =
        coordinator->cursorAccess().generation;  // the gate lets the route through
    coordinator->cursorAccess().onGrantChanged = [&](double expiry) {
        // An expiry of zero means the grant was dropped; other values are new grants and are left
        // alone. Captured by reference, the coordinator is not kept alive by a callback stored in
        // its own monitor.
        if (expiry != 0) return;
        coordinator->cursorAccess().pending.reset();
        access = false;
    };
    bluetooth->fireState(ConnectionState::connected("iPad"));
    EXPECT_EQ(coordinator->activeTransportKind.get(), std::nullopt);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::error("Cursor control permission required"));
    // Had routing carried on with the Bluetooth route it set out with, it would have enabled the
    // mailbox for a coordinator that is idle and showing an error.
    EXPECT_FALSE(bluetooth->mailbox->isEnabled());
    EXPECT_EQ(bluetooth->drainsScheduled, 0);
    EXPECT_FALSE(coordinator->hasWirelessSummaryTimer());
}

TEST_F(RouteFixture, ReportsAndTicksAfterTheCoordinatorIsGoneDoNothing) {
    auto coordinator = make();
    // A reference of its own keeps the Wi-Fi transport, and the callbacks installed on it, alive
    // after the coordinator is gone, so the reports below really reach those callbacks.
    auto wifi = coordinator->wifi();
    wifi->onState(ConnectionState::connected("iPad"));
    ASSERT_TRUE(coordinator->hasWirelessSummaryTimer());
    // Drops the test's only reference. The callbacks and the timer must not own the coordinator,
    // and each has to check that it still exists before using it.
    coordinator.reset();
    executor.advance(10);  // the summary timer's firings
    wifi->onState(ConnectionState::disconnected());
    wifi->onRTT(3);
    usb->fireState(ConnectionState::connected("iPad"));
    usb->fireDeviceConnected(device("iPad13,4"));
    usb->fireDeviceInfo(DeviceInfo{});
    bluetooth->fireEvent(PencilEvent{});
    EXPECT_TRUE(transportLines("wireless_input").empty());
}

// The fake releases the last outside reference in the middle of routing, when it is told to
// resume. Routing still has work to do after that call, so it must hold its own reference until it
// returns, or it would go on in a destroyed object.
TEST_F(RouteFixture, ATransportThatReleasesTheCoordinatorWhileRoutingIsSafe) {
    std::shared_ptr<AppCoordinator> coordinator = make();
    usb->whenCalled = [&](Call call) {
        if (call == Call::resume) coordinator.reset();
    };
    usb->fireState(ConnectionState::connected("iPad"));
    // Shows that the callback really ran; without a resume the test would have exercised nothing.
    EXPECT_EQ(coordinator, nullptr);
}

}  // namespace
}  // namespace quillcast
