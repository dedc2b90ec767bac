// What the menu-bar menu reads of the coordinator and asks of it. The menu reads everything in one go
// when it is built; the actions run later, on the main thread, and check again what they act on.
//
// Some of what the menu shows has no state behind it yet: the paired and available iPads, the pending
// connection and the pencil mode read as their resting values (no iPad to offer, absolute), and the
// actions that need them (pencil mode, connect) do nothing. The Accessibility request,
// the System Settings panes and the relaunch are in AppCoordinatorPermissions.cpp. Disconnect works
// for USB and Bluetooth; a Wi-Fi user disconnect waits for the Wi-Fi transport's own.
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Transports/USBTransport.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"

namespace quillcast {

std::string AppCoordinator::accessibilitySettingsButtonTitle() {
    return Permissions::accessibilitySettingsButtonTitle(platform::OperatingSystemVersion::current());
}

std::optional<std::uint64_t> AppCoordinator::activeWirelessSessionGeneration() const {
    const auto kind = activeTransportKind.get();
    if (kind == TransportKind::wifi) return wifi_->session;
    if (kind == TransportKind::bluetooth)
        if (auto radio = std::dynamic_pointer_cast<BluetoothTransport>(bluetooth_))
            if (radio->connectedSessionGeneration) return radio->connectedSessionGeneration->value;
    return std::nullopt;
}

MenuBarCoordinator::Reading AppCoordinator::reading() {
    Reading r;
    r.state = state.get();
    r.connectedDevice = connectedDevice.get();
    r.activeTransportKind = activeTransportKind.get();
    r.hasBluetoothPairingPrompt = bluetoothPairingPrompt.get().has_value();
    r.usbAttachments = usbAttachments.get();
    r.cursorControlGranted = cursorAccess_->hasAccess();
    r.accessibilityNeedsRestart = accessibilityNeedsRestart.get();
    r.didRequestAccessibility = didRequestAccessibility.get();
    r.accessibilitySettingsButtonTitle = accessibilitySettingsButtonTitle();
    const auto wired = std::dynamic_pointer_cast<USBTransport>(usb_);
    r.usbTransportIsUSBTransport = wired != nullptr;
    if (wired) r.usbGeneration = wired->generation;
    r.activeWirelessSessionGeneration = activeWirelessSessionGeneration();
    r.bluetoothDeferredForUSB = bluetoothDeferredForUSB.get();
    if (const auto& attempt = manualAttempt.get()) r.manualAttemptDiscoveryKey = attempt->discovery;
    return r;
}

void AppCoordinator::disconnectActiveDevice(std::uint64_t generation) {
    const auto kind = activeTransportKind.get();
    if (kind == TransportKind::usb) {
        const auto wired = std::dynamic_pointer_cast<USBTransport>(usb_);
        if (!wired || wired->generation != generation) return;
        wired->disconnectCable(std::nullopt);
        return;
    }
    if (activeWirelessSessionGeneration() != generation) return;  // a menu built for an older session
    if (kind == TransportKind::wifi) return;
    if (auto radio = std::dynamic_pointer_cast<BluetoothTransport>(bluetooth_))
        radio->disconnectSession(generation);
}

void AppCoordinator::setPencilMappingMode(PencilMappingMode) {}

void AppCoordinator::setSettingsTab(SettingsTab tab) {
    settingsTab = tab;
}

void AppCoordinator::connectDevice(const std::optional<BluetoothTrustKey>&, const BluetoothDiscoveryKey&) {}

}  // namespace quillcast
