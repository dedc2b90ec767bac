// What the settings page's bridge reads of the application coordinator and of the update checker and
// launch-at-login manager it creates, what it watches and what it asks of them. The coordinator
// implements it; tests give the bridge a fake. `reading` gathers, at the moment a snapshot is built,
// every value the snapshot shows. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/ConnectionIssue.hpp"
#include "Quillcast_Mac/App/MappingTablet.hpp"
#include "Quillcast_Mac/App/SettingsTab.hpp"
#include "Quillcast_Mac/App/UpdateChecker.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothAvailability.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothDeviceSummary.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustedDeviceSummary.hpp"
#include "Quillcast_Mac/Input/ActiveDisplay.hpp"
#include "Quillcast_Mac/Input/ActiveDisplaySnapshot.hpp"
#include "Quillcast_Mac/Input/DisplayMappingMode.hpp"
#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/IPadOrientation.hpp"
#include "Quillcast_Mac/Input/PencilButtonAction.hpp"
#include "Quillcast_Mac/Input/PencilMappingMode.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"
#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothPairingPrompt.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/Model/ConnectedDevice.hpp"
#include "Quillcast_Mac/Model/ConnectionState.hpp"
#include "Quillcast_Mac/Model/ManualAttempt.hpp"
#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "Quillcast_Mac/Transports/USB/USBPhysicalAttachment.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiDevice.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/Foundation/ObservableObject.hpp"
#include "platform/Foundation/Published.hpp"
#include "platform/ServiceManagement/SMAppService.hpp"
#include "shared/BluetoothEndpoint.hpp"

namespace quillcast {

class DesktopCoordinator {
  public:
    struct Reading {
        // --- The display mapping (`displayMapping`): its display snapshot, the display it targets, the
        // active area's two unit regions and the target's area mode.
        ActiveDisplaySnapshot displaySnapshot;
        std::optional<ActiveDisplay> mappingTarget;
        platform::CGRect iPadRegion{0, 0, 1, 1};
        platform::CGRect displayRegion{0, 0, 1, 1};
        DisplayMappingMode areaMode = DisplayMappingMode::full;

        // --- Settings, as published.
        PencilMappingMode pencilMappingMode = PencilMappingMode::absolute;
        IPadOrientation orientation = IPadOrientation::landscape;
        float gamma = 1.0f;
        double pencilRelativePointerSpeed = 1.0;
        double fingerRelativePointerSpeed = 1.0;
        DrawClutchKey drawClutchKey = DrawClutchKey::leftShift;
        PencilShortcuts pencilShortcuts;
        std::int64_t pencilRevision = 0;
        bool pencilLoadFailed = false;
        bool fingerTapEnabled = true;
        bool fingerScrollEnabled = true;
        bool naturalScrolling = true;
        bool drawClutchEnabled = true;
        bool pencilActivationCompatibilityEnabled = false;
        bool isPencilActivationCompatibilitySupported = false;

        // The tablet the mapping proportions come from (`currentMappingTablet`).
        MappingTablet mappingTablet;

        // --- Permissions.
        // The cursor-control grant: the access monitor's grant still runs, or, with no check pending,
        // a fresh check passes. Read only; no check is started.
        bool cursorControlGranted = false;
        bool hasInputMonitoring = false;
        bool accessibilityNeedsRestart = false;
        bool didRequestInputMonitoring = false;

        // --- The update checker.
        UpdateChecker::State updateState;
        std::optional<std::string> availableVersion;
        bool automaticallyChecks = false;
        bool isCheckEnabled = false;  // UpdateChecker::isCheckEnabled
        bool updatesSupported = true;  // false in a build without an update key

        // --- The launch-at-login manager.
        platform::SMAppService::Status loginStatus = platform::SMAppService::Status::notRegistered;
        bool loginIsChanging = false;
        std::optional<std::string> loginErrorMessage;

        // --- The connection status.
        ConnectionState state = ConnectionState::disconnected();
        std::optional<ConnectedDevice> connectedDevice;
        std::optional<TransportKind> activeTransportKind;
        BluetoothAvailability bluetoothAvailability = BluetoothAvailability::unknown;
        bool bluetoothDeferredForUSB = false;
        std::optional<std::string> wifiAccessIssue;
        std::optional<ConnectionIssue> connectionIssue;
        // The one user-started connection attempt, if any.
        std::optional<ManualAttempt> manualAttempt;
        bool didCompletePencilTest = false;
        bool canRescan = false;  // prepareRescan
        std::optional<BluetoothTrustKey> activeWirelessTrustKey;
        // While the cable carries input: the wireless trust key the iPad on it gave, if it gave one.
        std::optional<BluetoothTrustKey> wiredConnectionTrustKey;
        std::optional<BluetoothEndpoint> bluetoothEndpoint;
        std::uint64_t usbGeneration = 0;  // the USB transport's current session generation
        std::optional<std::uint64_t> activeWirelessSessionGeneration;
        std::vector<USBPhysicalAttachment> usbAttachments;
        // The name shown as the model while nothing is connected: the pending pairing prompt's device,
        // else the discovered device the pending Bluetooth connection names, else the first available
        // device; nothing when there is none.
        std::optional<std::string> pendingDeviceName;
        // The pairing code waiting for the user, if any. Its code is shown, never logged.
        std::optional<BluetoothPairingPrompt> bluetoothPairingPrompt;
        // --- The device lists: the iPads offered for connection (advertisements with the paired and
        // Wi-Fi iPads merged in), the paired iPads one per discovery key, and every paired entry.
        std::vector<BluetoothDeviceSummary> availableDevices;
        std::vector<BluetoothTrustedDeviceSummary> uniquePairedDevices;
        std::vector<BluetoothTrustedDeviceSummary> pairedBluetoothDevices;
        // The Wi-Fi transport's current session number; none without a session.
        std::optional<std::uint64_t> wifiSession;

        // --- The settings window.
        SettingsTab settingsTab = SettingsTab::status;
        // While an update is being installed the page's actions must not start anything.
        bool isPreparingForUpdate = false;
    };

    // Which rectangle of the active area a region drag edits.
    enum class Region { iPadRegion, displayRegion };

    virtual ~DesktopCoordinator() = default;

    virtual Reading reading() = 0;

    // The will-change notices of the coordinator, of its launch-at-login manager and of its update
    // checker: each comes before a change of what `reading` shows.
    virtual platform::ObservableObject& observable() = 0;
    virtual platform::ObservableObject& loginItemObservable() = 0;
    virtual platform::ObservableObject& updatesObservable() = 0;
    // The transport that carries input now.
    virtual platform::Published<std::optional<TransportKind>>& activeTransportKind() = 0;

    // Publishes the login-item service's current status as the manager's status.
    virtual void refreshLoginItemStatus() = 0;
    virtual void refreshInputMonitoringStatus() = 0;
    // Starts the transports and the input services (once cursor control was granted).
    virtual void startSystemServices() = 0;

    // --- Settings the page changes. Each writes the coordinator's published setting, so its on-change
    // rule (storing it, updating the input pipeline) runs once.
    virtual void setPencilMappingMode(PencilMappingMode mode) = 0;
    // Stores the orientation and recomputes the mapping with `snapshot` (a fresh one when absent).
    virtual void setIPadOrientation(IPadOrientation orientation,
                                    const std::optional<ActiveDisplaySnapshot>& snapshot) = 0;
    // A fresh display snapshot when `display` is the mapping's target now; otherwise the mapping is
    // recomputed and nothing is returned.
    virtual std::optional<ActiveDisplaySnapshot> snapshotIfTargeting(const ActiveDisplay& display) = 0;
    virtual void selectDisplay(platform::CGDirectDisplayID display) = 0;
    virtual void setAreaMode(DisplayMappingMode mode, const ActiveDisplay& display) = 0;
    virtual void setCustomRegion(const ActiveDisplay& display, Region region,
                                 const platform::CGRect& rect) = 0;
    virtual void setGamma(float gamma) = 0;
    virtual void setPencilRelativePointerSpeed(double speed) = 0;
    virtual void setFingerRelativePointerSpeed(double speed) = 0;
    virtual void setSqueezeAction(PencilButtonAction action) = 0;
    virtual void setDoubleTapAction(PencilButtonAction action) = 0;
    // Stores the whole shortcut configuration and counts the revision up by one; false (nothing
    // stored) when the stored file failed to load, the configuration is invalid or the save fails.
    virtual bool applyPencilShortcuts(const PencilShortcuts& shortcuts) = 0;
    virtual void setDrawClutchKey(DrawClutchKey key) = 0;
    virtual void setFingerTapEnabled(bool enabled) = 0;
    virtual void setFingerScrollEnabled(bool enabled) = 0;
    virtual void setNaturalScrolling(bool enabled) = 0;
    virtual void setDrawClutchEnabled(bool enabled) = 0;
    virtual void setPencilActivationCompatibilityEnabled(bool enabled) = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual void setLaunchAtLogin(bool enabled) = 0;
    virtual void setSettingsTab(SettingsTab tab) = 0;

    // --- Connections.
    virtual void retryConnection() = 0;
    // Whether a rescan may start now (not while a USB route carries input).
    virtual bool prepareRescan() = 0;
    virtual void rescanWiFi() = 0;
    virtual void refreshBluetoothDiscovery(bool onlyIfStale) = 0;
    // Refreshes discovery while the connection pane shows.
    virtual void refreshDiscovery() = 0;
    virtual void dismissConnectionIssue() = 0;

    // --- Devices and pairing. Each re-checks the coordinator's state and does nothing when the
    // request no longer fits.
    // The listed Wi-Fi iPad for a device row: by trust key when given, else by its discovery key.
    virtual std::optional<WiFiDevice> matchingWiFiDevice(const BluetoothDiscoveryKey& discovery,
                                                         const std::optional<BluetoothTrustKey>& trust) = 0;
    // Whether the Wi-Fi transport sees the iPad on the local network during its session `session`.
    virtual bool isOnLocalNetwork(const BluetoothTrustKey& trust, std::uint64_t session) = 0;
    virtual void startManualConnection(const BluetoothDiscoveryKey& discovery,
                                       const std::optional<BluetoothTrustKey>& trust, bool pairing) = 0;
    virtual void connectDevice(const std::optional<BluetoothTrustKey>& trust,
                               const BluetoothDiscoveryKey& discovery) = 0;
    virtual void resumePendingConnection(const BluetoothDiscoveryKey& discovery) = 0;
    virtual void endManualAttempt(const BluetoothDiscoveryKey& discovery) = 0;
    // The user's disconnect of the session `generation`.
    virtual void disconnectActiveDevice(std::uint64_t generation) = 0;
    // Forgets the paired iPad: the Wi-Fi transport takes it when it can, else the Bluetooth transport
    // (bound to the session `generation` when given).
    virtual void forgetDevice(const BluetoothTrustKey& trust, std::optional<std::uint64_t> generation) = 0;
    // The cancel answer to the shown pairing code.
    virtual void respondToPairingPrompt(const Bytes& attemptID) = 0;
    // The confirm answer: refused for a code already confirmed or expired; offered to the Wi-Fi link
    // first, else to the Bluetooth transport.
    virtual void confirmPairingPrompt(const Bytes& attemptID) = 0;

    // --- Permissions and System Settings.
    virtual void openAccessibilitySettings() = 0;
    // Asks for listen-event access (the system may prompt the first time), opens the Input Monitoring
    // pane and marks the request.
    virtual void requestInputMonitoring() = 0;
    virtual void relaunch() = 0;
    virtual void openBluetoothSettings() = 0;
    virtual void openLoginItemsSettings() = 0;
    // Opens a System Settings pane or a web or mail link with the shared workspace.
    virtual void openURL(const std::string& url) = 0;

    // --- Updates and diagnostics.
    virtual void checkForUpdates() = 0;
    virtual void installUpdate() = 0;
    // The diagnostics text, naming the Accessibility pane as the running system does.
    virtual std::string diagnosticsReport() = 0;
};

}  // namespace quillcast
