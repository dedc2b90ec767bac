// How the Bluetooth transport decides to reach the iPad and carries one link from nothing to a connect
// request and back: the reconnect decision, the central made on first need, the connect step with its
// round trip through the main thread (the Wi-Fi transport winds down its own discovery before the
// radio connects), the single failure entry point, the disconnect with its 2 s cancel watchdog, the
// link-ended cleanup, and the holds the USB and Wi-Fi transports place.
//
// Everything runs on the I/O queue except deliverWillConnect (main thread). Work armed here (the
// watchdog, the handshake deadline, the resume after a retired service) holds the transport weakly
// and checks the session generation or a sequence number first, so late work does nothing.
#include <algorithm>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;
using Publication = BluetoothMainHandoff::Publication;
using Failure = BluetoothRetryPolicy::Failure;

// --- The reconnect decision --------------------------------------------------------------------------

void BluetoothTransport::reconnectIfNeeded() {
    if (!started || suspended || usbConnectionDeferred || wifiConnecting || forgetOperation) return;
    prepareCentral();
    if (!pairingDataUsable()) {
        publishState(ConnectionState::error("Bluetooth pairing data is unavailable"));
        return;
    }
    if (!canDiscover()) return;
    if (peripheral) return;
    if (endpointSession.phase != Phase::idle) return;
    if (connectKnownPeripheral()) return;
    startScan(ConnectionState::discovering());
}

bool BluetoothTransport::pairingDataUsable() const {
    return trustStore &&
           std::any_of(allBluetoothEndpoints.begin(), allBluetoothEndpoints.end(),
                       [this](BluetoothEndpoint endpoint) { return trustStore->isAvailable(endpoint); });
}

void BluetoothTransport::prepareCentral() {
    if (manager) return;
    openTrustStore();
    // Both radios' pairings live in the store: without them Wi-Fi never connects either, so the
    // connection's issue says so, once per start.
    if (!pairingDataUsable()) publishTrustError(std::string(pairingDataUnavailableMessage));
    // The central reports the radio's state through the delegate later, never inside this call.
    manager = makeCentral_(weak_from_this(), ioQueue);
    publishTrustedDevices();
}

bool BluetoothTransport::canDiscover() const {
    return started && !suspended && !usbConnectionDeferred && manager &&
           manager->state() == platform::CBManagerState::poweredOn && dispatchNow() >= discoveryResumeAt;
}

// --- Connecting --------------------------------------------------------------------------------------

void BluetoothTransport::connect(const std::shared_ptr<platform::CBPeripheral>& target,
                                 const BluetoothDiscoveryKey& key, DirectPairingMode mode,
                                 const std::optional<BluetoothTrustedPeer>& trusted,
                                 const std::optional<BluetoothTrustKey>& replacing,
                                 const std::optional<ManualAttempt>& attempt, int retries) {
    if (!canDiscover() || peripheral || !target || target->identifier() != key.peripheralID ||
        !isEndpointEnabled(key.endpoint) || !trustStore || !trustStore->isAvailable(key.endpoint))
        return;
    std::optional<BluetoothTrustKey> expected;
    if (trusted)
        expected = trusted->trustKey();
    else if (forgetOperation && forgetOperation->recoveryPeer)
        expected = forgetOperation->recoveryPeer->trustKey();
    if (!endpointSession.begin(key, expected)) return;
    const std::uint64_t generation = endpointSession.generation;

    resumeCandidate.reset();
    manager->stopScan();
    peripheral = target;
    auto plan = std::make_shared<ConnectionPlan>(uptime(), key, generation, mode);
    plan->trustedPeer = trusted;
    plan->replacementTrustKey = replacing;
    plan->manualAttempt = attempt;
    plan->quality.retries = retries;
    connectionPlan = std::move(plan);
    publishEndpoint(key.endpoint);
    peripheral->setDelegate(weak_from_this());
    // A forget recovery is invisible to the user: the iPad already shows as disconnected.
    if (!(forgetOperation && forgetOperation->phase == ForgetOperation::Phase::recovering))
        publishState(ConnectionState::handshaking());
    publish(Publication::willConnect, std::nullopt,
            [generation, mode](BluetoothTransport& t) { t.deliverWillConnect(generation, mode); });
}

void BluetoothTransport::deliverWillConnect(std::uint64_t generation, DirectPairingMode mode) {
    auto self = shared_from_this();  // the callback may release the transport
    if (auto callback = onWillConnect) callback();
    if (usesMainQueue) {
        connectPeripheral(generation, mode);
        return;
    }
    ioQueue->async([weak = weak_from_this(), generation, mode] {
        if (auto transport = weak.lock()) transport->connectPeripheral(generation, mode);
    });
}

void BluetoothTransport::connectPeripheral(std::uint64_t generation, DirectPairingMode mode) {
    if (!endpointSession.isCurrent(generation, {Phase::connecting}) || !peripheral || !canDiscover()) return;
    log().notice("ble_connect attempt=%llu resume=%s", static_cast<unsigned long long>(generation),
                 mode == DirectPairingMode::resume ? "true" : "false");
    armHandshakeTimeout(connectHandshakeTimeout);
    manager->connect(peripheral);
}

void BluetoothTransport::armHandshakeTimeout(double seconds) {
    if (handshakeTimeout) handshakeTimeout->cancel();
    const std::uint64_t sequence = ++handshakeTimeoutSequence;
    const std::uint64_t generation = endpointSession.generation;
    handshakeTimeout =
        ioQueue->asyncAfter(dispatchNow() + seconds, [weak = weak_from_this(), sequence, generation] {
            auto self = weak.lock();
            if (!self || !self->peripheral || self->handshakeTimeoutSequence != sequence) return;
            static constexpr BluetoothEndpointSession::Phases beforeAuthentication{
                Phase::connecting, Phase::discoveringServices, Phase::discoveringCharacteristics,
                Phase::subscribing, Phase::authenticating};
            if (!self->endpointSession.isCurrent(generation, beforeAuthentication) || self->handshakeComplete)
                return;
            self->fail(Failure::preAuthenticationTimeout, "Bluetooth pairing timed out");
        });
}

// --- Failing and disconnecting -------------------------------------------------------------------------

void BluetoothTransport::fail(Failure reason, const std::string& message,
                              const std::optional<platform::CBError>& error) {
    logBluetoothError(error, BluetoothRetryPolicy::rawValue(reason));
    if (endpointSession.phase == Phase::ending || forgetOperation) {
        // The link is already on its way out; the failure only hurries the orderly end along.
        unsubscribe();
        return;
    }
    if (manualConnection && isWaitingForManualService(endpointSession, *manualConnection))
        setManualConnection(std::nullopt);
    const bool paused = recordFailure(reason, error, endpointSession.generation);
    // While paused the availability says so; the state shows no error the user cannot act on.
    disconnect(paused ? ConnectionState::disconnected() : ConnectionState::error(message), false);
}

void BluetoothTransport::disconnect(const ConnectionState& report, bool keepForget) {
    // A handshaking report is a reroll: the new link keeps the plan's request and the manual attempt.
    if (report.kind() != ConnectionState::Kind::handshaking) {
        if (connectionPlan) connectionPlan->rerollRequested = false;
        endPlanManualAttempt(report);
    }
    const Phase noted = endpointSession.phase;
    if (noted != Phase::idle && noted != Phase::cancelling) {
        ++endpointSession.generation;  // every callback of the old link is stale from here on
        endpointSession.authenticatedTrustKey.reset();
        endpointSession.phase = Phase::cancelling;
    }
    if (peripheral) peripheral->setDelegate({});
    resetLinkState();
    if (!keepForget) finishForget(false);
    if (peripheral && manager) {
        if (noted != Phase::cancelling) {
            manager->cancelPeripheralConnection(peripheral);
            ioQueue->asyncAfter(dispatchNow() + cancelWatchdogDelay,
                                [weak = weak_from_this(), generation = endpointSession.generation] {
                                    if (auto self = weak.lock()) self->cancelWatchdogFired(generation);
                                });
        }
        publishEndpoint(std::nullopt);
    } else {
        finishLink(false);
    }
    publishState(report);
}

void BluetoothTransport::cancelWatchdogFired(std::uint64_t generation) {
    if (!endpointSession.isCurrent(generation, {Phase::cancelling})) return;
    log().notice("ble_cancel_timeout attempt=%llu", static_cast<unsigned long long>(generation));
    if (manager) {
        if (manager->state() == platform::CBManagerState::poweredOff) retryPolicy.resumeReconnects();
        manager->setDelegate({});
    }
    // The central that never confirmed goes with its peripherals; the next decision makes a new one.
    manager.reset();
    seenPeripherals.clear();
    const bool reroll = connectionPlan && connectionPlan->rerollRequested;
    finishLink(false);
    if (reroll) publishState(ConnectionState::disconnected());
    publishTrustedDevices();
    reconnectIfNeeded();
}

void BluetoothTransport::finishLink(bool keepForget) {
    endPlanManualAttempt(ConnectionState::disconnected());
    resetLinkState();
    if (retiringForgottenService && !keepForget) {
        // The forgotten iPad's service may still be in the central's cache: keep the gate closed for
        // a moment so that neither a scan nor a connection finds it.
        retiringForgottenService = false;
        if (manager) manager->stopScan();
        discoveryResumeAt = dispatchNow() + retiredServicePause;
        ioQueue->asyncAfter(discoveryResumeAt, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->reconnectIfNeeded();
        });
    }
    ++endpointSession.generation;
    endpointSession.phase = Phase::idle;
    endpointSession.discoveryKey.reset();
    endpointSession.expectedTrustKey.reset();
    endpointSession.authenticatedTrustKey.reset();
    if (peripheral) peripheral->setDelegate({});
    peripheral.reset();
    connectionPlan.reset();
    if (!keepForget) finishForget(false);
    publishEndpoint(std::nullopt);
}

// --- Holds of the other transports ----------------------------------------------------------------------

void BluetoothTransport::setUSBConnectionDeferred(bool deferred) {
    hop([deferred](BluetoothTransport& t) {
        if (deferred == t.usbConnectionDeferred) return;
        t.usbConnectionDeferred = deferred;
        if (!deferred) {
            t.publishAvailability();
            t.reconnectIfNeeded();
            return;
        }
        if (t.manager) t.manager->stopScan();
        // An authenticated session with its Hello carries input already; USB takes over through the
        // router instead.
        if (t.handshakeComplete && t.receivedHello && t.endpointSession.phase == Phase::authenticated) return;
        t.logUSBCancel("usb_grace");
        t.abandonManualConnection();
        t.disconnect(ConnectionState::disconnected(), false);
    });
}

void BluetoothTransport::logUSBCancel(const char* reason) const {
    if (endpointSession.phase == Phase::idle || endpointSession.phase == Phase::cancelling) return;
    log().info("ble_usb_cancel reason=%s attempt=%llu", reason,
               static_cast<unsigned long long>(endpointSession.generation));
}

void BluetoothTransport::setWiFiConnecting(bool connecting) {
    hop([connecting](BluetoothTransport& t) {
        if (connecting == t.wifiConnecting) return;
        t.wifiConnecting = connecting;
        if (connecting) {
            t.requestPeerDiscovery();
            if (t.manager) t.manager->stopScan();
            t.sendPendingEventAck();
            return;
        }
        t.reconnectIfNeeded();
        t.reconsiderSeenPeripherals();
    });
}

// --- Small pieces --------------------------------------------------------------------------------------

void BluetoothTransport::publishEndpoint(std::optional<BluetoothEndpoint> endpoint) {
    publish(Publication::endpoint, std::nullopt, [endpoint](BluetoothTransport& t) {
        if (auto callback = t.onEndpointChanged) callback(endpoint);
    });
}

bool BluetoothTransport::isLinkCharacteristic(const platform::CBCharacteristic& characteristic) const {
    if (!selectedService || characteristic.service() != selectedService) return false;
    return &characteristic == eventCharacteristic.get() || &characteristic == controlCharacteristic.get();
}

void BluetoothTransport::logBluetoothError(const std::optional<platform::CBError>& error,
                                           std::string_view operation) const {
    if (!error) return;
    // Domain and code only: an error's description may quote what the peer sent.
    log().info("ble_error operation=%.*s domain=%s code=%lld", static_cast<int>(operation.size()),
               operation.data(), error->domain.c_str(), static_cast<long long>(error->code));
}

}  // namespace quillcast
