// What the menu-bar menu reads of the application coordinator and asks it to do. The coordinator
// implements it; tests give the menu a fake. `reading` gathers, at the moment the menu is built, every
// value the menu shows or captures; the observable's will-change notice tells the menu to build again.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/App/SettingsTab.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothDeviceSummary.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustedDeviceSummary.hpp"
#include "Quillcast_Mac/Input/PencilMappingMode.hpp"
#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/Model/ConnectedDevice.hpp"
#include "Quillcast_Mac/Model/ConnectionState.hpp"
#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "Quillcast_Mac/Transports/USB/USBPhysicalAttachment.hpp"
#include "platform/Foundation/ObservableObject.hpp"

namespace quillcast {

class MenuBarCoordinator {
  public:
    struct Reading {
        ConnectionState state;
        std::optional<ConnectedDevice> connectedDevice;
        std::optional<TransportKind> activeTransportKind;
        bool hasBluetoothPairingPrompt = false;
        std::vector<USBPhysicalAttachment> usbAttachments;
        // The cursor-control grant: the access monitor's grant still runs, or, with no check pending,
        // a fresh check passes (the page bridge's test).
        bool cursorControlGranted = false;
        bool accessibilityNeedsRestart = false;
        bool didRequestAccessibility = false;
        // The button title naming the system's Accessibility settings for the running system version.
        std::string accessibilitySettingsButtonTitle;
        // Whether the USB transport is the real USB transport (only that one can be disconnected).
        bool usbTransportIsUSBTransport = false;
        std::uint64_t usbGeneration = 0;  // the USB transport's current session generation
        std::optional<std::uint64_t> activeWirelessSessionGeneration;
        bool bluetoothDeferredForUSB = false;
        std::optional<BluetoothDiscoveryKey> manualAttemptDiscoveryKey;
        std::optional<BluetoothTrustedDeviceSummary> lastAuthenticatedPairedDevice;
        std::optional<BluetoothDiscoveryKey> pendingConnectionKey;
        std::vector<BluetoothDeviceSummary> availableDevices;
        PencilMappingMode pencilMappingMode = PencilMappingMode::absolute;
    };

    virtual ~MenuBarCoordinator() = default;

    // The coordinator as an observable object: its will-change notice comes before any change of the
    // values above.
    virtual platform::ObservableObject& observable() = 0;
    virtual Reading reading() = 0;

    // Stores and applies the setting.
    virtual void setPencilMappingMode(PencilMappingMode mode) = 0;
    virtual void setSettingsTab(SettingsTab tab) = 0;
    // Disconnects the active iPad as a user disconnect when `generation` still names its session;
    // otherwise nothing.
    virtual void disconnectActiveDevice(std::uint64_t generation) = 0;
    virtual void connectDevice(const std::optional<BluetoothTrustKey>& trust,
                               const BluetoothDiscoveryKey& discovery) = 0;
    // The first time asks the system for event-posting access and marks the request; then opens the
    // Accessibility pane.
    virtual void openAccessibilitySettings() = 0;
    // Opens a System Settings pane by its link.
    virtual void openSettingsPane(std::string_view url) = 0;
    // Relaunches the application (the pencil test's first-run flag reset when the test is not done).
    virtual void relaunch() = 0;
};

}  // namespace quillcast
