// The steps the GATT callbacks hand over to: the secure session and its input, the heartbeat, the
// forget recovery and the pairing requirement are placeholders here (each records its name in seamCalls and
// does nothing), for their own files to replace. The slow-link reroll, the manual service wait's failure
// handling and the manual-ended publication are complete. Everything runs on the I/O queue.
#include <string>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"

namespace quillcast {

// --- Placeholders ----------------------------------------------------------------------------------------

void BluetoothTransport::receiveSecureFrame(ByteView, const InputArrival&) {
    seamCalls.emplace_back("receiveSecureFrame");
}
void BluetoothTransport::handleAuthenticatedInput(ByteView, const InputArrival&) {
    seamCalls.emplace_back("handleAuthenticatedInput");
}
void BluetoothTransport::heartbeatTick(std::optional<std::uint64_t>, bool) {
    seamCalls.emplace_back("heartbeatTick");
}
void BluetoothTransport::scheduleForgetRecovery(const std::optional<platform::CBError>&) {
    seamCalls.emplace_back("scheduleForgetRecovery");
}

// --- Complete steps --------------------------------------------------------------------------------------

void BluetoothTransport::reroll(ConnectionPlan& plan) {
    log().notice("ble_reroll_attempt attempt=%llu retry=%lld credit_rtt_ms=%f",
                 static_cast<unsigned long long>(plan.generation),
                 static_cast<long long>(plan.quality.retries),
                 plan.creditRTT ? *plan.creditRTT * 1000.0 : -1.0);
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
