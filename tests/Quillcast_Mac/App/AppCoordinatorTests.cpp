#include <gtest/gtest.h>

#include <algorithm>

#include "Quillcast_Mac/Bluetooth/BluetoothTrustPersistence.hpp"
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/AppKit/SystemNotificationCenters.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Security/SecRandom.hpp"
#include "platform/ServiceManagement/FakeAppService.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeTransport.hpp"
#include "tests/support/FakeUpdateService.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TransportModelPrinters.hpp"

namespace quillcast {
namespace {

using testing::FakeBluetoothTransport;
using testing::FakeTransport;
using Call = FakeTransport::Call;

struct CoordinatorFixture : ::testing::Test {
    platform::ManualExecutor executor;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    std::shared_ptr<FakeTransport> usb = FakeTransport::make(TransportKind::usb);
    std::shared_ptr<FakeBluetoothTransport> bluetooth = FakeBluetoothTransport::make();
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<platform::NotificationCenter> workspace =
        std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<platform::NotificationCenter> distributed =
        std::make_shared<platform::NotificationCenter>();
    bool access = true;
    int accessChecks = 0;
    std::vector<std::string> log;
    std::vector<std::shared_ptr<testing::FakeUpdateService>> updateServices;

    AppCoordinator::Dependencies dependencies(bool startsSystemServices = true) {
        AppCoordinator::Dependencies d;
        d.defaults = defaults;
        d.usb = usb;
        d.bluetooth = bluetooth;
        d.postAccessCheck = [this] {
            ++accessChecks;
            return access;
        };
        d.clock = [this] { return executor.now(); };
        d.notificationCenter = center;
        d.workspaceCenter = workspace;
        d.distributedCenter = distributed;
        d.inputMonitoringCheck = [] { return true; };
        d.startsSystemServices = startsSystemServices;
        d.makeUpdateService = [this] {
            updateServices.push_back(std::make_shared<testing::FakeUpdateService>());
            return updateServices.back();
        };
        return d;
    }

    void logTransports() {
        bluetooth->log = &log;
        usb->whenCalled = [this](Call call) { log.push_back("usb." + std::string(testing::callName(call))); };
    }
};

TEST_F(CoordinatorFixture, StartUpRunsInOrderAndStartsTheTransportsWithAccess) {
    defaults->set("paused", platform::PropertyList(true));
    defaults->set("Quillcast.sessionPaused", platform::PropertyList(true));
    logTransports();
    auto coordinator = AppCoordinator::make(dependencies());

    // The legacy keys went before the route defaults arrived; attach precedes the wiring's start.
    EXPECT_FALSE(bluetooth->legacyKeyPresentAtRouteDefaults);
    for (auto key : AppCoordinator::legacyPauseKeys) EXPECT_FALSE(defaults->contains(key)) << key;
    EXPECT_EQ(log, (std::vector<std::string>{"bluetooth.routeDefaults(on queue)", "bluetooth.attach",
                                             "usb.start", "bluetooth.start"}));
    EXPECT_EQ(bluetooth->ioQueueHops, 1);
    EXPECT_EQ(bluetooth->routeDefaults, defaults);
    EXPECT_TRUE(coordinator->realtime);
    EXPECT_EQ(coordinator->inputQueue()->label(), AppCoordinator::inputQueueLabel);
    EXPECT_EQ(coordinator->inputQueue()->qos(), platform::DispatchQoS::userInteractive);
    ASSERT_FALSE(bluetooth->pipeline.expired());
    EXPECT_EQ(bluetooth->pipeline.lock()->queue(), coordinator->inputQueue());
    EXPECT_EQ(coordinator->wifi()->input.lock(), coordinator->input());
    EXPECT_TRUE(coordinator->wifi()->started);
    EXPECT_FALSE(usb->onEvent) << "real-time input reaches the pipeline directly";
    EXPECT_TRUE(usb->onState && usb->onDeviceConnected && usb->onDeviceInfo);
    EXPECT_EQ(coordinator->sessionObserverCount(), 4u);
    EXPECT_EQ(coordinator->subscriptionCount(), 10u);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::disconnected());
}

TEST_F(CoordinatorFixture, WithoutSystemServicesNothingStartsAndRealtimeFollowsTheForcing) {
    for (bool force : {false, true}) {
        auto d = dependencies(false);
        d.forceRealtime = force;
        usb->calls.clear();
        auto coordinator = AppCoordinator::make(std::move(d));
        EXPECT_TRUE(usb->calls.empty()) << force;
        EXPECT_EQ(coordinator->realtime, force);
        EXPECT_EQ(coordinator->subscriptionCount(), 5u) << "the three system subscriptions are left out";
        EXPECT_EQ(coordinator->sessionObserverCount(), 0u);
        EXPECT_EQ(accessChecks, 0);
        coordinator->startSystemServices();
        EXPECT_TRUE(usb->calls.empty()) << "start-up is off for good";
    }
}

TEST_F(CoordinatorFixture, WithoutRealtimeThePipelineRunsOnTheMainQueueAndEventsComeThroughTheCoordinator) {
    auto coordinator = AppCoordinator::make(dependencies(false));
    EXPECT_EQ(coordinator->inputQueue(), platform::DispatchQueue::main());
    EXPECT_TRUE(coordinator->wifi()->input.expired());
    EXPECT_TRUE(bluetooth->calls.empty() || bluetooth->calls.back() != "bluetooth.attach");
    EXPECT_TRUE(bluetooth->pipeline.expired());
    ASSERT_TRUE(usb->onEvent);
    ASSERT_TRUE(bluetooth->onEvent);
    ASSERT_TRUE(coordinator->wifi()->onEvent);

    std::vector<PencilEvent> delivered;
    coordinator->input()->onEvent = [&](const PencilEvent& event, TransportKind) {
        delivered.push_back(event);
    };
    usb->fireState(ConnectionState::connected("iPad"));
    coordinator->input()->grantUntil = executor.now() + 10;  // the route change dropped the grant
    PencilEvent event;
    event.timestampMs = 7;
    usb->fireEvent(event);
    bluetooth->fireEvent(event);  // not the route
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].timestampMs, 7u);
}

TEST_F(CoordinatorFixture, WithoutAccessNoTransportStartsAndTheStateAsksForPermission) {
    access = false;
    auto coordinator = AppCoordinator::make(dependencies());
    EXPECT_TRUE(usb->calls.empty());
    EXPECT_TRUE(bluetooth->calls.empty() || bluetooth->calls.back() != "bluetooth.start");
    EXPECT_FALSE(coordinator->wifi()->started);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::error("Cursor control permission required"));
    EXPECT_TRUE(coordinator->observesAccessibility());

    // Access granted later: the system's notification starts everything.
    access = true;
    distributed->post(std::string(platform::accessibilityAPINotification));
    executor.runUntilIdle();
    EXPECT_EQ(usb->calls, (std::vector<Call>{Call::start}));
    EXPECT_FALSE(coordinator->observesAccessibility());
}

TEST_F(CoordinatorFixture, StopInputStopsTheTransportsInOrderAndRunsAgainWhenCalledAgain) {
    auto coordinator = AppCoordinator::make(dependencies());
    usb->fireState(ConnectionState::connected("iPad"));
    EXPECT_EQ(coordinator->activeTransportKind.get(), TransportKind::usb);
    logTransports();
    usb->whenCalled = [&](Call call) {
        log.push_back("usb." + std::string(testing::callName(call)));
        if (call == Call::stop) usb->fireState(ConnectionState::disconnected());  // ignored while stopping
    };

    std::vector<ConnectionState> states;
    auto watch = coordinator->state.subscribe([&](const ConnectionState& s) { states.push_back(s); },
                                              platform::CurrentValue::skip);
    coordinator->stopInput();
    EXPECT_EQ(log, (std::vector<std::string>{"usb.stop", "bluetooth.stop"}));
    EXPECT_EQ(coordinator->activeTransportKind.get(), std::nullopt);
    EXPECT_EQ(coordinator->sessionObserverCount(), 0u);
    EXPECT_EQ(coordinator->observerGeneration, 1u);
    EXPECT_EQ(coordinator->cursorAccess().grantExpiry, 0);
    EXPECT_EQ(coordinator->input()->resetCount, 2) << "once for the route, once for the stop";
    EXPECT_EQ(coordinator->input()->lastReset, std::make_pair(true, false));
    EXPECT_FALSE(coordinator->input()->snapshot().sessionActive);
    EXPECT_EQ(states, (std::vector<ConnectionState>{ConnectionState::disconnected()}));

    coordinator->stopInput();
    EXPECT_EQ(coordinator->stopInputCount, 2);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(states.size(), 2u) << "the second run republishes disconnected";
    EXPECT_FALSE(coordinator->stoppingInput);
}

TEST_F(CoordinatorFixture, AfterUpdatePreparationStartUpDoesNothingAndReportsAreDropped) {
    auto coordinator = AppCoordinator::make(dependencies());
    const auto checker = coordinator->updateChecker();
    EXPECT_TRUE(checker->prepareForInstallation());
    EXPECT_TRUE(checker->prepareForInstallation());
    EXPECT_TRUE(coordinator->isPreparingForUpdate.get());
    EXPECT_EQ(coordinator->stopInputCount, 1) << "input stops once";
    usb->calls.clear();
    coordinator->startSystemServices();
    EXPECT_TRUE(usb->calls.empty());
    usb->fireState(ConnectionState::connected("iPad"));
    EXPECT_EQ(coordinator->state.get(), ConnectionState::disconnected());

    checker->resumeAfterCancelledInstallation();
    EXPECT_FALSE(coordinator->isPreparingForUpdate.get());
    EXPECT_EQ(usb->calls, (std::vector<Call>{Call::start}));
    checker->resumeAfterCancelledInstallation();
    EXPECT_EQ(usb->calls, (std::vector<Call>{Call::start})) << "nothing to resume without a preparation";
}

TEST_F(CoordinatorFixture, TheUpdateCheckerIsMadeOnceFromTheCoordinatorsDefaults) {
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

TEST_F(CoordinatorFixture, ACancelledInstallationStartsInputAgain) {
    auto coordinator = AppCoordinator::make(dependencies());
    const auto checker = coordinator->updateChecker();
    checker->start();
    ASSERT_TRUE(checker->prepareInstallation());
    EXPECT_EQ(coordinator->stopInputCount, 1);
    usb->calls.clear();
    checker->handleServiceEvent(UpdateServiceEvent::of(UpdateServiceEvent::Kind::cancelled));
    EXPECT_FALSE(coordinator->isPreparingForUpdate.get());
    EXPECT_EQ(usb->calls, (std::vector<Call>{Call::start}));
    EXPECT_FALSE(checker->isInstallationPrepared());
}

TEST_F(CoordinatorFixture, TheCheckersHooksDoNothingOnceTheCoordinatorIsGone) {
    auto coordinator = AppCoordinator::make(dependencies());
    const auto checker = coordinator->updateChecker();
    checker->start();
    coordinator.reset();
    EXPECT_FALSE(checker->prepareInstallation());
    checker->resumeAfterCancelledInstallation();
    EXPECT_EQ(std::count(usb->calls.begin(), usb->calls.end(), Call::stop), 0);
}

TEST_F(CoordinatorFixture, TheLoginItemManagerIsMadeOnFirstUseAndKept) {
    auto service = std::make_shared<platform::FakeAppService>(platform::SMAppService::Status::enabled);
    auto d = dependencies();
    d.loginItemService = service;
    auto coordinator = AppCoordinator::make(std::move(d));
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

TEST_F(CoordinatorFixture, TheRealBluetoothTransportIsDrivenThroughItsPort) {
    auto radio = platform::SimulatedRadio::make();
    radio->setState(platform::CBManagerState::unsupported);
    BluetoothTransport::Environment environment;
    environment.trustStore =
        std::make_shared<BluetoothTrustStore>(std::make_shared<MemoryBluetoothTrustPersistence>());
    environment.ioQueue = platform::DispatchQueue::make(std::string(BluetoothTransport::ioQueueLabel),
                                                        platform::DispatchQoS::userInitiated);
    environment.makeCentral = radio->maker();
    environment.defaults = std::make_shared<platform::UserDefaults>();
    environment.random = std::make_shared<platform::SeededSecRandom>(7);
    auto transport = BluetoothTransport::make(std::move(environment));
    auto d = dependencies();
    d.bluetooth = transport;
    auto coordinator = AppCoordinator::make(std::move(d));
    executor.runUntilIdle();

    EXPECT_EQ(transport->routeDefaults, defaults) << "the coordinator's defaults, set on the I/O queue";
    EXPECT_EQ(transport->inputQueue, coordinator->inputQueue());
    EXPECT_EQ(transport->eventReplayer->timerQueue(), coordinator->inputQueue());
    EXPECT_TRUE(transport->started);
    ASSERT_TRUE(transport->manager);

    // A replayed event reaches the pipeline with the Bluetooth kind.
    std::vector<TransportKind> kinds;
    coordinator->inputQueue()->sync([&] {
        auto& pipeline = *coordinator->input();
        InputPipelineSnapshot snapshot = pipeline.snapshot();
        snapshot.sessionActive = true;
        snapshot.activeTransportKind = TransportKind::bluetooth;
        pipeline.apply(snapshot);
        pipeline.grantUntil = executor.now() + 10;
        pipeline.onEvent = [&](const PencilEvent&, TransportKind kind) { kinds.push_back(kind); };
        transport->forwardReplayedEvent(PencilEvent{});
    });
    EXPECT_EQ(kinds, (std::vector<TransportKind>{TransportKind::bluetooth}));

    coordinator->stopInput();
    EXPECT_FALSE(transport->started);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::disconnected());

    // Once the coordinator is gone, the transport's input reaches nothing.
    coordinator.reset();
    transport->inputQueue->sync([&] { transport->forwardReplayedEvent(PencilEvent{}); });
    executor.runUntilIdle();
    EXPECT_EQ(kinds.size(), 1u);
}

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
    EXPECT_EQ(coordinator->pencilShortcuts.get(), PencilShortcuts::fromLegacyDefaults(*defaults));
    EXPECT_EQ(coordinator->lastMappingTablet, std::nullopt);
    EXPECT_EQ(coordinator->drawClutchKey.get(), DrawClutchKey::leftShift);
    EXPECT_EQ(coordinator->gamma.get(), 2.0f);
}

TEST_F(CoordinatorFixture, PencilActivationNeedsVersion27) {
    defaults->set(std::string(AppCoordinator::pencilActivationKey), platform::PropertyList(true));
    for (auto [version, expected] : {std::pair{26, false}, std::pair{27, true}}) {
        auto d = dependencies(false);
        d.osMajorVersion = version;
        EXPECT_EQ(AppCoordinator::make(std::move(d))->pencilActivationCompatibilityEnabled.get(), expected)
            << version;
    }
}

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
    usb->whenCalled = [&](Call call) {
        if (call == Call::stop) coordinator.reset();
    };
    coordinator->stopInput();
    EXPECT_EQ(coordinator, nullptr);
    EXPECT_EQ(bluetooth->calls.back(), "bluetooth.stop");
}

}  // namespace
}  // namespace quillcast
