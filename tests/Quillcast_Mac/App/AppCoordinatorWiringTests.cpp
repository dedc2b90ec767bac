// The coordinator wired to the application's real objects, in virtual time: the Bluetooth transport on
// the simulated radio, the Wi-Fi transport whose Bluetooth side is that transport, the USB transport on
// fake channels, and the menu bar's reading of the coordinator and its actions.
#include <gtest/gtest.h>

#include <algorithm>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransportWiFi.hpp"
#include "Quillcast_Mac/MenuBar/MenuBarRootView.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"
#include "platform/Network/SimulatedPathMonitor.hpp"
#include "platform/Security/SecRandom.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDependencies.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeTransport.hpp"
#include "tests/support/ProximityRecorder.hpp"

namespace quillcast {
namespace {

using testing::FakeBluetoothTransport;
using testing::FakeTransport;

// A coordinator's collaborators with these defaults and a recording injector.
AppCoordinator::Dependencies coordinatorDependencies(platform::ManualExecutor& executor,
                                                     std::shared_ptr<platform::UserDefaults> defaults,
                                                     std::shared_ptr<Transport> usb,
                                                     std::shared_ptr<BluetoothTransportPort> bluetooth) {
    // The helper's clock reads the executor by reference, so the executor has to outlive the
    // coordinator built from these.
    auto d = testing::coordinatorDependencies(executor, std::move(usb), std::move(bluetooth));
    d.injector = std::make_shared<testing::ProximityRecorder>();
    // Replaces the helper's fresh store with the caller's, which lets a test recognise that very
    // object where the coordinator passes it on.
    d.defaults = std::move(defaults);
    return d;
}

// A browser that records its start and cancel and never reports.
class RecordingBrowser final : public WiFiBrowser {
  public:
    // Holds a reference to the fixture's log, which must outlive the browser; all browsers append
    // to the same list.
    explicit RecordingBrowser(std::vector<std::string>& log) : log_(log) {}
    // Both handlers are dropped, so the Wi-Fi transport finds no device by itself and a test has
    // to build its own WiFiDevice.
    void setStateUpdateHandler(StateHandler) override {}
    void setBrowseResultsChangedHandler(ResultsHandler) override {}
    void start(std::shared_ptr<platform::DispatchQueue>) override { log_.push_back("start"); }
    void cancel() override { log_.push_back("cancel"); }

  private:
    std::vector<std::string>& log_;
};

// Holds a real Bluetooth transport, already paired with one iPad, and hands the coordinator a
// Wi-Fi environment built around that same transport. The closures capture the fixture, so a
// coordinator must be gone before the fixture is; the tests keep it in a local variable for that.
struct RealTransportsFixture : ::testing::Test {
    static inline const Bytes hostID =
        Bytes{0xc0, 0xff, 0xee, 0x01, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static inline const BluetoothTrustKey paired{BluetoothEndpoint::production, Bytes(16, 1)};

    platform::ManualExecutor executor;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    std::shared_ptr<FakeTransport> usb = FakeTransport::make(TransportKind::usb);
    std::shared_ptr<platform::SimulatedRadio> radio = platform::SimulatedRadio::make();
    std::shared_ptr<MemoryBluetoothTrustPersistence> persistence =
        std::make_shared<MemoryBluetoothTrustPersistence>();
    // One of several owners: the coordinator and the Wi-Fi side's adapter also hold it, and the
    // release test gives this one up last.
    std::shared_ptr<BluetoothTransport> bluetooth;
    // Gains an entry per monitor made and loses none, so the index tells the first start's monitor
    // from the second's.
    std::vector<std::shared_ptr<platform::SimulatedPathMonitor>> monitors;
    std::vector<std::string> log;

    RealTransportsFixture() {
        const BluetoothTrustStore::StoredPeer peer{
            paired.peerID, *platform::UUID::parse("00000001-0000-0000-0000-000000000000"),
            "Studio iPad", platform::SecureBytes(Bytes(32, 1)),
            std::nullopt,  {}};
        // The pairing is stored as JSON before the trust store is made over the same persistence,
        // so the store can find it whenever it first reads.
        persistence->put("store-v1", platform::encodeJSON(BluetoothTrustStore::StoreData{hostID, {peer}}));
        BluetoothTransport::Environment environment;
        environment.trustStore = std::make_shared<BluetoothTrustStore>(persistence);
        environment.ioQueue = platform::DispatchQueue::make(std::string(BluetoothTransport::ioQueueLabel),
                                                            platform::DispatchQoS::userInitiated);
        environment.makeCentral = radio->maker();
        // A different object from the fixture's defaults: when routeDefaults later equals the
        // latter, it can only have come through the coordinator.
        environment.defaults = std::make_shared<platform::UserDefaults>();
        environment.random = std::make_shared<platform::SeededSecRandom>(7);
        bluetooth = BluetoothTransport::make(std::move(environment));
    }

    AppCoordinator::Dependencies dependencies() {
        auto d = coordinatorDependencies(executor, defaults, usb, bluetooth);
        WiFiTransport::Environment wifi;
        // Wraps the very transport the coordinator also gets, so trust lookups and advertised
        // routes on the Wi-Fi side reach this object.
        wifi.bluetooth = BluetoothTransportWiFi::make(bluetooth);
        // Both arguments are ignored, so the log shows how many browsers started or stopped but
        // not which endpoint each was for.
        wifi.makeBrowser = [this](const std::string&, bool) {
            return std::make_shared<RecordingBrowser>(log);
        };
        wifi.makePathMonitor = [this] {
            // The fixture keeps a second reference, so a monitor can still be inspected after the
            // transport has dropped it.
            monitors.push_back(platform::SimulatedPathMonitor::make());
            return monitors.back();
        };
        d.wifi = std::move(wifi);
        return d;
    }

    // Counts log entries containing the text, from the radio's creation onward. The total is
    // cumulative: after two starts a test expects 2, not 1.
    std::size_t radioCalls(std::string_view what) const {
        const auto& calls = radio->callLog();
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.find(what) != std::string::npos;
        }));
    }
};

TEST_F(RealTransportsFixture, TheCoordinatorBuildsAttachesStartsAndStopsTheRealBluetoothTransport) {
    // The radio is on before any central exists, so the scan has to come from the state report the
    // new central receives.
    radio->setState(platform::CBManagerState::poweredOn);
    auto coordinator = AppCoordinator::make(dependencies());
    executor.advance(1);  // the central reports the radio's state

    EXPECT_EQ(bluetooth->routeDefaults, defaults);
    EXPECT_EQ(bluetooth->inputQueue, coordinator->inputQueue()) << "attached to the pipeline";
    EXPECT_TRUE(bluetooth->started);
    EXPECT_TRUE(bluetooth->manager) << "started: the central is made";
    EXPECT_EQ(radioCalls("scanForPeripherals"), 1u) << "the powered-on report starts the scan";
    ASSERT_EQ(coordinator->bluetooth(), bluetooth);

    coordinator->stopInput();
    // Nothing runs the executor between the stop and this check, so the stop must have finished by
    // the time it returned.
    EXPECT_FALSE(bluetooth->started) << "stop waits for the I/O queue";
    EXPECT_EQ(radioCalls("stopScan"), 1u);

    // Started again with the radio on, it scans; stopped again, it stops scanning.
    coordinator->startSystemServices();
    executor.runUntilIdle();
    EXPECT_TRUE(bluetooth->started);
    EXPECT_EQ(radioCalls("scanForPeripherals"), 2u);
    coordinator->stopInput();
    EXPECT_EQ(radioCalls("stopScan"), 2u);
    EXPECT_FALSE(bluetooth->started);
}

TEST_F(RealTransportsFixture, TheWiFiTransportStartsAndStopsOnTheRealBluetoothSide) {
    auto coordinator = AppCoordinator::make(dependencies());
    executor.runUntilIdle();
    const auto& wifi = coordinator->wifi();

    ASSERT_TRUE(wifi->started);
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_TRUE(monitors[0]->isStarted()) << "the path monitor watches on the main queue";
    EXPECT_EQ(log, (std::vector<std::string>{"start", "start"})) << "one LAN browser per endpoint";

    // Its trust is the Bluetooth transport's: the paired iPad may connect, another may not.
    auto listed = [](const BluetoothTrustKey& key) {
        // Apart from the key, both listed devices are identical, so a different answer from
        // mayAutoConnect can come from the trust store alone.
        auto service = WirelessDiscovery::Device::make(
            platform::NWEndpoint::service("QC", "_quillcast._udp", "local."), key.peerID, "iPad13,4", "inst",
            WirelessDiscovery::Route{false, "c0ffee01", 1}, 50000);
        return WiFiDevice{key, *service, false};
    };
    EXPECT_TRUE(wifi->mayAutoConnect(listed(paired)));
    EXPECT_FALSE(wifi->mayAutoConnect(listed({BluetoothEndpoint::production, Bytes(16, 2)})));

    // Stop: Wi-Fi first (its routes withdrawn from Bluetooth while that still runs), then Bluetooth.
    bluetooth->runOnIOQueue([&] {
        // A route is planted first; without it the later check for an empty list would pass even
        // if the stop withdrew nothing.
        bluetooth->updateAdvertisedRoutes({{paired, WirelessDiscovery::Route{false, "c0ffee01", 1}}});
    });
    coordinator->stopInput();
    EXPECT_FALSE(wifi->started);
    EXPECT_TRUE(monitors[0]->isCancelled());
    EXPECT_EQ(log, (std::vector<std::string>{"start", "start", "cancel", "cancel"}));
    bluetooth->runOnIOQueue([&] { EXPECT_TRUE(bluetooth->advertisedRoutes.empty()); });
    EXPECT_FALSE(bluetooth->started);

    // A later start builds a fresh monitor.
    coordinator->startSystemServices();
    executor.runUntilIdle();
    EXPECT_TRUE(wifi->started);
    // The cancelled monitor stays in the list as entry 0, so the restart's monitor is entry 1.
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_TRUE(monitors[1]->isStarted());
}

TEST_F(RealTransportsFixture, ReleasingTheCoordinatorReleasesBothTransports) {
    std::weak_ptr<WiFiTransport> wifi;
    {
        auto coordinator = AppCoordinator::make(dependencies());
        executor.runUntilIdle();
        wifi = coordinator->wifi();
        coordinator->stopInput();
    }
    // Queued blocks can own references, so they are run off before the pointer is judged.
    executor.runUntilIdle();
    EXPECT_TRUE(wifi.expired());
    std::weak_ptr<BluetoothTransport> weak = bluetooth;
    // The fixture's own share goes here. Had the Wi-Fi side leaked its share, the weak pointer
    // would still be alive below.
    bluetooth.reset();
    executor.runUntilIdle();
    EXPECT_TRUE(weak.expired()) << "the Wi-Fi side held it only as long as the Wi-Fi transport lived";
}

// --- The menu bar's view of the coordinator

struct MenuBarReadingFixture : ::testing::Test {
    platform::ManualExecutor executor;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    std::shared_ptr<FakeTransport> usb = FakeTransport::make(TransportKind::usb);
    std::shared_ptr<FakeBluetoothTransport> bluetooth = FakeBluetoothTransport::make();
    // Declared last because its initialiser uses the members above; it is also destroyed first,
    // while the executor its clock reads still exists.
    std::shared_ptr<AppCoordinator> coordinator =
        AppCoordinator::make(coordinatorDependencies(executor, defaults, usb, bluetooth));
};

TEST_F(MenuBarReadingFixture, TheReadingIsTheCoordinatorsStateAtThatMoment) {
    executor.runUntilIdle();
    ConnectedDevice device;
    device.modelIdentifier = "iPad13,4";
    coordinator->wifi()->onDeviceConnected(device);
    coordinator->wifi()->onState(ConnectionState::connected("iPad"));
    coordinator->manualAttempt = ManualAttempt{
        platform::UUID(), {BluetoothEndpoint::lab, platform::UUID()}, "iPad", TransportKind::wifi};
    coordinator->bluetoothDeferredForUSB = true;
    coordinator->wifi()->session = 42;

    const auto r = coordinator->reading();
    EXPECT_TRUE(r.state.isConnected());
    EXPECT_EQ(r.activeTransportKind, TransportKind::wifi);
    ASSERT_TRUE(r.connectedDevice);
    EXPECT_EQ(r.connectedDevice->modelIdentifier, "iPad13,4");
    EXPECT_TRUE(r.cursorControlGranted);
    EXPECT_FALSE(r.usbTransportIsUSBTransport) << "a recording transport cannot be disconnected";
    EXPECT_EQ(r.activeWirelessSessionGeneration, 42u) << "the Wi-Fi transport's session";
    EXPECT_EQ(r.manualAttemptDiscoveryKey, (BluetoothDiscoveryKey{BluetoothEndpoint::lab, platform::UUID()}));
    EXPECT_TRUE(r.bluetoothDeferredForUSB);
    EXPECT_FALSE(r.hasBluetoothPairingPrompt);
    // Not yet kept by the coordinator: nothing to offer, nothing requested.
    EXPECT_FALSE(r.lastAuthenticatedPairedDevice || r.pendingConnectionKey || r.didRequestAccessibility ||
                 r.accessibilityNeedsRestart);
    EXPECT_TRUE(r.availableDevices.empty());

    // Wi-Fi is still the active transport here, so the generation disappears because the session
    // did.
    coordinator->wifi()->session.reset();
    EXPECT_FALSE(coordinator->reading().activeWirelessSessionGeneration);
    // Bluetooth connects before Wi-Fi drops, and the active kind must end up as Bluetooth for the
    // last check to say anything about it.
    bluetooth->onState(ConnectionState::connected("iPad"));
    coordinator->wifi()->onState(ConnectionState::disconnected());
    ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::bluetooth);
    EXPECT_FALSE(coordinator->reading().activeWirelessSessionGeneration)
        << "a recording Bluetooth transport has no connected session";
}

TEST(AppCoordinatorMenuBar, TheAccessibilityButtonNamesTheSettingsOfTheRunningSystem) {
    struct Case {
        platform::OperatingSystemVersion version;
        std::string_view title;
    };
    // The titles change at 27.0 and at 27.3. Version 27.2.9 is still below the second step, as its
    // minor number 2 is less than 3 whatever the patch number says.
    for (const Case& c : {Case{{26, 4, 0}, "Open Accessibility Settings\u2026"},
                          Case{{27, 0, 0}, "Open Device Control and Data Access\u2026"},
                          Case{{27, 2, 9}, "Open Device Control and Data Access\u2026"},
                          Case{{27, 3, 0}, "Open System & App Protection Override\u2026"}}) {
        // Lives for one pass of the loop, so each case's version is undone before the next and
        // none reaches another test.
        platform::ScopedOperatingSystemVersion scope(c.version);
        EXPECT_EQ(AppCoordinator::accessibilitySettingsButtonTitle(), c.title)
            << c.version.majorVersion << "." << c.version.minorVersion;
    }
}

// The concrete USB transport carrying input, its session generation moving on with each Hello.
struct MenuBarUSBFixture : testing::USBTransportTest {
    std::shared_ptr<AppCoordinator> coordinator;

    // The coordinator starts the transport: the iPad is on the cable first.
    void SetUp() override {
        hub->list(7);
        coordinator = AppCoordinator::make(
            coordinatorDependencies(executor, defaults, transport, FakeBluetoothTransport::make()));
        executor.runUntilIdle();
    }

    // Builds a menu from the coordinator's present state and returns a copy of the Disconnect
    // action, or null if no such button is shown. The view is gone once this returns, so the
    // action has to carry what it needs, including which session it was built for.
    std::function<void()> disconnectButton() {
        MenuBarRootView view(coordinator, {}, {}, ColorScheme::light);
        for (const MenuBarItem& item : view.body().items)
            if (item.kind == MenuBarItem::Kind::button && item.title == "Disconnect") return item.action;
        return nullptr;
    }
};

TEST_F(MenuBarUSBFixture, DisconnectFromAMenuBuiltForAnOlderSessionLeavesTheNewerOneAlone) {
    openChannel();
    transport->onState(ConnectionState::connected("iPad"));
    ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::usb);
    const auto reading = coordinator->reading();
    EXPECT_TRUE(reading.usbTransportIsUSBTransport);
    EXPECT_EQ(reading.usbGeneration, transport->generation);

    auto stale = disconnectButton();
    ASSERT_TRUE(stale);
    ++transport->generation;  // the iPad said Hello again: a newer session
    // Built for the generation before the increment, the action must find a mismatch and do
    // nothing.
    stale();
    EXPECT_FALSE(transport->userDisconnected);
    EXPECT_FALSE(hasPausedCableRecord());

    // A menu built now reads the new generation, so its action matches and goes through.
    auto current = disconnectButton();
    ASSERT_TRUE(current);
    current();
    EXPECT_TRUE(transport->userDisconnected) << "the user disconnect pauses the cable";
    EXPECT_TRUE(hasPausedCableRecord());
}

}  // namespace
}  // namespace quillcast
