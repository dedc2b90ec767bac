// The wait for a USB connection while an iPad is being plugged in, and the other arbitration the
// coordinator gives the wireless transports: whether Wi-Fi may connect or browse peer-to-peer, the
// Bluetooth transport's nudges to the Wi-Fi browser, and the USB transport's hold on a paused cable.
// Main thread only; the expiry runs on the main queue, and the Bluetooth side is asked on its own queue.
#include <algorithm>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast {

namespace {

const platform::Logger& transportLog() {
    static const platform::Logger logger("com.quillcast.mac", "transport");
    return logger;
}

// Runs the body on the Bluetooth queue and waits for it; inline when already there.
template <class Body>
auto onBluetoothQueue(WiFiBluetoothPort& side, Body body) -> decltype(body()) {
    if (side.isOnIOQueue()) return body();
    if constexpr (std::is_void_v<decltype(body())>) {
        side.runOnIOQueue(body);
    } else {
        std::optional<decltype(body())> answer;
        side.runOnIOQueue([&] { answer.emplace(body()); });
        return std::move(*answer);
    }
}

// The expiry of report `generation` at `deadline` (seconds of uptime), on the main queue. The deadline
// in seconds and dispatch times in nanoseconds round apart: the expiry runs no earlier than the
// nanosecond whose uptime reaches the deadline.
void armExpiry(AppCoordinator& coordinator, std::uint64_t generation, double deadline, double now) {
    const std::weak_ptr<AppCoordinator> weak = coordinator.weak_from_this();
    coordinator.usbDeferralExpiry = platform::DispatchWorkItem::make([weak, generation] {
        if (auto self = weak.lock()) self->usbDeferralExpired(generation);
    });
    platform::DispatchTime at = platform::DispatchTime::now() + std::max(deadline - now, 0.0);
    if (at.seconds() < deadline) at = at + 1e-9;
    platform::DispatchQueue::main()->asyncAfter(at, coordinator.usbDeferralExpiry);
}

}  // namespace

void AppCoordinator::handleWiredAttachment(const USBWiredAttachment& report) {
    const double now = clock_();
    if (stoppingInput || isPreparingForUpdate.get()) return;
    // Reports are acted on once and in order; the generation survives the end of a deferral.
    if (usbDeferral.generation && *usbDeferral.generation >= report.generation) return;
    const auto keep = shared_from_this();  // the transports told below may drop the last reference
    usbDeferral.generation = report.generation;
    switch (report.state) {
        case USBWiredAttachment::State::enumerating:
            usbDeferral.deadline = now + enumeratingGraceSeconds;
            break;
        case USBWiredAttachment::State::attached:
            usbDeferral.deadline = now + attachedGraceSeconds;
            break;
        case USBWiredAttachment::State::unattached:
            usbDeferral.deadline.reset();
            break;
    }
    if (auto pending = std::move(usbDeferralExpiry)) pending->cancel();
    usbDeferralExpiry.reset();
    if (!usbDeferral.deadline) return exitUSBDeferral("no_wired_candidate");

    const double deadline = *usbDeferral.deadline;
    transportLog().osLog(platform::LogLevel::info,
                         "ble_deferral_enter generation=%{public}llu reason=%{public}s",
                         static_cast<unsigned long long>(report.generation),
                         std::string(USBWiredAttachment::rawValue(report.state)).c_str());
    bluetoothDeferredForUSB = true;
    bluetooth_->setUSBConnectionDeferred(true);
    wifi_->reevaluate();
    // A later report replaced this one meanwhile: its own expiry stands.
    if (usbDeferral.generation != report.generation || usbDeferral.deadline != deadline) return;
    armExpiry(*this, report.generation, deadline, clock_());
}

void AppCoordinator::usbDeferralExpired(std::uint64_t generation) {
    const double now = clock_();
    // A newer report or an earlier exit leaves nothing for this expiry to do.
    if (usbDeferral.generation != generation || !usbDeferral.deadline) return;
    // Early (a clock that is not the dispatch clock): wait out the rest.
    if (now < *usbDeferral.deadline) return armExpiry(*this, generation, *usbDeferral.deadline, now);
    usbDeferral.deadline.reset();
    exitUSBDeferral("expired");
}

bool AppCoordinator::wifiMayConnect(const BluetoothTrustKey& key) {
    if (stoppingInput || isPreparingForUpdate.get() || bluetoothDeferredForUSB.get()) return false;
    const std::optional<TransportKind> routed = activeTransportKind.get();
    if (routed == TransportKind::usb) return false;
    // A shown pairing code belongs to a Wi-Fi attempt or holds Wi-Fi back.
    if (bluetoothPairingPrompt.get()) {
        const std::optional<ManualAttempt>& attempt = manualAttempt.get();
        if (!attempt || attempt->transport != TransportKind::wifi) return false;
    }
    if (pendingBluetoothConnection.get()) return false;
    WiFiBluetoothPort& side = *wifi_->bluetooth;
    // Wi-Fi may take over the iPad Bluetooth carries, not another one.
    if (routed == TransportKind::bluetooth) {
        const std::optional<BluetoothTrustKey> connected = side.connectedTrustKey();
        return connected && *connected == key;
    }
    if (storedState(TransportKind::bluetooth).kind() == ConnectionState::Kind::handshaking) return false;
    if (storedState(TransportKind::wifi).kind() == ConnectionState::Kind::handshaking) return true;
    return onBluetoothQueue(side, [&side] { return side.isSessionIdle(); });
}

void AppCoordinator::wireArbitration() {
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    if (auto reporting = std::dynamic_pointer_cast<USBWiredAttachmentReporting>(usb_)) {
        reporting->onWiredAttachment = [weak](const USBWiredAttachment& report) {
            if (auto self = weak.lock()) self->handleWiredAttachment(report);
        };
    }
    if (auto wired = std::dynamic_pointer_cast<USBTransport>(usb_)) {
        // Stored on the Bluetooth queue; a hold there also drops a pending resume and asks for the iPad
        // to be found again (the Bluetooth transport's requestPeerDiscovery).
        const std::weak_ptr<WiFiBluetoothPort> weakSide = wifi_->bluetooth;
        wired->onWirelessSuppression = [weakSide](const USBWirelessHold& hold) {
            auto side = weakSide.lock();
            if (!side) return;
            onBluetoothQueue(*side, [&] { side->setCableHold(hold); });
        };
    }

    wifi_->mayConnect = [weak](const BluetoothTrustKey& key) {
        auto self = weak.lock();
        return self && self->wifiMayConnect(key);
    };
    wifi_->mayBrowsePeers = [weak] {
        auto self = weak.lock();
        return self && self->wifiMayBrowsePeers();
    };

    const std::weak_ptr<WiFiTransport> weakWiFi = wifi_;
    bluetooth_->onWillConnect = [weakWiFi] {
        if (auto wifi = weakWiFi.lock()) wifi->stopPeerBrowsing();
    };
    const auto findAgain = [](WiFiTransport& wifi) {
        wifi.remainingPeerWindows = WiFiTransport::peerWindowBudget;
        wifi.schedulePeerBrowse();
    };
    bluetooth_->onPeerDiscoveryNeeded = [weakWiFi, findAgain] {
        if (auto wifi = weakWiFi.lock()) findAgain(*wifi);
    };
    bluetooth_->onTrustRecovered = [weakWiFi, findAgain] {
        auto wifi = weakWiFi.lock();
        if (!wifi) return;
        findAgain(*wifi);
        wifi->reevaluate();
    };
}

}  // namespace quillcast
