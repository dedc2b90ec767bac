// What the input route needs of the manual connections and of the Bluetooth wait for a USB connection:
// ending an attempt and ending the wait. Starting them, their time-outs and their events are in
// AppCoordinatorManual.cpp and AppCoordinatorUSBDeferral.cpp. Main thread only.
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast {

void AppCoordinator::finishManualAttempt(std::optional<ConnectionIssue> failure) {
    if (!manualAttempt.get()) return;
    if (manualTimeout) {
        manualTimeout->cancel();
        manualTimeout.reset();
    }
    manualAttempt = std::nullopt;
    if (bluetoothPairingPrompt.get()) bluetoothPairingPrompt = std::nullopt;
    if (failure) connectionIssue = std::move(failure);
}

void AppCoordinator::exitUSBDeferral(std::string_view reason) {
    if (usbDeferralExpiry) {
        usbDeferralExpiry->cancel();
        usbDeferralExpiry.reset();
    }
    usbDeferral.deadline.reset();
    if (!bluetoothDeferredForUSB.get()) return;
    static const platform::Logger logger("com.quillcast.mac", "transport");
    logger.osLog(platform::LogLevel::info, "ble_deferral_exit generation=%{public}llu reason=%{public}s",
                 static_cast<unsigned long long>(usbDeferral.generation.value_or(0)),
                 std::string(reason).c_str());
    bluetoothDeferredForUSB = false;
    bluetooth_->setUSBConnectionDeferred(false);
    wifi_->reevaluate();
}

}  // namespace quillcast
