#include <gtest/gtest.h>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/AppKit/SystemNotificationCenters.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeTransport.hpp"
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
    EXPECT_EQ(bluetooth->pipeline.lock(), coordinator->input());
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
    coordinator->input()->grantUntil = executor.now() + 10;
    usb->fireState(ConnectionState::connected("iPad"));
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
    EXPECT_EQ(coordinator->input()->resetCount, 1);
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
    EXPECT_TRUE(coordinator->updateChecker().prepareForInstallation());
    EXPECT_TRUE(coordinator->isPreparingForUpdate.get());
    EXPECT_EQ(coordinator->stopInputCount, 1);
    usb->calls.clear();
    coordinator->startSystemServices();
    EXPECT_TRUE(usb->calls.empty());
    usb->fireState(ConnectionState::connected("iPad"));
    EXPECT_EQ(coordinator->state.get(), ConnectionState::disconnected());

    coordinator->updateChecker().resumeAfterCancelledInstallation();
    EXPECT_FALSE(coordinator->isPreparingForUpdate.get());
    EXPECT_EQ(usb->calls, (std::vector<Call>{Call::start}));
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
