// The display mapping as the input route needs it: the device it is computed for and the overlay the
// iPad is sent. The area, its regions per display, aspect fitting and persistence build on this in
// place. Main thread only.
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/MacDisplayName.hpp"

namespace quillcast {

void AppCoordinator::updateDisplayMapping(const std::optional<ConnectedDevice>& device) {
    if (device && connectedDevice.get() != device) connectedDevice = device;
    applyPipelineSnapshot();
}

void AppCoordinator::sendActiveAreaOverlay() {
    if (stoppingInput || isPreparingForUpdate.get()) return;
    const auto kind = activeTransportKind.get();
    if (!kind || !storedState(*kind).isConnected()) return;
    if (!cursorAccess_->hasAccess()) return;
    ActiveAreaOverlay overlay;
    overlay.iPadRegion = NormalizedRect::full;
    overlay.displayRegion = NormalizedRect::full;
    overlay.hostName = macDisplayName();
    overlay.hostPlatform = "mac";
    switch (*kind) {
        case TransportKind::usb:
            usb_->sendActiveArea(overlay);
            break;
        case TransportKind::wifi:
            wifi_->sendActiveArea(overlay);
            break;
        case TransportKind::bluetooth:
            bluetooth_->sendActiveArea(overlay);
            break;
    }
}

}  // namespace quillcast
