// What the settings page's bridge reads of the coordinator and asks of it (DesktopCoordinator), as a
// view that holds the coordinator strongly. The snapshot shows the settings, the display mapping, the
// connection state and route, the pairing prompt, the update checker and the launch-at-login manager
// as they are.
//
// Some of what the page shows has no state behind it yet and reads as its resting value: the
// Accessibility restart flag and the input-monitoring request (none), the Bluetooth radio's
// availability (unknown), the Wi-Fi access issue (none), the rescan (not offered), the trusted
// wireless key and its endpoint (none), and the settings tab (the connection pane; the coordinator
// does not keep one yet).
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopCoordinator.hpp"
#include "Quillcast_Mac/Transports/USBTransport.hpp"

namespace quillcast {

namespace {

class AppDesktopCoordinator final : public DesktopCoordinator {
  public:
    explicit AppDesktopCoordinator(std::shared_ptr<AppCoordinator> coordinator)
        : coordinator_(std::move(coordinator)) {}

    Reading reading() override {
        AppCoordinator& c = *coordinator_;
        Reading r;
        const AppCoordinator::DisplayMapping& mapping = c.displayMapping.get();
        r.displaySnapshot = mapping.snapshot;
        r.mappingTarget = mapping.target;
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
        if (c.lastMappingTablet) r.mappingTablet = *c.lastMappingTablet;

        r.cursorControlGranted = c.cursorAccess().hasAccess();
        r.hasInputMonitoring = c.hasInputMonitoring.get();

        const auto& updates = c.updateChecker();
        r.updateState = updates->state.get();
        r.availableVersion = updates->availableVersion();
        r.automaticallyChecks = updates->automaticallyChecks.get();
        r.isCheckEnabled = updates->isCheckEnabled();

        const auto& login = c.launchAtLogin();
        r.loginStatus = login->status.get();
        r.loginIsChanging = login->isChanging.get();
        r.loginErrorMessage = login->errorMessage.get();

        r.state = c.state.get();
        r.connectedDevice = c.connectedDevice.get();
        r.activeTransportKind = c.activeTransportKind.get();
        r.bluetoothDeferredForUSB = c.bluetoothDeferredForUSB.get();
        r.connectionIssue = c.connectionIssue.get();
        r.hasManualAttempt = c.manualAttempt.get().has_value();
        r.didCompletePencilTest = c.didCompletePencilTest.get();
        if (const auto wired = std::dynamic_pointer_cast<USBTransport>(c.usb()))
            r.usbGeneration = wired->generation;
        r.activeWirelessSessionGeneration = c.activeWirelessSessionGeneration();
        r.usbAttachments = c.usbAttachments.get();
        r.bluetoothPairingPrompt = c.bluetoothPairingPrompt.get();
        if (r.bluetoothPairingPrompt) r.pendingDeviceName = r.bluetoothPairingPrompt->deviceName;
        return r;
    }

    platform::ObservableObject& observable() override { return *coordinator_; }
    platform::ObservableObject& loginItemObservable() override { return *coordinator_->launchAtLogin(); }
    platform::ObservableObject& updatesObservable() override { return *coordinator_->updateChecker(); }
    platform::Published<std::optional<TransportKind>>& activeTransportKind() override {
        return coordinator_->activeTransportKind;
    }

    void refreshLoginItemStatus() override {
        const auto& login = coordinator_->launchAtLogin();
        login->status = login->service()->status();
    }
    void refreshInputMonitoringStatus() override { coordinator_->refreshInputMonitoringStatus(); }
    void startSystemServices() override { coordinator_->startSystemServices(); }

  private:
    std::shared_ptr<AppCoordinator> coordinator_;
};

}  // namespace

std::shared_ptr<DesktopCoordinator> AppCoordinator::desktop() {
    return std::make_shared<AppDesktopCoordinator>(shared_from_this());
}

}  // namespace quillcast
