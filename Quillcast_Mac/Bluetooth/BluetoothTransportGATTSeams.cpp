// The steps the GATT callbacks hand over to: the slow-link reroll and the failure handling of a manual
// connection's service wait. Everything runs on the I/O queue.
#include <string>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"

namespace quillcast {

void BluetoothTransport::reroll(ConnectionPlan& plan) {
    log().notice("ble_reroll_attempt attempt=%llu retry=%lld credit_rtt_ms=%f",
                 static_cast<unsigned long long>(plan.generation),
                 static_cast<long long>(plan.quality.retries), plan.creditRTT ? *plan.creditRTT : -1.0);
    plan.rerollRequested = true;
    // The state stays handshaking; the disconnect's report reconnects (the link-loss handling).
    disconnect(ConnectionState::handshaking(), false);
}

bool BluetoothTransport::handleManualServiceFailure(const std::string& message, bool linkGone) {
    if (!endpointSession.discoveryKey || !manualConnection) return false;
    if (!isWaitingForManualService(endpointSession, *manualConnection)) return false;
    ManualConnection waiting = *manualConnection;
    waiting.serviceDiscoveryError = message;
    const platform::DispatchTime deadline = *waiting.serviceDiscoveryDeadline;
    setManualConnection(std::move(waiting));

    // The next advertisement clears the mark and connects again.
    if (auto seen = seenPeripherals.find(*endpointSession.discoveryKey); seen != seenPeripherals.end())
        seen->second.requiresFreshAdvertisement = true;
    if (linkGone) finishLink(false);
    if (dispatchNow() >= deadline)
        serviceDiscoveryDeadlinePassed(deadline);
    else if (linkGone)
        reconnectIfNeeded();
    else
        disconnect(ConnectionState::disconnected(), false);
    return true;
}

}  // namespace quillcast
