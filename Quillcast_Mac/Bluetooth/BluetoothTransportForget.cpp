// Forgetting a paired iPad: its trust, routes and user-disconnect record go at once and are never
// restored. When the iPad is the one connected and authenticated, the Mac also tells it with a sealed
// revoke and waits at most 2 s for the write to be acknowledged; after a write error that a fresh
// session can cure (production links only) it reconnects once, within 4 s of the forget, to deliver
// it. Whenever delivery cannot be confirmed the application hears of it once
// (onForgetDeliveryUnconfirmed), so that it can ask the user to remove the pairing on the iPad too.
//
// Everything runs on the I/O queue. The revocation timer checks the session generation and phase, the
// forget deadline the operation's id, so a late firing after the operation ended does nothing.
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;
using Publication = BluetoothMainHandoff::Publication;

void BluetoothTransport::forget(const BluetoothTrustKey& key,
                                std::optional<std::uint64_t> sessionGeneration) {
    hop([key, sessionGeneration](BluetoothTransport& t) { t.forgetOnIOQueue(key, sessionGeneration); });
}

void BluetoothTransport::forgetOnIOQueue(const BluetoothTrustKey& key,
                                         std::optional<std::uint64_t> sessionGeneration) {
    // A forget from the status row names the link the user saw; any other link leaves trust alone.
    if (sessionGeneration &&
        (handoff->session().value != *sessionGeneration || !handshakeComplete || !receivedHello ||
         endpointSession.phase != Phase::authenticated || endpointSession.authenticatedTrustKey != key))
        return;

    const std::optional<BluetoothTrustedPeer> peer = trustStore ? trustStore->peer(key) : std::nullopt;
    std::optional<BluetoothDiscoveryKey> candidate;
    if (peer)
        candidate = peer->discoveryKey();
    else if (forgottenPeer && forgottenPeer->trustKey == key)
        candidate = forgottenPeer->discoveryKey;
    if (manualConnection && ((candidate && manualConnection->discoveryKey == *candidate) ||
                             manualConnection->replacementTrustKey == key))
        abandonManualConnection();
    if (!peer) return;

    try {
        trustStore->removePeer(key.endpoint, key.peerID);
    } catch (const std::exception&) {
        publishTrustError("Could not forget the paired iPad");
        return;
    }
    const BluetoothDiscoveryKey discovery = peer->discoveryKey();
    forgetRoutes(key, discovery);
    // A stale advertisement of it must not start a new connection.
    if (auto seen = seenPeripherals.find(discovery); seen != seenPeripherals.end())
        seen->second.requiresFreshAdvertisement = true;
    publishTrustedDevices();
    const BluetoothForgetNotice notice{key, discovery};

    const bool onLink = endpointSession.authenticatedTrustKey == key ||
                        endpointSession.expectedTrustKey == key ||
                        (connectionPlan && connectionPlan->replacementTrustKey == key);
    if (!onLink || !endpointSession.discoveryKey) {
        reportForgetUnconfirmed(notice);
        return;
    }
    manuallyDisconnected.insert(*endpointSession.discoveryKey);
    if (handshakeComplete && endpointSession.authenticatedTrustKey == key &&
        endpointSession.phase == Phase::authenticated) {
        startRevocation(notice, *peer);
        return;
    }
    // Still authenticating: no session to carry a revoke.
    unsubscribe();
    reportForgetUnconfirmed(notice);
}

void BluetoothTransport::startRevocation(const BluetoothForgetNotice& notice,
                                         const BluetoothTrustedPeer& peer) {
    endpointSession.phase = Phase::ending;
    const std::uint64_t generation = endpointSession.generation;
    const platform::DispatchTime now = dispatchNow();
    const platform::DispatchTime revocationDeadline = now + revocationTimeout;
    retiringForgottenService = true;
    forgottenPeer = notice;

    ForgetOperation operation{platform::UUID::random(*random_), notice};
    // Only a flow-controlled link can resume a fresh session in time to send the revoke again.
    if (isFlowControlledLink()) operation.recoveryPeer = peer;
    operation.deadline = now + forgetRecoveryWindow;
    forgetOperation = std::move(operation);
    writeQueue.revocationDeadline = revocationDeadline;

    auto timer = platform::DispatchSourceTimer::make(ioQueue, {.strict = true});
    timer->schedule(revocationDeadline, std::nullopt, revocationLeeway);
    timer->setEventHandler([weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->revocationDeadlinePassed(generation);
    });
    if (revocationTimer) revocationTimer->cancel();
    revocationTimer = timer;
    timer->activate();

    // From here on the user sees the iPad as disconnected.
    liveness = {};
    resetHandoffs();
    pendingActiveAreaPayload.reset();
    pendingEventAckCount = 0;
    publishState(ConnectionState::disconnected());
    // A refused revocation is not retried: the revocation deadline ends the link.
    sendSecureControl(FrameType::revoke, {}, false);
}

void BluetoothTransport::revocationDeadlinePassed(std::uint64_t generation) {
    if (!endpointSession.isCurrent(generation, {Phase::ending})) return;
    unsubscribe();
}

bool BluetoothTransport::ForgetOperation::beginRecovery(const std::optional<platform::CBError>& error,
                                                        platform::DispatchTime now) {
    if (phase != Phase::draining || !recoveryPeer || now >= deadline || !isRetryableRevocationError(error))
        return false;
    phase = Phase::waitingForDisconnect;
    return true;
}

void BluetoothTransport::scheduleForgetRecovery(const std::optional<platform::CBError>& error) {
    if (!started || suspended || usbConnectionDeferred || !manager ||
        manager->state() != platform::CBManagerState::poweredOn || dispatchNow() < discoveryResumeAt ||
        !forgetOperation)
        return;
    if (!forgetOperation->beginRecovery(error, dispatchNow())) return;
    log().info("ble_forget_recovery_scheduled attempt=%llu",
               static_cast<unsigned long long>(endpointSession.generation));
    ioQueue->asyncAfter(forgetOperation->deadline, [weak = weak_from_this(), id = forgetOperation->id] {
        if (auto self = weak.lock()) self->forgetDeadlinePassed(id);
    });
}

void BluetoothTransport::forgetDeadlinePassed(const platform::UUID& id) {
    if (!forgetOperation || forgetOperation->id != id) return;  // ended, or a newer one
    finishForget(false);
    unsubscribe();
}

void BluetoothTransport::finishForget(bool delivered) {
    if (!forgetOperation) return;
    const BluetoothForgetNotice notice = forgetOperation->notice;
    if (forgetOperation->phase == ForgetOperation::Phase::recovering) pairingAttempt.reset();
    forgetOperation.reset();
    if (!delivered) reportForgetUnconfirmed(notice);
}

void BluetoothTransport::reportForgetUnconfirmed(const BluetoothForgetNotice& notice) {
    // Unkeyed: every notice is delivered, none coalesces with another.
    publish(std::nullopt, std::nullopt, [notice](BluetoothTransport& t) {
        if (auto callback = t.onForgetDeliveryUnconfirmed) callback(notice);
    });
}

void BluetoothTransport::publishTrustError(const std::string& message) {
    publish(Publication::trustError, std::nullopt, [message](BluetoothTransport& t) {
        if (auto callback = t.onTrustError) callback(message);
    });
}

}  // namespace quillcast
