// The coordinator's session interruptions and input wiring in virtual time, as the application runs it
// (system services on, the pipeline on its own queue): the real USB transport over a fake hub, the
// real Wi-Fi transport over a fake Bluetooth side, a recording Bluetooth transport, a recording clutch
// monitor, and a simulated workspace and process table.
#include <gtest/gtest.h>

#include <algorithm>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/AppKit/SystemNotificationCenters.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDependencies.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeWiFiBluetooth.hpp"
#include "tests/support/ProximityRecorder.hpp"

namespace quillcast {
namespace {

using Reason = AppCoordinator::SessionInterruption;

// Records start and stop and keeps the two closures the coordinator gave. As the live monitor does, a
// key held when the watch ends or changes key is reported released first.
class RecordingClutchMonitor final : public KeyboardClutchMonitoring {
  public:
    // Log shared by all the monitor tests: one entry for each start, carrying the key's raw value,
    // and one for each stop, whether or not a key was held. Key presses are not logged.
    std::vector<std::string> calls;
    // Set to false to act as a monitor that refuses to start: the call is still logged, a held key
    // is released and start returns false.
    bool startSucceeds = true;
    // Both closures stay empty until the coordinator asks for its monitor through the fixture's
    // factory. Calling press before make() would therefore throw std::bad_function_call.
    std::function<bool()> shouldCapture;
    std::function<void(bool)> pressedChanged;

    // Starting with another key releases the held one before the new key is stored; starting again
    // with the same key leaves the press alone. For example, leftShift held and then
    // start(rightOption) reports false through pressedChanged, while a second start(leftShift)
    // reports nothing.
    bool start(DrawClutchKey key) override {
        calls.push_back("start " + std::string(rawValue(key)));
        if (key != key_) release();
        key_ = key;
        if (!startSucceeds) release();
        return startSucceeds;
    }
    // Logs even when the watch was already stopped, so the tests can count redundant stops. The
    // release is reported from within this call.
    void stop() override {
        calls.push_back("stop");
        release();
    }
    // The key goes down or up.
    void press(bool pressed) {
        // The flag changes before the closure runs. If the closure calls stop() or start() in
        // turn, release() then sees the new state and does not report the same release twice.
        pressed_ = pressed;
        pressedChanged(pressed);
    }

  private:
    // Reports only when a key is down, so a stop or a key change without a press stays silent.
    void release() {
        if (pressed_) press(false);
    }
    // Begins as leftShift, so a first start with leftShift is not taken for a change of key.
    DrawClutchKey key_ = DrawClutchKey::leftShift;
    bool pressed_ = false;
};

// Ignores its handlers and its start, so no browser state or result ever reaches the Wi-Fi
// transport and these tests see no Wi-Fi device from browsing.
class SilentBrowser final : public WiFiBrowser {
  public:
    void setStateUpdateHandler(StateHandler) override {}
    void setBrowseResultsChangedHandler(ResultsHandler) override {}
    void start(std::shared_ptr<platform::DispatchQueue>) override {}
    void cancel() override {}
};

// Owns everything the coordinator works against, so a test can post notices, change permissions
// and read the recorded calls, even after it has released the coordinator. Each test calls make()
// itself, which leaves time to change the settings that are read only at that point.
struct InterruptionsFixture : ::testing::Test {
    // Declared first and so destroyed last, after the transports, the centres and the other
    // members that may still hold work for it.
    platform::ManualExecutor executor;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    // Must stay above hub, whose initializer uses it: members are initialized in the order of
    // declaration. The hub and the USB transport are given this same centre.
    std::shared_ptr<platform::NotificationCenter> usbCenter =
        std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<testing::FakeUSBDeviceHub> hub = std::make_shared<testing::FakeUSBDeviceHub>(usbCenter);
    std::shared_ptr<testing::FakeMuxQueries> mux = std::make_shared<testing::FakeMuxQueries>();
    std::shared_ptr<USBTransport> usb;
    std::shared_ptr<testing::FakeBluetoothTransport> bluetooth = testing::FakeBluetoothTransport::make();
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<platform::NotificationCenter> workspaceCenter =
        std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<platform::NotificationCenter> distributedCenter =
        std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<platform::SimulatedWorkspace> workspace = platform::SimulatedWorkspace::make();
    std::shared_ptr<platform::SimulatedProcessTable> processes =
        std::make_shared<platform::SimulatedProcessTable>();
    std::shared_ptr<platform::SimulatedDisplays> displays =
        std::make_shared<platform::SimulatedDisplays>(std::vector{display(1, {0, 0, 1920, 1080})}, 1);
    std::shared_ptr<testing::ProximityRecorder> injector = std::make_shared<testing::ProximityRecorder>();
    std::shared_ptr<RecordingClutchMonitor> monitor = std::make_shared<RecordingClutchMonitor>();
    // This flag and cursorAccess are read through closures at every check, so a test can change
    // them while the coordinator runs. osMajorVersion is assigned once in make() and has to be set
    // before it.
    bool inputMonitoring = true;
    bool cursorAccess = true;
    int osMajorVersion = 26;

    static platform::SimulatedDisplays::Display display(platform::CGDirectDisplayID id,
                                                        platform::CGRect bounds) {
        platform::SimulatedDisplays::Display d;
        d.id = id;
        d.bounds = bounds;
        return d;
    }

    InterruptionsFixture() {
        usb = USBTransport::make(
            {[hub = hub] { return hub; }, usbCenter, defaults, nullptr, [mux = mux] { return mux->open(); }});
    }

    // Wires the fixture's fakes into a coordinator and runs its start-up work to the end. It takes
    // the defaults store that the member points to at this moment, so a test can replace the store
    // first.
    std::shared_ptr<AppCoordinator> make() {
        auto d = testing::coordinatorDependencies(executor, usb, bluetooth);
        d.injector = injector;
        d.defaults = defaults;
        d.postAccessCheck = [this] { return cursorAccess; };
        d.notificationCenter = center;
        d.workspaceCenter = workspaceCenter;
        d.distributedCenter = distributedCenter;
        d.inputMonitoringCheck = [this] { return inputMonitoring; };
        d.displays = displays;
        d.osMajorVersion = osMajorVersion;
        d.workspace = workspace;
        d.processes = processes;
        // Hands out the fixture's one monitor and stores the coordinator's closures in it. Tests
        // can then press keys and ask about capture through the same object that the coordinator
        // starts and stops.
        d.makeKeyboardClutchMonitor = [this](std::function<bool()> capture,
                                             std::function<void(bool)> changed) {
            monitor->shouldCapture = std::move(capture);
            monitor->pressedChanged = std::move(changed);
            return monitor;
        };
        WiFiTransport::Environment wifi;
        wifi.bluetooth = testing::FakeWiFiBluetooth::make();
        wifi.makeBrowser = [](const std::string&, bool) { return std::make_shared<SilentBrowser>(); };
        d.wifi = std::move(wifi);
        auto coordinator = AppCoordinator::make(std::move(d));
        // Work queued during creation finishes here, so tests may rely on the installed observers
        // and on the first monitor call as soon as make() returns.
        executor.runUntilIdle();
        return coordinator;
    }

    // Posts the notice that begins or ends one reason, then drains all queues so that the
    // main-thread state and the pipeline have both settled when it returns. Sleep and user switch
    // travel through the workspace centre, the lock through the distributed one.
    void post(Reason reason, bool begin) {
        switch (reason) {
            case Reason::sleep:
                workspaceCenter->post(begin ? "NSWorkspaceWillSleepNotification"
                                            : "NSWorkspaceDidWakeNotification");
                break;
            case Reason::userSwitch:
                workspaceCenter->post(begin ? "NSWorkspaceSessionDidResignActiveNotification"
                                            : "NSWorkspaceSessionDidBecomeActiveNotification");
                break;
            case Reason::lock:
                distributedCenter->post(begin ? "com.apple.screenIsLocked" : "com.apple.screenIsUnlocked");
                break;
        }
        executor.runUntilIdle();
    }

    // The USB transport routed, with a connected iPad; the clutch monitor's log cleared.
    void routeUSB(AppCoordinator& coordinator) {
        // State and device are reported the way the transport's own callbacks would do it, without
        // going through the fake hub. The route and the pipeline are ready only after the executor
        // has run.
        usb->onState(ConnectionState::connected("iPad"));
        ConnectedDevice device;
        device.modelIdentifier = "iPad13,4";
        device.ipadSize = {2048, 1536};
        usb->onDeviceConnected(device);
        executor.runUntilIdle();
        // A failed ASSERT leaves only this helper, not the test that called it; the test would go
        // on with nothing routed.
        ASSERT_EQ(coordinator.activeTransportKind.get(), TransportKind::usb);
        // Drops the start logged at launch, so later expectations list only the calls that the
        // test itself caused.
        monitor->calls.clear();
    }

    // Sample of the routed transport through the main-thread gate; whether the pipeline took it.
    bool gateAdmits(AppCoordinator& coordinator) {
        // The count is compared right after the call, with no executor run in between, so an event
        // counts as admitted only if the pipeline took it within the call.
        const std::uint64_t before = coordinator.input()->handleCount;
        coordinator.handleTransportEvent(TransportKind::usb, PencilEvent{});
        return coordinator.input()->handleCount != before;
    }

    // Reads the snapshot on the input queue, where the pipeline runs, so the answer comes after
    // the work already queued there.
    bool pipelineSessionActive(AppCoordinator& coordinator) {
        return coordinator.inputQueue()->syncResult(
            [&] { return coordinator.input()->snapshot().sessionActive; });
    }
    // The pipeline keeps its own copy of the clutch key beside the coordinator's published
    // isDrawClutchPressed. Tests check both, because a release that reached only one of them would
    // leave the clutch stuck in the other.
    bool pipelineClutchKey(AppCoordinator& coordinator) {
        return coordinator.inputQueue()->syncResult(
            [&] { return coordinator.input()->fingerDrawClutch.keyPressed; });
    }
};

// Lets an expectation name a set inside a macro: the parentheses of the call protect the commas,
// where a bare braced set with two reasons would be split into separate macro arguments.
std::set<Reason> reasons(std::initializer_list<Reason> list) {
    return std::set<Reason>(list);
}

// --- Session interruptions ------------------------------------------------------------------------------

TEST_F(InterruptionsFixture, SleepDuringALockRecoversAtTheWakeAndResumesOnlyAtTheUnlock) {
    // The two interruptions overlap: lock, sleep, wake, unlock. The set of reasons goes from
    // {lock} to {lock, sleep}, back to {lock} and then to empty. Input stops at the first step and
    // returns at the last, while the transports recover at the third.
    auto coordinator = make();
    routeUSB(*coordinator);
    // A key is held and the gate is shown to be open before the lock. Without these preconditions
    // the released key and the dropped events checked below would prove nothing.
    coordinator->setClutchKeyPressed(true);
    executor.runUntilIdle();
    ASSERT_TRUE(coordinator->isDrawClutchPressed.get());
    ASSERT_TRUE(pipelineClutchKey(*coordinator));
    ASSERT_TRUE(gateAdmits(*coordinator));
    // Starting from an empty log leaves the lock's proximity exit as the only entry to expect.
    injector->calls.clear();

    post(Reason::lock, true);
    EXPECT_EQ(coordinator->inactiveReasons, reasons({Reason::lock}));
    EXPECT_FALSE(pipelineSessionActive(*coordinator));
    EXPECT_FALSE(gateAdmits(*coordinator)) << "the main-thread gate drops the routed transport's events";
    EXPECT_FALSE(coordinator->isDrawClutchPressed.get());
    EXPECT_FALSE(pipelineClutchKey(*coordinator)) << "the held clutch key is released";
    EXPECT_EQ(monitor->calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(injector->calls, std::vector<std::string>{"exit"}) << "tablet proximity exits";

    // The set already holds a reason, so the second one is only recorded. A repeated stop or a
    // second proximity exit would show up in the logs.
    post(Reason::sleep, true);
    EXPECT_EQ(coordinator->inactiveReasons, reasons({Reason::lock, Reason::sleep}));
    EXPECT_EQ(monitor->calls, std::vector<std::string>{"stop"}) << "nothing beyond the insertion";

    const std::size_t readsBefore = hub->reads.size();
    // Set to zero so that the 2 expected after the wake can come only from the wake's own recovery
    // and not from start-up.
    coordinator->wifi()->remainingPeerWindows = 0;
    // The wake recovers the transports at once although the lock remains, since the connection is
    // useful again as soon as the machine runs. Input stays off because the set is not empty.
    post(Reason::sleep, false);
    EXPECT_EQ(coordinator->inactiveReasons, reasons({Reason::lock}));
    EXPECT_GT(hub->reads.size(), readsBefore) << "the USB transport reads its attachments again";
    EXPECT_EQ(coordinator->wifi()->remainingPeerWindows, 2) << "two peer-to-peer windows again";
    EXPECT_FALSE(pipelineSessionActive(*coordinator)) << "still locked";
    EXPECT_FALSE(gateAdmits(*coordinator));

    // Removing the last reason empties the set. Only then do the pipeline, the gate, the monitor
    // and tablet proximity come back together.
    post(Reason::lock, false);
    EXPECT_TRUE(coordinator->inactiveReasons.empty());
    EXPECT_TRUE(pipelineSessionActive(*coordinator));
    EXPECT_TRUE(gateAdmits(*coordinator));
    EXPECT_EQ(monitor->calls, (std::vector<std::string>{"stop", "start leftShift"}))
        << "refreshing the input monitoring status starts the monitor again";
    // Exit and enter appear once each although there were two interruptions, which keeps the two
    // balanced.
    EXPECT_EQ(injector->calls, (std::vector<std::string>{"exit", "enter"}));
}

// The counterpart of the wake: the end of a user switch brings input back but must not trigger the
// recovery that belongs to waking.
TEST_F(InterruptionsFixture, AFastUserSwitchStopsAndResumesInputWithoutTransportRecovery) {
    auto coordinator = make();
    routeUSB(*coordinator);
    const std::size_t reads = hub->reads.size();
    coordinator->wifi()->remainingPeerWindows = 0;

    post(Reason::userSwitch, true);
    EXPECT_EQ(coordinator->inactiveReasons, reasons({Reason::userSwitch}));
    EXPECT_FALSE(pipelineSessionActive(*coordinator));
    post(Reason::userSwitch, false);
    EXPECT_TRUE(coordinator->inactiveReasons.empty());
    EXPECT_TRUE(pipelineSessionActive(*coordinator));

    // The number of hub reads and the zeroed windows are the same as before the switch, which
    // shows that neither the USB nor the Wi-Fi part of the recovery ran.
    EXPECT_EQ(hub->reads.size(), reads);
    EXPECT_EQ(coordinator->wifi()->remainingPeerWindows, 0);
}

// Recovery depends on the wake notice, not on a reason being removed from the set. The resume of
// input does depend on a removal, so it must not happen here.
TEST_F(InterruptionsFixture, AWakeWithoutARecordedSleepStillRecoversAndChangesNothingElse) {
    auto coordinator = make();
    routeUSB(*coordinator);
    const std::size_t reads = hub->reads.size();
    coordinator->wifi()->remainingPeerWindows = 0;
    // Routing has already left its own entries in this log. They are dropped so that an unwanted
    // proximity enter after the wake would be visible.
    injector->calls.clear();

    post(Reason::sleep, false);
    EXPECT_TRUE(coordinator->inactiveReasons.empty());
    EXPECT_GT(hub->reads.size(), reads);
    EXPECT_EQ(coordinator->wifi()->remainingPeerWindows, 2);
    EXPECT_TRUE(monitor->calls.empty()) << "input did not come back: it never went";
    EXPECT_TRUE(injector->calls.empty());

    post(Reason::lock, false);  // an unlock without a lock: nothing at all
    EXPECT_TRUE(coordinator->inactiveReasons.empty());
    EXPECT_TRUE(monitor->calls.empty());
}

TEST_F(InterruptionsFixture, AnOffMainNoticeFromBeforeAStopAndRestartIsIgnoredByGeneration) {
    auto coordinator = make();
    // A second queue stands in for another thread. The notice it posts must first hop to the main
    // queue, and the observer generation it carries is compared there.
    auto poster = platform::DispatchQueue::make("poster");
    // The lock is posted off the main thread; before its hop reaches the main queue, input stops and
    // starts again with fresh observers.
    poster->async([this] { distributedCenter->post("com.apple.screenIsLocked"); });
    // Nothing has run yet, so this block enters the main queue before the poster can add its hop
    // behind it. By the time the hop arrives, the restart has moved the generation on and the lock
    // is dropped.
    platform::DispatchQueue::main()->async([&] {
        coordinator->stopInput();
        coordinator->startSystemServices();
    });
    executor.runUntilIdle();
    EXPECT_TRUE(coordinator->inactiveReasons.empty());
    // Three reasons with a begin and an end notice each make six observers. The count also shows
    // that the restart did not add to the old ones.
    EXPECT_EQ(coordinator->sessionObserverCount(), 6u);

    // Off the main thread with the current observers it applies, on the main queue.
    poster->async([this] { distributedCenter->post("com.apple.screenIsLocked"); });
    executor.runUntilIdle();
    EXPECT_EQ(coordinator->inactiveReasons, reasons({Reason::lock}));

    // On the main thread the generation is not compared.
    AppCoordinator::deliverSessionInterruption(coordinator, Reason::lock, false,
                                               coordinator->observerGeneration - 1);
    // The generation passed was one too low and the unlock still took effect, directly in the call
    // and without running the executor.
    EXPECT_TRUE(coordinator->inactiveReasons.empty());
}

TEST_F(InterruptionsFixture, ObserversInstallOnceAndASleepFromBeforeAStopEndsAfterTheRestart) {
    auto coordinator = make();
    EXPECT_EQ(coordinator->sessionObserverCount(), 6u);
    // A second start without a stop must not add observers; doubled observers would handle each
    // notice twice.
    coordinator->startSystemServices();
    EXPECT_EQ(coordinator->sessionObserverCount(), 6u) << "installing twice has no effect";
    // Sleep and user switch have two notices each on this centre. The lock's two are on the
    // distributed centre and are not part of the 4.
    EXPECT_EQ(workspaceCenter->observerCount(), 4u + 3u);  // four session notices, three others

    post(Reason::sleep, true);
    // Removes the observers but not the recorded sleep. A wake posted while stopped therefore goes
    // unnoticed, and the sleep stays recorded until a wake arrives after the restart.
    coordinator->stopInput();
    EXPECT_EQ(coordinator->sessionObserverCount(), 0u);
    EXPECT_EQ(coordinator->inactiveReasons, reasons({Reason::sleep})) << "a stop keeps the reasons";
    post(Reason::sleep, false);
    EXPECT_EQ(coordinator->inactiveReasons, reasons({Reason::sleep})) << "no observers while stopped";
    coordinator->startSystemServices();
    // The second wake finds the new observers and clears the sleep recorded before the stop. If
    // the stop had dropped the reason instead, a restart during sleep would have switched input on
    // too early.
    post(Reason::sleep, false);
    EXPECT_TRUE(coordinator->inactiveReasons.empty());
}

TEST_F(InterruptionsFixture, NoticesAfterTheCoordinatorIsGoneAreDropped) {
    auto coordinator = make();
    // The current generation is used on purpose: it would pass the comparison, so only the expired
    // weak reference can stop the notice.
    const std::uint64_t generation = coordinator->observerGeneration;
    std::weak_ptr<AppCoordinator> weak = coordinator;
    auto poster = platform::DispatchQueue::make("poster");
    poster->async([weak, generation] {
        AppCoordinator::deliverSessionInterruption(weak, Reason::lock, true, generation);
    });
    // The poster runs its blocks in order, so the delivery is requested while the coordinator
    // still lives and its hop finds it gone.
    poster->async([&] { coordinator.reset(); });  // released before the hop runs
    executor.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    // No expectation follows these calls. They must simply return, both through the centres, where
    // observers may have been installed, and through the direct delivery with an expired
    // reference.
    post(Reason::lock, true);
    AppCoordinator::deliverSessionInterruption(weak, Reason::sleep, true, generation);
    executor.runUntilIdle();
}

// --- The frontmost application and pencil gestures ------------------------------------------------------

TEST_F(InterruptionsFixture, AReusedPidResolvesGesturesToDisabledUntilTheNextActivation) {
    auto coordinator = make();
    const auto disabled = PencilCommand::builtin(PencilButtonAction::disabled);
    // The process start time is given as seconds and microseconds. Together with the pid it forms
    // the identity that tells one process from a later one with the same number.
    processes->start(501, {1'700'000'000, 250'000});
    workspace->launch(501, "com.example.paint");
    workspace->setFrontmost(501);
    // Making the application frontmost is not enough in this test; the activation notice is what
    // makes the coordinator record the identity.
    workspaceCenter->post(std::string(platform::workspaceDidActivateApplicationNotification));
    ASSERT_EQ(coordinator->foreground,
              (PencilActivationRecords::ApplicationIdentity{501, 1'700'000'000, 250'000}));
    EXPECT_EQ(
        coordinator->inputQueue()->syncResult([&] { return coordinator->input()->snapshot().foreground; }),
        coordinator->foreground)
        << "the snapshot carries it";
    EXPECT_NE(coordinator->resolvePencilGesture(PencilGesture::squeeze), disabled);

    // The application quits and a new process gets its pid.
    processes->start(501, {1'700'000'100, 0});
    EXPECT_EQ(coordinator->resolvePencilGesture(PencilGesture::squeeze), disabled);
    EXPECT_EQ(coordinator->resolvePencilGesture(PencilGesture::doubleTap), disabled);

    // The new activation records the new start time, after which recorded and actual identity
    // agree again.
    workspaceCenter->post(std::string(platform::workspaceDidActivateApplicationNotification));
    EXPECT_NE(coordinator->resolvePencilGesture(PencilGesture::squeeze), disabled);

    // Recording overrides an otherwise valid foreground. The pipeline's snapshot carries the flag
    // as well.
    coordinator->setRecordingPencilShortcut(true);
    EXPECT_EQ(coordinator->resolvePencilGesture(PencilGesture::squeeze), disabled) << "while recording";
    EXPECT_TRUE(coordinator->inputQueue()->syncResult(
        [&] { return coordinator->input()->snapshot().recordingPencilShortcut; }));
}

TEST_F(InterruptionsFixture, AFrontmostProcessThatCannotBeIdentifiedGivesNoForeground) {
    // A foreground is accepted only with a positive pid and a plausible start time. In the third
    // case 1,000,000 microseconds is one more than a second's fraction can hold, since the largest
    // is 999,999.
    auto coordinator = make();
    const auto disabled = PencilCommand::builtin(PencilButtonAction::disabled);
    struct Case {
        const char* what;
        std::int32_t pid;
        std::optional<platform::ProcessStartTime> start;
    };
    const Case cases[] = {
        {"no process under the pid", 601, std::nullopt},
        {"start at 0 s", 602, platform::ProcessStartTime{0, 5}},
        {"microseconds out of range", 603, platform::ProcessStartTime{1'700'000'000, 1'000'000}},
        {"pid 0", 0, platform::ProcessStartTime{1'700'000'000, 0}},
    };
    for (const Case& c : cases) {
        // A made-up earlier identity is set first, so an empty foreground afterwards shows that
        // the activation cleared it and not merely that it was never set.
        coordinator->foreground = PencilActivationRecords::ApplicationIdentity{1, 2, 3};
        // Skipped for the first case, so its lookup finds no process at all.
        if (c.start) processes->start(c.pid, *c.start);
        auto app = workspace->launch(c.pid, "com.example.app");
        workspace->setFrontmost(c.pid);
        app->setProcessIdentifier(c.pid);
        workspaceCenter->post(std::string(platform::workspaceDidActivateApplicationNotification));
        EXPECT_FALSE(coordinator->foreground) << c.what;
        EXPECT_EQ(coordinator->resolvePencilGesture(PencilGesture::squeeze), disabled) << c.what;
    }
    workspace->setFrontmost(std::nullopt);
    workspaceCenter->post(std::string(platform::workspaceDidActivateApplicationNotification));
    EXPECT_FALSE(coordinator->foreground) << "no frontmost application";
}

TEST_F(InterruptionsFixture, ActivationCompatibilityBelowTheGateChangesAndWritesNothing) {
    for (int version : {26, 27}) {
        // Has to be set before make(), which assigns it to the dependencies. The pass with 26
        // expects the setting to be refused, the one with 27 expects it to be accepted.
        osMajorVersion = version;
        // Each version gets its own store; otherwise what one pass wrote could be read by the
        // next.
        defaults = std::make_shared<platform::UserDefaults>();
        // Seeded before the watch is installed, so the counter sees only what the coordinator
        // writes.
        defaults->set(std::string(AppCoordinator::pencilActivationKey), platform::PropertyList(false));
        int writes = 0;
        auto watch = defaults->observe(std::string(AppCoordinator::pencilActivationKey),
                                       [&](const auto&) { ++writes; });
        auto coordinator = make();
        coordinator->setPencilActivationCompatibilityEnabled(true);
        // Version 26 gives false and 0 writes. Version 27 gives true and 1 write, and the
        // pipeline's snapshot agrees in both cases.
        const bool supported = version >= 27;
        EXPECT_EQ(coordinator->pencilActivationCompatibilityEnabled.get(), supported) << version;
        EXPECT_EQ(writes, supported ? 1 : 0) << version;
        EXPECT_EQ(coordinator->inputQueue()->syncResult(
                      [&] { return coordinator->input()->snapshot().activationEnabled; }),
                  supported);
        // Setting the value already in force must not write again: the count stays at 0 for 26 and
        // at 1 for 27.
        coordinator->setPencilActivationCompatibilityEnabled(supported);  // the current value
        EXPECT_EQ(writes, supported ? 1 : 0) << version;
    }
}

// --- The keyboard clutch ----------------------------------------------------------------------------------

TEST_F(InterruptionsFixture, TheMonitorStartsAtLaunchAndRestartsWithANewKeyReleasingTheClutch) {
    auto coordinator = make();
    // The monitor runs before any transport is routed. Whether it captures a key is a separate
    // question that it asks through shouldCapture.
    EXPECT_EQ(monitor->calls, std::vector<std::string>{"start leftShift"});
    routeUSB(*coordinator);
    monitor->press(true);
    executor.runUntilIdle();
    ASSERT_TRUE(coordinator->isDrawClutchPressed.get());

    // Assigning the key restarts the monitor without a stop in between. The monitor releases the
    // held leftShift as its key changes, and that report clears the clutch in both places.
    coordinator->drawClutchKey = DrawClutchKey::rightOption;
    executor.runUntilIdle();
    EXPECT_EQ(monitor->calls, std::vector<std::string>{"start rightOption"});
    EXPECT_EQ(defaults->string(AppCoordinator::drawClutchKeyKey), "rightOption");
    EXPECT_FALSE(coordinator->isDrawClutchPressed.get());
    EXPECT_FALSE(pipelineClutchKey(*coordinator));

    coordinator->drawClutchEnabled = false;
    executor.runUntilIdle();
    EXPECT_EQ(monitor->calls, (std::vector<std::string>{"start rightOption", "stop"}));
    // USB is still routed here, so the switch alone accounts for the refusal.
    EXPECT_FALSE(monitor->shouldCapture()) << "the clutch is off";
}

TEST_F(InterruptionsFixture, AMonitorThatCannotStartClearsInputMonitoringAndGrantingStartsIt) {
    // Changed before make(), so the permission is already missing when the coordinator starts.
    inputMonitoring = false;
    auto coordinator = make();
    EXPECT_FALSE(coordinator->hasInputMonitoring.get());
    EXPECT_EQ(monitor->calls, std::vector<std::string>{"stop"}) << "not started without the permission";

    inputMonitoring = true;
    monitor->startSucceeds = false;  // the check passes, but no event tap can be made
    coordinator->refreshInputMonitoringStatus();
    // The published status follows the result of the start and not only the permission check: the
    // check said yes, yet the status stays false.
    EXPECT_FALSE(coordinator->hasInputMonitoring.get());
    EXPECT_EQ(monitor->calls.back(), "start leftShift");

    monitor->startSucceeds = true;
    coordinator->refreshInputMonitoringStatus();
    EXPECT_TRUE(coordinator->hasInputMonitoring.get());
    // One stop at launch and two starts, so each refresh tried exactly once.
    EXPECT_EQ(monitor->calls.size(), 3u);
}

TEST_F(InterruptionsFixture, CaptureFollowsTheRouteTheSwitchAndAPressHeldSinceBeforeRecording) {
    auto coordinator = make();
    EXPECT_FALSE(monitor->shouldCapture()) << "nothing routed";
    routeUSB(*coordinator);
    EXPECT_TRUE(monitor->shouldCapture());

    coordinator->setRecordingPencilShortcut(true);
    EXPECT_FALSE(monitor->shouldCapture()) << "new presses reach the recorder";
    // The monitor reports this press as usual; it is the coordinator that refuses it because of
    // the recording.
    monitor->press(true);
    executor.runUntilIdle();
    EXPECT_FALSE(coordinator->isDrawClutchPressed.get()) << "a press while recording is ignored";
    EXPECT_FALSE(pipelineClutchKey(*coordinator));

    coordinator->setRecordingPencilShortcut(false);
    // No executor run separates the press from the start of recording, so the capture answer must
    // already know about the press before its queued update is published.
    monitor->press(true);
    coordinator->setRecordingPencilShortcut(true);
    EXPECT_TRUE(monitor->shouldCapture()) << "a press from before recording is kept until its release";
    // The release ends the exception at once: recording is still on, so new presses are no longer
    // captured.
    monitor->press(false);
    EXPECT_FALSE(monitor->shouldCapture());

    post(Reason::lock, true);
    // With recording off and USB still routed, the lock is the one condition left that can refuse
    // capture.
    coordinator->setRecordingPencilShortcut(false);
    EXPECT_FALSE(monitor->shouldCapture()) << "while interrupted";
}

TEST_F(InterruptionsFixture, APressWithAFingerDownAndAnExpiredGrantIsIgnored) {
    auto coordinator = make();
    routeUSB(*coordinator);
    // Written on the input queue because the field belongs to the pipeline. It makes the pipeline
    // look as if a finger were touching when the key goes down.
    coordinator->inputQueue()->sync([&] { coordinator->input()->lastFingerEvent = PencilEvent{}; });
    // The grant ran out and its renewal has not answered yet.
    coordinator->cursorAccess().validUntil = 0;
    // Marks a renewal of the current generation as under way, so the press cannot start another
    // check and has to be judged with the expired grant.
    coordinator->cursorAccess().pending = coordinator->cursorAccess().generation;
    const std::uint64_t generation = coordinator->drawClutchStatusGeneration;

    monitor->press(true);
    executor.runUntilIdle();
    EXPECT_FALSE(coordinator->isDrawClutchPressed.get());
    EXPECT_FALSE(pipelineClutchKey(*coordinator));
    // An unchanged generation shows that the refused press did not even queue an update of the
    // published clutch state.
    EXPECT_EQ(coordinator->drawClutchStatusGeneration, generation);

    coordinator->cursorAccess().pending.reset();  // the check passes and grants again
    monitor->press(true);
    executor.runUntilIdle();
    EXPECT_TRUE(coordinator->isDrawClutchPressed.get()) << "with the grant renewed it is taken";
    EXPECT_TRUE(pipelineClutchKey(*coordinator));
}

TEST_F(InterruptionsFixture, AFastPressAndReleasePublishesOnlyTheLastState) {
    auto coordinator = make();
    routeUSB(*coordinator);
    int published = 0;
    // The current value is skipped at subscription, so the counter starts at real changes only.
    auto watch =
        coordinator->isDrawClutchPressed.subscribe([&](bool) { ++published; }, platform::CurrentValue::skip);
    // Both calls come before the executor runs. The value was false before and is false at the
    // end, so a subscriber must never see a brief true between them.
    monitor->press(true);
    monitor->press(false);
    executor.runUntilIdle();
    EXPECT_EQ(published, 0) << "the press's update is superseded; the release changes nothing";
    EXPECT_FALSE(coordinator->isDrawClutchPressed.get());
}

TEST_F(InterruptionsFixture, TheMonitorClosuresDoNothingOnceTheCoordinatorIsGone) {
    auto coordinator = make();
    routeUSB(*coordinator);
    monitor->press(true);  // its published update is still queued
    // The monitor outlives the coordinator because the fixture holds it too. Its closures can
    // still be called and must find out for themselves that the coordinator is gone.
    coordinator.reset();
    executor.runUntilIdle();
    EXPECT_FALSE(monitor->shouldCapture());
    monitor->press(false);
}

// --- Displays ---------------------------------------------------------------------------------------------

TEST_F(InterruptionsFixture, AScreenNoticeRefreshesOnlyWhenTheDisplaysChanged) {
    auto coordinator = make();
    int mappings = 0;
    auto watch =
        coordinator->displayMapping.subscribe([&](const auto&) { ++mappings; }, platform::CurrentValue::skip);
    // The same single display is still configured, so the notice must not publish a new mapping.
    // The counts are read without running the executor, so the refresh has to happen within the
    // post.
    center->post(std::string(platform::applicationDidChangeScreenParametersNotification));
    EXPECT_EQ(mappings, 0);

    // The second display starts at x = 1920, just where the first one ends. The set of displays
    // now differs, and the next notice publishes one mapping with both.
    displays->configure({display(1, {0, 0, 1920, 1080}), display(2, {1920, 0, 1280, 800})}, 1);
    center->post(std::string(platform::applicationDidChangeScreenParametersNotification));
    EXPECT_EQ(mappings, 1);
    EXPECT_EQ(coordinator->displayMapping.get().snapshot.displays().size(), 2u);
}

}  // namespace
}  // namespace quillcast
