// What the settings page's bridge reads of the application coordinator and of the update checker and
// launch-at-login manager it creates, what it watches and what it asks of them. The coordinator
// implements it; tests give the bridge a fake. `reading` gathers, at the moment a snapshot is built,
// every value the snapshot shows. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/ConnectedDevice.hpp"
#include "Quillcast_Mac/App/ConnectionIssue.hpp"
#include "Quillcast_Mac/App/ConnectionState.hpp"
#include "Quillcast_Mac/App/TransportKind.hpp"
#include "Quillcast_Mac/App/UpdateChecker.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothAvailability.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothPairingPrompt.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/DesktopUI/MappingTablet.hpp"
#include "Quillcast_Mac/DesktopUI/SettingsTab.hpp"
#include "Quillcast_Mac/Input/ActiveDisplay.hpp"
#include "Quillcast_Mac/Input/ActiveDisplaySnapshot.hpp"
#include "Quillcast_Mac/Input/DisplayMappingMode.hpp"
#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/IPadOrientation.hpp"
#include "Quillcast_Mac/Input/PencilMappingMode.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"
#include "Quillcast_Mac/Transports/USBPhysicalAttachment.hpp"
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
        bool hasManualAttempt = false;
        bool didCompletePencilTest = false;
        bool canRescan = false;  // prepareRescan
        std::optional<BluetoothTrustKey> activeWirelessTrustKey;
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

        // --- The settings window.
        SettingsTab settingsTab = SettingsTab::status;
    };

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
};

}  // namespace quillcast
