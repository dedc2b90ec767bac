/*
 * Builds an AppCoordinator over fake USB and Bluetooth transports and checks its wiring, its start
 * and stop order, its handling of access and update preparation, and how it reads stored settings.
 * Work queued for later runs when a test drains or advances the manual executor, so tests queue
 * something, run the executor and then look at the result. The fixture holds the objects shared by
 * the coordinator and the test: defaults, notification centres, call log, event recorder. Values
 * the coordinator reads at creation, such as defaults and the access answer, must be set before
 * make is called. Pencil input is followed through the real pipeline and injector to the recorded
 * events.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustPersistence.hpp"
#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/AppKit/SystemNotificationCenters.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Network/NWPathMonitor.hpp"
#include "platform/Security/SecRandom.hpp"
#include "platform/ServiceManagement/FakeAppService.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDependencies.hpp"
#include "tests/Quillcast_Mac/Input/CGEventInjectorFixture.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeTransport.hpp"
#include "tests/support/FakeUpdateService.hpp"
#include "tests/support/FakeWiFiBluetooth.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TransportModelPrinters.hpp"

namespace quillcast {
namespace {

using testing::FakeBluetoothTransport;
using testing::FakeTransport;
using Call = FakeTransport::Call;
using platform::CGEventField;
using platform::CGEventType;

// The posted proximity events, "enter" or "exit", in order.
std::vector<std::string> proximities(const platform::RecordingCGEventPoster& poster) {
    std::vector<std::string> out;
    // An event counts as "exit" unless its enter field is set to 1, so a missing field also reads
    // as "exit".
    for (const platform::CGEvent& e : poster.posts())
        if (e.type() == CGEventType::tabletProximity)
            out.emplace_back(e.integerFieldIfSet(CGEventField::tabletProximityEventEnterProximity) == 1
                                 ? "enter"
                                 : "exit");
    return out;
}

// Owns what a coordinator is built from. The closures handed out capture this, so coordinators are
// kept as locals of the test body, which are destroyed before the fixture is.
struct CoordinatorFixture : ::testing::Test {
    // Also the clock: the injector and the tests' grant times read now() from it, so time moves
    // when a test advances it. Declared first, it is destroyed after the other members.
    platform::ManualExecutor executor;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    std::shared_ptr<FakeTransport> usb = FakeTransport::make(TransportKind::usb);
    std::shared_ptr<FakeBluetoothTransport> bluetooth = FakeBluetoothTransport::make();
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<platform::NotificationCenter> workspace =
        std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<platform::NotificationCenter> distributed =
        std::make_shared<platform::NotificationCenter>();
    // Read again at each access check, so a test can change the answer after the coordinator
    // exists.
    bool access = true;
    int accessChecks = 0;
    // One list for all transports. Entries from USB, Bluetooth and Wi-Fi interleave in call order,
    // which is what lets a test compare the order across them.
    std::vector<std::string> log;
    // Grows by one per call of the factory, so its size tells how many services were made.
    std::vector<std::shared_ptr<testing::FakeUpdateService>> updateServices;
    // The real injector, posting into a recorder on a simulated window server; one per coordinator.
    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    // Keeps the posted events for the tests to read while wrapping a poster for the simulated
    // server.
    std::shared_ptr<platform::RecordingCGEventPoster> poster =
        std::make_shared<platform::RecordingCGEventPoster>(
            std::make_shared<platform::SystemCGEventPoster>(server));
    // The one made by the latest dependencies() call; an earlier coordinator's injector is no
    // longer reachable from here.
    std::shared_ptr<CGEventInjector> injector;

    std::shared_ptr<CGEventInjector> makeInjector() {
        return injectortest::makeEndToEndInjector(server, poster, [this] { return executor.now(); });
    }

    // Starts from the shared test defaults and replaces what these tests watch or steer. Each call
    // makes a new injector but reuses the same transports, defaults and centres, so state left in
    // the fakes carries over to a second coordinator.
    AppCoordinator::Dependencies dependencies(bool startsSystemServices = true) {
        auto d = testing::coordinatorDependencies(executor, usb, bluetooth);
        injector = makeInjector();
        d.injector = injector;
        d.defaults = defaults;
        d.postAccessCheck = [this] {
            ++accessChecks;
            return access;
        };
        d.notificationCenter = center;
        d.workspaceCenter = workspace;
        d.distributedCenter = distributed;
        d.startsSystemServices = startsSystemServices;
        // The same object is stored and returned, so the test inspects the very service the update
        // checker drives.
        d.makeUpdateService = [this] {
            updateServices.push_back(std::make_shared<testing::FakeUpdateService>());
            return updateServices.back();
        };
        return d;
    }

    // Calls made before this are not logged. It replaces usb->whenCalled, so a test that needs its
    // own hook there must set it afterwards.
    void logTransports() {
        bluetooth->log = &log;
        usb->whenCalled = [this](Call call) { log.push_back("usb." + std::string(testing::callName(call))); };
    }
    // The coordinator's Wi-Fi transport logs its start and stop too: it starts its path monitor when it
    // starts and cancels it when it stops.
    AppCoordinator::Dependencies dependenciesLoggingWiFi() {
        // Drops the update handler and reports no current path, so this monitor feeds the Wi-Fi
        // transport nothing; its start and cancel calls serve purely as log entries.
        struct LoggingPathMonitor final : platform::NWPathMonitor {
            explicit LoggingPathMonitor(std::vector<std::string>& log) : log(log) {}
            void setUpdateHandler(UpdateHandler) override {}
            void start(std::shared_ptr<platform::DispatchQueue>) override { log.push_back("wifi.start"); }
            void cancel() override { log.push_back("wifi.stop"); }
            std::optional<platform::NWPath> currentPath() const override { return std::nullopt; }
            // A reference to the fixture's log, so entries land in the same list as those of the
            // other transports.
            std::vector<std::string>& log;
        };
        auto d = dependencies();
        WiFiTransport::Environment wifi;
        wifi.bluetooth = testing::FakeWiFiBluetooth::make();
        wifi.makePathMonitor = [this] { return std::make_shared<LoggingPathMonitor>(log); };
        d.wifi = std::move(wifi);
        return d;
    }
};

// With access granted, make itself runs the whole start-up, so the seeded defaults and the log
// hooks have to be in place before it.
TEST_F(CoordinatorFixture, StartUpRunsInOrderAndStartsTheTransportsWithAccess) {
    defaults->set("paused", platform::PropertyList(true));
    defaults->set("Quillcast.sessionPaused", platform::PropertyList(true));
    logTransports();
    auto coordinator = AppCoordinator::make(dependenciesLoggingWiFi());

    // The legacy keys went before the route defaults arrived; attach precedes the wiring's start.
    EXPECT_FALSE(bluetooth->legacyKeyPresentAtRouteDefaults);
    for (auto key : AppCoordinator::legacyPauseKeys) EXPECT_FALSE(defaults->contains(key)) << key;
    // The exact sequence matters: Bluetooth gets its route defaults on its queue, then its input,
    // and the transports start after both. A start before attach could deliver input with no
    // pipeline behind it.
    EXPECT_EQ(log, (std::vector<std::string>{"bluetooth.routeDefaults(on queue)", "bluetooth.attach",
                                             "usb.start", "bluetooth.start", "wifi.start"}));
    EXPECT_EQ(bluetooth->ioQueueHops, 1);
    EXPECT_EQ(bluetooth->routeDefaults, defaults);
    EXPECT_TRUE(coordinator->realtime);
    EXPECT_EQ(coordinator->inputQueue()->label(), AppCoordinator::inputQueueLabel);
    EXPECT_EQ(coordinator->inputQueue()->qos(), platform::DispatchQoS::userInteractive);
    // The transport is given a weak reference, so it must be locked here, and holding it does not
    // keep the pipeline alive.
    ASSERT_FALSE(bluetooth->pipeline.expired());
    EXPECT_EQ(bluetooth->pipeline.lock()->queue(), coordinator->inputQueue());
    EXPECT_EQ(coordinator->wifi()->input.lock(), coordinator->input());
    EXPECT_EQ(coordinator->input()->injector(), injector);
    EXPECT_TRUE(injector->hasInputQueue()) << "the injector's work moves to the input queue";
    EXPECT_TRUE(coordinator->wifi()->started);
    EXPECT_FALSE(usb->onEvent) << "real-time input reaches the pipeline directly";
    EXPECT_TRUE(usb->onState && usb->onDeviceConnected && usb->onDeviceInfo);
    EXPECT_EQ(coordinator->sessionObserverCount(), 6u);
    EXPECT_EQ(coordinator->subscriptionCount(), 10u);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::disconnected());
}

TEST_F(CoordinatorFixture, WithoutSystemServicesNothingStartsAndRealtimeFollowsTheForcing) {
    for (bool force : {false, true}) {
        auto d = dependencies(false);
        d.forceRealtime = force;
        // The fake is shared by both passes, so calls from the first must not count in the second.
        usb->calls.clear();
        auto coordinator = AppCoordinator::make(std::move(d));
        EXPECT_TRUE(usb->calls.empty()) << force;
        EXPECT_EQ(coordinator->realtime, force);
        EXPECT_EQ(coordinator->subscriptionCount(), 5u) << "the three system subscriptions are left out";
        EXPECT_EQ(coordinator->sessionObserverCount(), 0u);
        EXPECT_EQ(accessChecks, 0);
        // Calling start-up by hand does not override the flag the coordinator was created with.
        coordinator->startSystemServices();
        EXPECT_TRUE(usb->calls.empty()) << "start-up is off for good";
    }
}

// The counterpart of the real-time wiring: transports get no pipeline, their onEvent callbacks are
// set instead, and the coordinator passes on events from the active route.
TEST_F(CoordinatorFixture, WithoutRealtimeThePipelineRunsOnTheMainQueueAndEventsComeThroughTheCoordinator) {
    auto coordinator = AppCoordinator::make(dependencies(false));
    EXPECT_EQ(coordinator->inputQueue(), platform::DispatchQueue::main());
    EXPECT_TRUE(coordinator->wifi()->input.expired());
    EXPECT_TRUE(bluetooth->calls.empty() || bluetooth->calls.back() != "bluetooth.attach");
    EXPECT_TRUE(bluetooth->pipeline.expired());
    ASSERT_TRUE(usb->onEvent);
    ASSERT_TRUE(bluetooth->onEvent);
    ASSERT_TRUE(coordinator->wifi()->onEvent);

    EXPECT_FALSE(injector->hasInputQueue());

    // The route's samples reach the real pipeline on the main queue and come out of the injector;
    // another transport's do not. One display, so the pipeline has somewhere to map to.
    usb->fireState(ConnectionState::connected("iPad"));
    // Taken after the connection so that the route the coordinator chose stays in it; the display
    // values are then filled in and the whole snapshot is applied again.
    InputPipelineSnapshot routed = coordinator->input()->snapshot();
    ASSERT_EQ(routed.activeTransportKind, TransportKind::usb);
    const platform::CGRect bounds{0, 0, 1200, 800};
    routed.displaySnapshot = ActiveDisplaySnapshot({ActiveDisplay{1, std::nullopt, bounds, true, 0}}, 1);
    routed.activeArea = ActiveArea::defaultFor(1);
    routed.displayBounds = bounds;
    coordinator->input()->apply(routed);
    // On the executor's clock. The margin of 10 has to outlast the advances below, or the events
    // would arrive after the grant had run out.
    coordinator->input()->grantUntil = executor.now() + 10;
    // Drops anything posted during set-up, so the counts below start from zero.
    poster->clear();

    usb->fireEvent(PencilEvent(EventType::hoverEnter, injectortest::penHover, 0.5f, 0.5f, 0, 1, 0, 7));
    usb->fireEvent(PencilEvent(EventType::move, injectortest::penHover, 0.25f, 0.5f, 0, 1, 0, 9));
    // Moves are held back for the coalescing delay, so without this step past it the last post
    // would not yet be the move.
    executor.advance(InputPipeline::coalescingDelay + 0.001);  // the coalesced move
    const std::size_t fromUSB = poster->posts().size();
    ASSERT_FALSE(proximities(*poster).empty());
    EXPECT_EQ(proximities(*poster).front(), "enter");
    const auto moved = poster->posts().back();
    EXPECT_EQ(moved.type(), CGEventType::mouseMoved);
    // The normalised position scaled to the display: 0.25 * 1200 = 300 and 0.5 * 800 = 400.
    EXPECT_EQ(moved.location(), (platform::CGPoint{300, 400}));
    // Had it been let through, this move would have added a post at x = 0.75 * 1200 = 900. The
    // delay is waited out again so that a merely held-back move cannot pass for a dropped one.
    bluetooth->fireEvent(PencilEvent(EventType::move, injectortest::penHover, 0.75f, 0.5f, 0, 1, 0, 11));
    executor.advance(InputPipeline::coalescingDelay + 0.001);
    EXPECT_EQ(poster->posts().size(), fromUSB) << "not the route";
}

TEST_F(CoordinatorFixture, WithoutAccessNoTransportStartsAndTheStateAsksForPermission) {
    // Must come before make, which checks access during start-up.
    access = false;
    auto coordinator = AppCoordinator::make(dependencies());
    EXPECT_TRUE(usb->calls.empty());
    // The wiring may already have left calls in the fake, so an empty list is not required, just
    // that the last one is not a start.
    EXPECT_TRUE(bluetooth->calls.empty() || bluetooth->calls.back() != "bluetooth.start");
    EXPECT_FALSE(coordinator->wifi()->started);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::error("Cursor control permission required"));
    EXPECT_TRUE(coordinator->observesAccessibility());

    // Access granted later: the system's notification starts everything.
    access = true;
    distributed->post(std::string(platform::accessibilityAPINotification));
    executor.runUntilIdle();
    EXPECT_EQ(usb->calls, (std::vector<Call>{Call::start}));
    // Once the transports have started there is nothing left to wait for, and the observer is
    // removed.
    EXPECT_FALSE(coordinator->observesAccessibility());
}

// Puts the coordinator into a connected state with leftovers in the pipeline, then checks that one
// stop clears all of it and that a second stop runs through again without harm.
TEST_F(CoordinatorFixture, StopInputStopsTheTransportsInOrderAndRunsAgainWhenCalledAgain) {
    auto coordinator = AppCoordinator::make(dependenciesLoggingWiFi());
    // Start-up has already logged the Wi-Fi start; what follows should hold stops alone.
    log.clear();
    usb->fireState(ConnectionState::connected("iPad"));
    EXPECT_EQ(coordinator->activeTransportKind.get(), TransportKind::usb);
    // The pipeline's state belongs to the input queue, so it is seeded there, and read there again
    // after the stop. The published proximity gives the stop something to withdraw.
    coordinator->inputQueue()->sync([&] {
        coordinator->input()->publishProximity(true);
        coordinator->input()->lastTimestampByTransport[TransportKind::usb] = {7, 1};
        coordinator->input()->metrics.posted.record(PencilEvent(EventType::move, {}, 0, 0, 0, 0, 0, 7), 1);
    });
    // Needed for the Bluetooth log. It also sets the USB hook, which the next statement replaces,
    // so the two cannot change places.
    logTransports();
    usb->whenCalled = [&](Call call) {
        log.push_back("usb." + std::string(testing::callName(call)));
        if (call == Call::stop) usb->fireState(ConnectionState::disconnected());  // ignored while stopping
    };

    std::vector<ConnectionState> states;
    // Skips the current value, so states holds just what is published from here on. The
    // subscription is kept in a variable to stay alive through both stops.
    auto watch = coordinator->state.subscribe([&](const ConnectionState& s) { states.push_back(s); },
                                              platform::CurrentValue::skip);
    coordinator->stopInput();
    EXPECT_EQ(log, (std::vector<std::string>{"usb.stop", "wifi.stop", "bluetooth.stop"}));
    EXPECT_EQ(coordinator->activeTransportKind.get(), std::nullopt);
    EXPECT_EQ(coordinator->sessionObserverCount(), 0u);
    EXPECT_EQ(coordinator->observerGeneration, 1u);
    EXPECT_EQ(coordinator->cursorAccess().validUntil, 0);
    // "enter" comes from the seeding above, "exit" from the stop.
    EXPECT_EQ(proximities(*poster), (std::vector<std::string>{"enter", "exit"}))
        << "the pencil leaves proximity";
    coordinator->inputQueue()->sync([&] {
        const InputPipeline& p = *coordinator->input();
        EXPECT_FALSE(p.snapshot().sessionActive);
        EXPECT_FALSE(p.publishedProximity);
        EXPECT_TRUE(p.lastTimestampByTransport.empty());
        EXPECT_EQ(p.metrics, WirelessInputMetrics{});
    });
    // One entry, although the USB fake also reported a disconnect in the middle of the stop: that
    // report was ignored.
    EXPECT_EQ(states, (std::vector<ConnectionState>{ConnectionState::disconnected()}));

    coordinator->stopInput();
    EXPECT_EQ(coordinator->stopInputCount, 2);
    // Three entries from the first stop plus usb.stop and bluetooth.stop from the second: 3 + 2 =
    // 5.
    EXPECT_EQ(log.size(), 5u) << "the stopped Wi-Fi transport has no monitor left to cancel";
    // The value is the same as before, yet subscribers hear it again, so the state does not filter
    // out equal values.
    EXPECT_EQ(states.size(), 2u) << "the second run republishes disconnected";
    EXPECT_FALSE(coordinator->stoppingInput);
}

TEST_F(CoordinatorFixture, AfterUpdatePreparationStartUpDoesNothingAndReportsAreDropped) {
    auto coordinator = AppCoordinator::make(dependencies());
    const auto checker = coordinator->updateChecker();
    EXPECT_TRUE(checker->prepareForInstallation());
    // A repeated preparation still answers true but must not stop input a second time.
    EXPECT_TRUE(checker->prepareForInstallation());
    EXPECT_TRUE(coordinator->isPreparingForUpdate.get());
    EXPECT_EQ(coordinator->stopInputCount, 1) << "input stops once";
    usb->calls.clear();
    coordinator->startSystemServices();
    EXPECT_TRUE(usb->calls.empty());
    // A late report from a transport must not bring the connection state back while an update is
    // being prepared.
    usb->fireState(ConnectionState::connected("iPad"));
    EXPECT_EQ(coordinator->state.get(), ConnectionState::disconnected());

    checker->resumeAfterCancelledInstallation();
    EXPECT_FALSE(coordinator->isPreparingForUpdate.get());
    EXPECT_EQ(usb->calls, (std::vector<Call>{Call::start}));
    // Resuming is tied to a preparation that is still open. Without that, a second cancellation
    // would start the transports twice.
    checker->resumeAfterCancelledInstallation();
    EXPECT_EQ(usb->calls, (std::vector<Call>{Call::start})) << "nothing to resume without a preparation";
}

TEST_F(CoordinatorFixture, TheUpdateCheckerIsMadeOnceFromTheCoordinatorsDefaults) {
    // Stored before the coordinator exists; the value has to travel from these defaults through
    // the checker to the service's start call.
    defaults->set(std::string(PreferencesKey::automaticUpdateChecks), platform::PropertyList(false));
    auto coordinator = AppCoordinator::make(dependencies());
    const auto checker = coordinator->updateChecker();
    EXPECT_EQ(coordinator->updateChecker(), checker);
    EXPECT_FALSE(checker->automaticallyChecks.get());
    EXPECT_TRUE(updateServices.empty()) << "the service waits for the checker's start";
    checker->start();
    ASSERT_EQ(updateServices.size(), 1u);
    EXPECT_EQ(updateServices[0]->starts, (std::vector<std::optional<bool>>{false}));
}

// Takes the path used in a running app: the checker prepares, the service reports a cancellation,
// and the checker calls back into the coordinator to start input.
TEST_F(CoordinatorFixture, ACancelledInstallationStartsInputAgain) {
    auto coordinator = AppCoordinator::make(dependencies());
    const auto checker = coordinator->updateChecker();
    // Creates the update service, as the factory is not called before this.
    checker->start();
    ASSERT_TRUE(checker->prepareInstallation());
    EXPECT_EQ(coordinator->stopInputCount, 1);
    usb->calls.clear();
    checker->handleServiceEvent(UpdateServiceEvent::of(UpdateServiceEvent::Kind::cancelled));
    EXPECT_FALSE(coordinator->isPreparingForUpdate.get());
    EXPECT_EQ(usb->calls, (std::vector<Call>{Call::start}));
    EXPECT_FALSE(checker->isInstallationPrepared());
}

// The checker is shared and can outlive its coordinator, so its hooks must cope with the
// coordinator being gone: preparing then answers false and resuming has no effect.
TEST_F(CoordinatorFixture, TheCheckersHooksDoNothingOnceTheCoordinatorIsGone) {
    auto coordinator = AppCoordinator::make(dependencies());
    const auto checker = coordinator->updateChecker();
    checker->start();
    coordinator.reset();
    EXPECT_FALSE(checker->prepareInstallation());
    checker->resumeAfterCancelledInstallation();
    // Neither destroying the coordinator nor the refused preparation asks the USB transport to
    // stop.
    EXPECT_EQ(std::count(usb->calls.begin(), usb->calls.end(), Call::stop), 0);
}

TEST_F(CoordinatorFixture, TheLoginItemManagerIsMadeOnFirstUseAndKept) {
    auto service = std::make_shared<platform::FakeAppService>(platform::SMAppService::Status::enabled);
    auto d = dependencies();
    d.loginItemService = service;
    auto coordinator = AppCoordinator::make(std::move(d));
    // Creating the coordinator must not query the login item; the single status read below happens
    // when the manager is first asked for.
    EXPECT_EQ(service->statusReads, 0u);
    const auto manager = coordinator->launchAtLogin();
    EXPECT_EQ(coordinator->launchAtLogin(), manager);
    EXPECT_EQ(manager->service(), service);
    EXPECT_EQ(manager->status.get(), platform::SMAppService::Status::enabled);
    EXPECT_EQ(service->statusReads, 1u);

    manager->setEnabled(false);
    executor.runUntilIdle();
    EXPECT_EQ(service->unregisterCalls, 1u) << "requests run on the main queue";
    EXPECT_EQ(manager->status.get(), platform::SMAppService::Status::notRegistered);
}

// Swaps the fake for the real transport on a simulated radio, to show that the coordinator's calls
// have the intended effect on it: defaults, input queue, start, stop and replayed input.
TEST_F(CoordinatorFixture, TheRealBluetoothTransportIsDrivenThroughItsPort) {
    auto radio = platform::SimulatedRadio::make();
    radio->setState(platform::CBManagerState::unsupported);
    BluetoothTransport::Environment environment;
    environment.trustStore =
        std::make_shared<BluetoothTrustStore>(std::make_shared<MemoryBluetoothTrustPersistence>());
    environment.ioQueue = platform::DispatchQueue::make(std::string(BluetoothTransport::ioQueueLabel),
                                                        platform::DispatchQoS::userInitiated);
    environment.makeCentral = radio->maker();
    // A different object from the fixture's defaults, so the comparison below can hold only if the
    // coordinator has handed over its own.
    environment.defaults = std::make_shared<platform::UserDefaults>();
    environment.random = std::make_shared<platform::SeededSecRandom>(7);
    auto transport = BluetoothTransport::make(std::move(environment));
    auto d = dependencies();
    d.bluetooth = transport;
    auto coordinator = AppCoordinator::make(std::move(d));
    // Lets work queued during start-up finish before the transport's fields are read.
    executor.runUntilIdle();

    EXPECT_EQ(transport->routeDefaults, defaults) << "the coordinator's defaults, set on the I/O queue";
    EXPECT_EQ(transport->inputQueue, coordinator->inputQueue());
    EXPECT_EQ(transport->replayer->timerQueue(), coordinator->inputQueue());
    EXPECT_TRUE(transport->started);
    ASSERT_TRUE(transport->manager);

    // A replayed event reaches the pipeline with the Bluetooth kind.
    std::uint64_t handled = 0;
    coordinator->inputQueue()->sync([&] {
        auto& pipeline = *coordinator->input();
        InputPipelineSnapshot snapshot = pipeline.snapshot();
        // The session is made active on the Bluetooth route with a grant still running, so that
        // the replayed event is not turned away for lack of any of these.
        snapshot.sessionActive = true;
        snapshot.activeTransportKind = TransportKind::bluetooth;
        pipeline.apply(snapshot);
        pipeline.grantUntil = executor.now() + 10;
        // Compared as a difference, since the pipeline may have handled events earlier.
        const std::uint64_t before = pipeline.handleCount;
        transport->forwardReplayedEvent(PencilEvent{});
        handled = pipeline.handleCount - before;
    });
    EXPECT_EQ(handled, 1u) << "the replayed event reaches the pipeline";

    coordinator->stopInput();
    EXPECT_FALSE(transport->started);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::disconnected());

    // Once the coordinator is gone, the transport's input reaches nothing (and touches nothing freed).
    std::weak_ptr<InputPipeline> pipeline = coordinator->input();
    coordinator.reset();
    // Runs on the queue the transport still holds, as the coordinator can no longer be asked for
    // it.
    transport->inputQueue->sync([&] { transport->forwardReplayedEvent(PencilEvent{}); });
    executor.runUntilIdle();
    EXPECT_TRUE(pipeline.expired());
}

// Each stored value is broken in its own way: a file that is not valid JSON, bytes that do not
// decode, an unknown key name and a number out of range. Creation must still succeed.
TEST_F(CoordinatorFixture, StoredSettingsFallBackWhenUnreadable) {
    testing::TemporaryDirectory folder;
    const std::string storePath = folder.path() + "/pencil-shortcuts.json";
    platform::Files::writeAtomically(storePath, viewOf(std::string_view("{ not json")));
    defaults->set(std::string(AppCoordinator::mappingTabletKey), platform::PropertyList(Bytes{'x'}));
    defaults->set(std::string(AppCoordinator::drawClutchKeyKey), platform::PropertyList("middleShift"));
    defaults->set(std::string(AppCoordinator::gammaKey), platform::PropertyList(9.0));
    auto d = dependencies(false);
    d.pencilStore.emplace(storePath);
    auto coordinator = AppCoordinator::make(std::move(d));
    EXPECT_TRUE(coordinator->pencilLoadFailed);
    // The shortcuts come from the older defaults when the file cannot be read, and the failure is
    // remembered in pencilLoadFailed.
    EXPECT_EQ(coordinator->pencilShortcuts.get(), PencilShortcuts::fromLegacyDefaults(*defaults));
    EXPECT_EQ(coordinator->lastMappingTablet, std::nullopt);
    EXPECT_EQ(coordinator->drawClutchKey.get(), DrawClutchKey::leftShift);
    // The stored 9.0 is not taken as it stands; 2.0 is what comes out.
    EXPECT_EQ(coordinator->gamma.get(), 2.0f);
}

// The first shortcut file cannot be written (a full disk, a file where its folder goes): the session
// still takes edits, and the first save after space is back writes the file.
TEST_F(CoordinatorFixture, AFailedFirstShortcutSaveRefusesNoEdits) {
    testing::TemporaryDirectory folder;
    // A regular file sits at the path where the store needs a folder, so nothing can be written
    // below it.
    const std::string blocker = folder.path() + "/Quillcast";
    platform::Files::writeAtomically(blocker, viewOf(std::string_view("a file where the folder goes")));
    const std::string storePath = blocker + "/pencil-shortcuts.json";
    auto d = dependencies(false);
    d.pencilStore.emplace(storePath);
    auto coordinator = AppCoordinator::make(std::move(d));
    // A file that could not be written is not the same as one that could not be read, and must not
    // be flagged as a failed load.
    EXPECT_FALSE(coordinator->pencilLoadFailed);

    platform::Files::remove(blocker);
    PencilShortcuts edited = coordinator->pencilShortcuts.get();
    edited.squeeze = PencilBinding::builtin(PencilButtonAction::brushLarger);
    EXPECT_TRUE(coordinator->applyPencilShortcuts(edited));
    // Read through a new store, so the edit must have reached the disk and not just the
    // coordinator's memory.
    EXPECT_EQ(PencilShortcutStore(storePath).load(*defaults), edited);
}

TEST_F(CoordinatorFixture, PencilActivationNeedsVersion27) {
    defaults->set(std::string(AppCoordinator::pencilActivationKey), platform::PropertyList(true));
    // The preference is on in both passes, so the version alone decides: 26 gives false, 27 gives
    // true.
    for (auto [version, expected] : {std::pair{26, false}, std::pair{27, true}}) {
        auto d = dependencies(false);
        d.osMajorVersion = version;
        EXPECT_EQ(AppCoordinator::make(std::move(d))->pencilActivationCompatibilityEnabled.get(), expected)
            << version;
    }
}

// The fake transport and the notification centre outlive the coordinator and can still fire. The
// test passes if these late calls return without touching the destroyed object.
TEST_F(CoordinatorFixture, ACallbackThatOutlivesTheCoordinatorDoesNothing) {
    auto coordinator = AppCoordinator::make(dependencies());
    coordinator.reset();
    usb->fireState(ConnectionState::connected("iPad"));
    distributed->post(std::string(platform::accessibilityAPINotification));
    executor.runUntilIdle();
    SUCCEED();
}

TEST_F(CoordinatorFixture, ATransportThatReleasesTheCoordinatorWhileStoppingIsSafe) {
    auto coordinator = AppCoordinator::make(dependencies());
    // Captures the local pointer by reference, so the reset drops the test's own hold on the
    // coordinator while its stopInput is still running.
    usb->whenCalled = [&](Call call) {
        if (call == Call::stop) coordinator.reset();
    };
    coordinator->stopInput();
    EXPECT_EQ(coordinator, nullptr);
    // USB is stopped before Bluetooth, so this stop came after the release: stopInput has to keep
    // its object alive until it has finished.
    EXPECT_EQ(bluetooth->calls.back(), "bluetooth.stop");
}

}  // namespace
}  // namespace quillcast
