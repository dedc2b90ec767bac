// What the menu-bar menu reads of the coordinator and asks of it. The menu reads everything in one go
// when it is built; the actions run later, on the main thread, and check again what they act on.
//
// The pencil mode reads as its resting value (absolute) and setting it does nothing yet. The device
// lists come from AppCoordinatorDevices.cpp; connect and disconnect are in AppCoordinatorManual.cpp;
// the Accessibility request, the System Settings panes and the relaunch in AppCoordinatorPermissions.cpp.
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"

namespace quillcast {

std::string AppCoordinator::accessibilitySettingsButtonTitle() {
    return Permissions::accessibilitySettingsButtonTitle(platform::OperatingSystemVersion::current());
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
    r.manualAttemptDiscoveryKey = manualAttemptDiscoveryKey();
    r.lastAuthenticatedPairedDevice = lastAuthenticatedPairedDevice();
    r.pendingConnectionKey = pendingConnectionKey();
    r.availableDevices = availableDevices();
    return r;
}

void AppCoordinator::setPencilMappingMode(PencilMappingMode) {}

void AppCoordinator::setSettingsTab(SettingsTab tab) {
    settingsTab = tab;
}

}  // namespace quillcast
