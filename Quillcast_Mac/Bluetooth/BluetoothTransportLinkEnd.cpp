// The orderly end of Bluetooth links and the cleanup after them: the user's disconnect (a sealed close,
// then the unsubscribe step), cancelling a manual attempt, turning notifications off and waiting at
// most 0.3 s for the iPad to see it before the cancel, the per-link reset, and the report of the
// manual attempt a link carried. Runs on the I/O queue, except the manual-event deliveries, which are
// main-thread actions of publications.
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;

// --- The user's disconnect and cancel ------------------------------------------------------------------

void BluetoothTransport::disconnectSessionOnIOQueue(std::uint64_t sessionGeneration) {
    if (handoff->session().value != sessionGeneration) return;  // the user saw an older link
    if (!handshakeComplete || !receivedHello || endpointSession.phase != Phase::authenticated ||
        !endpointSession.discoveryKey)
        return;
    setManualConnection(std::nullopt);
    // Not reconnected automatically until the user connects it again or its record is lifted.
    manuallyDisconnected.insert(*endpointSession.discoveryKey);
    // Not retried when the link cannot take it at once: the unsubscribe step ends the link anyway.
    sendSecureControl(FrameType::close, {}, true);
    finishForget(false);
    unsubscribe();
}

void BluetoothTransport::cancelManualConnectionOnIOQueue(const ManualAttempt& attempt) {
    if (connectionPlan && connectionPlan->manualAttempt == attempt) {
        // A new pairing the user walked away from is not started again on its own.
        if (pairingAttempt && pairingAttempt->mode == DirectPairingMode::pair && pairingAttempt->discoveryKey)
            manuallyDisconnected.insert(*pairingAttempt->discoveryKey);
        setManualConnection(std::nullopt);
        disconnect(ConnectionState::disconnected(), false);
        return;
    }
    // Still waiting for its peripheral: no link to end.
    if (manualConnection && manualConnection->attempt == attempt) setManualConnection(std::nullopt);
}

// --- Unsubscribing ---------------------------------------------------------------------------------------

void BluetoothTransport::unsubscribe() {
    if (unsubscribeTimer) return;  // already under way
    const bool keepForget = forgetWaitsForDisconnect();
    static constexpr BluetoothEndpointSession::Phases subscribed{Phase::subscribing, Phase::authenticating,
                                                                 Phase::authenticated, Phase::ending};
    if (!peripheral || !subscribed.contains(endpointSession.phase)) {
        disconnect(ConnectionState::disconnected(), keepForget);
        return;
    }
    std::vector<std::shared_ptr<platform::CBCharacteristic>> notifying;
    for (const auto* characteristic : {&eventCharacteristic, &controlCharacteristic})
        if (*characteristic && (*characteristic)->isNotifying()) notifying.push_back(*characteristic);
    if (notifying.empty()) {
        disconnect(ConnectionState::disconnected(), keepForget);
        return;
    }

    endpointSession.phase = Phase::ending;
    if (!keepForget) finishForget(false);
    // The objects stay until the per-link reset; the write queue is not emptied.
    if (revocationTimer) revocationTimer->cancel();
    if (writeReadinessTimer) writeReadinessTimer->cancel();
    writeInFlight = false;
    pendingUnsubscriptions.clear();
    for (const auto& characteristic : notifying) pendingUnsubscriptions.insert(characteristic.get());

    const std::uint64_t generation = endpointSession.generation;
    auto timer = platform::DispatchSourceTimer::make(ioQueue, {.strict = true});
    timer->schedule(dispatchNow() + unsubscribeTimeout, std::nullopt, unsubscribeLeeway);
    timer->setEventHandler([weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->unsubscribeTimerFired(generation);
    });
    unsubscribeTimer = timer;
    timer->activate();

    liveness = {};
    // The user sees the end now, before the radio link goes.
    dropSessionPeripheral();
    resetHandoffs();
    publishState(ConnectionState::disconnected());
    log().info("ble_unsubscribe attempt=%llu count=%ld", static_cast<unsigned long long>(generation),
               static_cast<long>(notifying.size()));
    for (const auto& characteristic : notifying) peripheral->setNotifyValue(false, characteristic);
}

void BluetoothTransport::unsubscribeTimerFired(std::uint64_t generation) {
    if (!endpointSession.isCurrent(generation, {Phase::ending})) return;
    disconnect(ConnectionState::disconnected(), forgetWaitsForDisconnect());
}

// --- The per-link reset ------------------------------------------------------------------------------------

void BluetoothTransport::resetLinkState() {
    dropSessionPeripheral();
    resetHandoffs();
    if (unsubscribeTimer) unsubscribeTimer->cancel();
    unsubscribeTimer.reset();
    pendingUnsubscriptions.clear();
    if (writeReadinessTimer) writeReadinessTimer->cancel();
    writeReadinessTimer.reset();
    if (revocationTimer) revocationTimer->cancel();
    revocationTimer.reset();
    writeQueue.reset();
    if (stabilityCheck) stabilityCheck->cancel();
    stabilityCheck.reset();
    receivedHello = false;
    liveness = {};
    selectedService.reset();
    eventCharacteristic.reset();
    controlCharacteristic.reset();
    eventNotificationsReady = false;
    controlNotificationsReady = false;
    resetSecureSession();
    writeInFlight = false;
    writeGeneration = 0;
    pendingActiveAreaPayload.reset();
    pendingEventAckCount = 0;
}

void BluetoothTransport::resetSecureSession() {
    if (handshakeTimeout) handshakeTimeout->cancel();
    handshakeTimeout.reset();
    ++handshakeTimeoutSequence;  // a deadline already under way sees that it is stale
    pairingAttempt.reset();
    secureSender.reset();
    secureReceiver.reset();
    openedSecurePayload.clear();
    bufferedSecureFrames.clear();
    handshakeComplete = false;
    if (heartbeatTimer) heartbeatTimer->cancel();
    heartbeatTimer.reset();
}

void BluetoothTransport::dropSessionPeripheral() {
    if (!receivedHello || !endpointSession.discoveryKey) return;
    seenPeripherals.erase(*endpointSession.discoveryKey);
    publishTrustedDevices();
}

// --- The manual attempt a link carried
// ----------------------------------------------------------------------

void BluetoothTransport::endPlanManualAttempt(const ConnectionState& state) {
    if (!connectionPlan || !connectionPlan->manualAttempt) return;
    const ManualAttempt attempt = *connectionPlan->manualAttempt;
    connectionPlan->manualAttempt.reset();
    if (receivedHello) return;                                             // already reported connected
    if (manualConnection && manualConnection->attempt == attempt) return;  // still reports for itself
    publishManualEnded(attempt, state.errorMessage());
}

void BluetoothTransport::publishManualEnded(const ManualAttempt& attempt,
                                            std::optional<std::string> message) {
    // Unkeyed: no event replaces another.
    publish(std::nullopt, std::nullopt, [attempt, message = std::move(message)](BluetoothTransport& t) {
        t.deliverManualEnded(attempt, message);
    });
}

void BluetoothTransport::deliverManualPrompt(const ManualAttempt& attempt,
                                             const BluetoothPairingPrompt& prompt) {
    if (auto callback = onManualEvent) callback(attempt, ManualConnectionEvent::prompt(prompt));
}

void BluetoothTransport::deliverManualEnded(const ManualAttempt& attempt,
                                            const std::optional<std::string>& message) {
    if (auto callback = onManualEvent) callback(attempt, ManualConnectionEvent::ended(message));
}

}  // namespace quillcast
