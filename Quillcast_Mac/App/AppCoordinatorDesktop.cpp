// What the settings page's bridge reads of the coordinator and asks of it (DesktopCoordinator), as a
// view that holds the coordinator strongly. The snapshot shows the settings, the display mapping, the
// connection state and route, the pairing prompt, the update checker and the launch-at-login manager
// as they are.
//
// Some of what the page shows has no state behind it yet and reads as its resting value: the
// Accessibility restart flag and the input-monitoring request (none).
//
// The page's actions write the coordinator's published settings (each runs its on-change rule once)
// or call its operations (retry, the rescan gate and the discovery refresh among them).
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/App/DesktopCoordinator.hpp"
#include "Quillcast_Mac/App/Permissions.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"

namespace quillcast {

namespace {

// The login-items pane of System Settings, which the login-item service opens.
constexpr std::string_view loginItemsSettingsURL =
    "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

// Holds no state of its own beyond the coordinator pointer. Readings are assembled afresh from the
// coordinator and the objects it hands out, and actions are passed straight on, so two views of
// one coordinator cannot disagree. The class sits in an unnamed namespace;
// AppCoordinator::desktop() at the end is what builds it.
class AppDesktopCoordinator final : public DesktopCoordinator {
  public:
    // The pointer must not be null: reading() and the actions dereference it without a test.
    explicit AppDesktopCoordinator(std::shared_ptr<AppCoordinator> coordinator)
        : coordinator_(std::move(coordinator)) {}

    // Fills one value from many sources in a single pass. The order matters in two places: the
    // wired trust key needs activeTransportKind filled first, and pendingDeviceName needs the
    // pairing prompt and the available devices, so it runs near the end.
    Reading reading() override {
        AppCoordinator& c = *coordinator_;
        Reading r;
        const AppCoordinator::DisplayMapping& mapping = c.displayMapping.get();
        r.displaySnapshot = mapping.snapshot;
        r.mappingTarget = mapping.target;
        // The regions are rebuilt from the mapping's area and mode, since the mapping stores no
        // DisplayMappingRegions of its own.
        const DisplayMappingRegions regions = mapping.regions();
        r.iPadRegion = regions.iPadRegion();
        r.displayRegion = regions.displayRegion();
        r.areaMode = mapping.mode;

        r.pencilMappingMode = c.pencilMappingMode.get();
        r.orientation = c.currentIPadOrientation.get();
        r.gamma = c.gamma.get();
        r.pencilRelativePointerSpeed = c.pencilRelativePointerSpeed.get();
        r.fingerRelativePointerSpeed = c.fingerRelativePointerSpeed.get();
        r.drawClutchKey = c.drawClutchKey.get();
        r.pencilShortcuts = c.pencilShortcuts.get();
        r.pencilRevision = c.pencilRevision;
        r.pencilLoadFailed = c.pencilLoadFailed;
        r.fingerTapEnabled = c.fingerTapEnabled.get();
        r.fingerScrollEnabled = c.fingerScrollEnabled.get();
        r.naturalScrolling = c.naturalScrolling.get();
        r.drawClutchEnabled = c.drawClutchEnabled.get();
        r.pencilActivationCompatibilityEnabled = c.pencilActivationCompatibilityEnabled.get();
        r.isPencilActivationCompatibilitySupported = c.isPencilActivationCompatibilitySupported;
        r.mappingTablet = c.currentMappingTablet();

        // Asked of the cursor access object on each reading rather than copied from a published
        // field. The coordinator's grant handlers therefore announce a change by hand with
        // sendObjectWillChange.
        r.cursorControlGranted = c.cursorAccess().hasAccess();
        r.hasInputMonitoring = c.hasInputMonitoring.get();

        const auto& updates = c.updateChecker();
        r.updateState = updates->state.get();
        r.availableVersion = updates->availableVersion();
        r.automaticallyChecks = updates->automaticallyChecks.get();
        r.isCheckEnabled = updates->isCheckEnabled();
        r.updatesSupported = updates->isSupported.get();

        const auto& login = c.launchAtLogin();
        r.loginStatus = login->status.get();
        r.loginIsChanging = login->isChanging.get();
        r.loginErrorMessage = login->errorMessage.get();

        r.state = c.state.get();
        r.connectedDevice = c.connectedDevice.get();
        r.activeTransportKind = c.activeTransportKind.get();
        r.bluetoothDeferredForUSB = c.bluetoothDeferredForUSB.get();
        r.bluetoothAvailability = c.bluetoothAvailability.get();
        r.wifiAccessIssue = c.wifiAccessIssue.get();
        // The same call the page's prepareRescan() makes, so what the reading shows and what a
        // press is told come from one rule.
        r.canRescan = c.prepareRescan();
        r.activeWirelessTrustKey = c.activeWirelessTrustKey();
        r.bluetoothEndpoint = c.bluetoothEndpoint.get();
        r.connectionIssue = c.connectionIssue.get();
        r.manualAttempt = c.manualAttempt.get();
        r.didCompletePencilTest = c.didCompletePencilTest.get();
        // The transport is held by its general type, so the USB details need a cast. If it is
        // another kind of transport, both fields keep their defaults.
        if (const auto wired = std::dynamic_pointer_cast<USBTransport>(c.usb())) {
            r.usbGeneration = wired->generation;
            // The generation above is reported whenever the wired transport exists, but its key
            // only while USB carries the connection. With Wi-Fi active and a cable plugged in, the
            // reading has a usbGeneration and no wiredConnectionTrustKey.
            if (r.activeTransportKind == TransportKind::usb) r.wiredConnectionTrustKey = wired->deviceKey;
        }
        r.activeWirelessSessionGeneration = c.activeWirelessSessionGeneration();
        r.usbAttachments = c.usbAttachments.get();
        r.bluetoothPairingPrompt = c.bluetoothPairingPrompt.get();
        // This list and the paired one below are recomputed on every reading, including the
        // advertisement matching behind them, so keep that work small.
        r.availableDevices = c.availableDevices();
        r.uniquePairedDevices = c.pairedDevices();
        r.pairedBluetoothDevices = c.pairedBluetoothDevices.get();
        if (const auto& wifi = c.wifi()) r.wifiSession = wifi->session;
        // Must stay below the prompt and availableDevices: it reads both from r, not from the
        // coordinator, and would find them empty any earlier.
        r.pendingDeviceName = pendingDeviceName(r);
        r.settingsTab = c.settingsTab.get();
        r.isPreparingForUpdate = c.isPreparingForUpdate.get();
        return r;
    }

    // The first of: the prompt's device, the discovered device of the pending Bluetooth connection, the
    // first available device.
    std::optional<std::string> pendingDeviceName(const Reading& r) const {
        if (r.bluetoothPairingPrompt) return r.bluetoothPairingPrompt->deviceName;
        // A pending key whose advertisement is no longer in the discovered list gives no name here
        // and falls through to the first available device.
        if (const auto& pending = coordinator_->pendingBluetoothConnection.get()) {
            for (const auto& seen : coordinator_->discoveredBluetoothDevices.get())
                if (seen.id == *pending) return seen.name;
        }
        // availableDevices() appends paired and Wi-Fi iPads behind the remaining advertisements,
        // so with one unpaired iPad advertising and one paired iPad in range, the unpaired one is
        // named.
        if (!r.availableDevices.empty()) return r.availableDevices.front().name;
        return std::nullopt;
    }

    // A reading draws on three objects that announce changes separately: the coordinator, the
    // login manager and the update checker. An observer of the coordinator alone is not subscribed
    // to the other two, hence the two getters below.
    platform::ObservableObject& observable() override { return *coordinator_; }
    platform::ObservableObject& loginItemObservable() override { return *coordinator_->launchAtLogin(); }
    platform::ObservableObject& updatesObservable() override { return *coordinator_->updateChecker(); }
    platform::Published<std::optional<TransportKind>>& activeTransportKind() override {
        return coordinator_->activeTransportKind;
    }

    // reading() copies the published login status and does not ask the service. This is the step
    // that asks it again and publishes the answer, so a status changed elsewhere shows up after
    // this call.
    void refreshLoginItemStatus() override {
        const auto& login = coordinator_->launchAtLogin();
        login->status = login->service()->status();
    }
    void refreshInputMonitoringStatus() override { coordinator_->refreshInputMonitoringStatus(); }
    void startSystemServices() override { coordinator_->startSystemServices(); }

    void setPencilMappingMode(PencilMappingMode mode) override { coordinator_->pencilMappingMode = mode; }
    void setIPadOrientation(IPadOrientation orientation,
                            const std::optional<ActiveDisplaySnapshot>& snapshot) override {
        coordinator_->setIPadOrientation(orientation, snapshot);
    }
    // An empty result means the edit should be dropped: the display is no longer the target, or
    // the pencil mapping is not absolute. In that case the coordinator has already taken in the
    // fresh display snapshot, so this is not a plain query.
    std::optional<ActiveDisplaySnapshot> snapshotIfTargeting(const ActiveDisplay& display) override {
        return coordinator_->snapshotIfTargeting(display);
    }
    void selectDisplay(platform::CGDirectDisplayID display) override { coordinator_->selectDisplay(display); }
    void setAreaMode(DisplayMappingMode mode, const ActiveDisplay& display) override {
        coordinator_->setAreaMode(mode, display);
    }
    // The page's Region and the coordinator's AreaRegion are separate enums and are translated by
    // hand. Every value other than iPadRegion comes out as displayRegion, so a new enumerator
    // would need a branch of its own.
    void setCustomRegion(const ActiveDisplay& display, Region region, const platform::CGRect& rect) override {
        coordinator_->setCustomRegion(display,
                                      region == Region::iPadRegion
                                          ? AppCoordinator::AreaRegion::iPadRegion
                                          : AppCoordinator::AreaRegion::displayRegion,
                                      rect);
    }
    void setGamma(float gamma) override { coordinator_->gamma = gamma; }
    void setPencilRelativePointerSpeed(double speed) override {
        coordinator_->pencilRelativePointerSpeed = speed;
    }
    void setFingerRelativePointerSpeed(double speed) override {
        coordinator_->fingerRelativePointerSpeed = speed;
    }
    void setSqueezeAction(PencilButtonAction action) override { coordinator_->setSqueezeAction(action); }
    void setDoubleTapAction(PencilButtonAction action) override { coordinator_->setDoubleTapAction(action); }
    // The result is the coordinator's verdict and is handed back unchanged, so the caller can tell
    // whether the shortcuts were taken.
    bool applyPencilShortcuts(const PencilShortcuts& shortcuts) override {
        return coordinator_->applyPencilShortcuts(shortcuts);
    }
    void setDrawClutchKey(DrawClutchKey key) override { coordinator_->drawClutchKey = key; }
    void setFingerTapEnabled(bool enabled) override { coordinator_->fingerTapEnabled = enabled; }
    void setFingerScrollEnabled(bool enabled) override { coordinator_->fingerScrollEnabled = enabled; }
    void setNaturalScrolling(bool enabled) override { coordinator_->naturalScrolling = enabled; }
    void setDrawClutchEnabled(bool enabled) override { coordinator_->drawClutchEnabled = enabled; }
    // Goes through the coordinator's method, unlike the neighbouring switches that assign a
    // published field. Keep the call, because a direct write to the field would bypass that
    // method.
    void setPencilActivationCompatibilityEnabled(bool enabled) override {
        coordinator_->setPencilActivationCompatibilityEnabled(enabled);
    }
    void setAutomaticallyChecksForUpdates(bool enabled) override {
        coordinator_->updateChecker()->automaticallyChecks = enabled;
    }
    void setLaunchAtLogin(bool enabled) override { coordinator_->launchAtLogin()->setEnabled(enabled); }
    void setSettingsTab(SettingsTab tab) override { coordinator_->setSettingsTab(tab); }

    void retryConnection() override { coordinator_->retryConnection(); }
    bool prepareRescan() override { return coordinator_->prepareRescan(); }
    // Does nothing when there is no Wi-Fi transport. The Bluetooth refresh below has no such test
    // and relies on bluetoothControls() being set.
    void rescanWiFi() override {
        if (const auto& wifi = coordinator_->wifi()) wifi->rescan();
    }
    void refreshBluetoothDiscovery(bool onlyIfStale) override {
        coordinator_->bluetoothControls()->refreshDiscovery(onlyIfStale);
    }
    void refreshDiscovery() override { coordinator_->refreshDiscovery(); }
    // Clears the shown issue and nothing else; the connection state and a running manual attempt
    // are left as they are.
    void dismissConnectionIssue() override { coordinator_->connectionIssue = std::nullopt; }

    // With a trust key the look-up goes by that key alone; the discovery key counts only when
    // trust is empty. See resolveDevice().
    std::optional<WiFiDevice> matchingWiFiDevice(const BluetoothDiscoveryKey& discovery,
                                                 const std::optional<BluetoothTrustKey>& trust) override {
        return coordinator_->resolveDevice(discovery, trust);
    }
    // Without a Wi-Fi transport the answer is false, the same as for an iPad that is not on the
    // network.
    bool isOnLocalNetwork(const BluetoothTrustKey& trust, std::uint64_t session) override {
        const auto& wifi = coordinator_->wifi();
        return wifi && wifi->isOnLocalNetwork(trust, session);
    }
    void startManualConnection(const BluetoothDiscoveryKey& discovery,
                               const std::optional<BluetoothTrustKey>& trust, bool pairing) override {
        coordinator_->startManualConnection(discovery, trust, pairing);
    }
    void connectDevice(const std::optional<BluetoothTrustKey>& trust,
                       const BluetoothDiscoveryKey& discovery) override {
        coordinator_->connectDevice(trust, discovery);
    }
    void resumePendingConnection(const BluetoothDiscoveryKey& discovery) override {
        coordinator_->resumePendingConnection(discovery);
    }
    void endManualAttempt(const BluetoothDiscoveryKey& discovery) override {
        coordinator_->endManualAttempt(discovery);
    }
    void disconnectActiveDevice(std::uint64_t generation) override {
        coordinator_->disconnectActiveDevice(generation);
    }
    // Wi-Fi is asked first, and if it reports the key as handled, Bluetooth is not asked at all.
    // The generation matters only on the Bluetooth path; the Wi-Fi call does not receive it.
    void forgetDevice(const BluetoothTrustKey& trust, std::optional<std::uint64_t> generation) override {
        const auto& wifi = coordinator_->wifi();
        if (wifi && wifi->forget(trust)) return;
        coordinator_->bluetoothControls()->forget(trust, generation);
    }
    void respondToPairingPrompt(const Bytes& attemptID) override {
        coordinator_->respondToPairingPrompt(attemptID);
    }
    void confirmPairingPrompt(const Bytes& attemptID) override {
        coordinator_->confirmPairingPrompt(attemptID);
    }

    void openAccessibilitySettings() override { coordinator_->openAccessibilitySettings(); }
    // Makes the system request and also opens the settings pane. Neither call's outcome is looked
    // at, so didRequestInputMonitoring records that the user was asked, not that access was
    // granted; the grant is read from hasInputMonitoring.
    void requestInputMonitoring() override {
        Permissions::requestInputMonitoring(coordinator_->permissions());
        Permissions::openInputMonitoringSettings(coordinator_->permissions());
        coordinator_->didRequestInputMonitoring = true;
    }
    void relaunch() override { coordinator_->relaunch(); }
    void openBluetoothSettings() override { Permissions::openBluetoothSettings(coordinator_->permissions()); }
    void openLoginItemsSettings() override { openURL(std::string(loginItemsSettingsURL)); }
    // Without a workspace the request is dropped silently. openLoginItemsSettings() comes through
    // here and shares that behaviour.
    void openURL(const std::string& url) override {
        if (const auto& workspace = coordinator_->permissions().workspace) workspace->open(url);
    }

    void checkForUpdates() override { coordinator_->updateChecker()->checkForUpdates(); }
    void installUpdate() override { coordinator_->updateChecker()->installUpdate(); }
    // The name of the Accessibility pane depends on the system version, so it is worked out here
    // and passed in as text, which leaves the report itself free of version rules.
    std::string diagnosticsReport() override {
        const auto version = platform::OperatingSystemVersion::current();
        return coordinator_->diagnosticsReport(
            Permissions::accessibilityPaneName(version.majorVersion, version.minorVersion));
    }

  private:
    // Keeps the coordinator alive as long as the view lives. The coordinator must therefore not
    // store a view of itself, or the two would hold each other forever.
    std::shared_ptr<AppCoordinator> coordinator_;
};

}  // namespace

// Builds a new view on each call and keeps no reference to it. shared_from_this() needs the
// coordinator to be owned by a shared_ptr already; called from the constructor, it would throw
// std::bad_weak_ptr.
std::shared_ptr<DesktopCoordinator> AppCoordinator::desktop() {
    return std::make_shared<AppDesktopCoordinator>(shared_from_this());
}

}  // namespace quillcast
