// The Mac side of the pairing and resume handshake of a Bluetooth link: the request once both
// notifications are on, the checks of the iPad's response in order, the code prompt of a new pairing
// and the user's acceptance, the iPad's confirmation, the trust saved with the peripheral's
// identifier, and the secure frames that arrived early replayed in order. A forget recovery ends in
// one sealed revoke instead. Runs on the I/O queue; the prompt reaches the main thread as a
// publication.
#include <algorithm>
#include <utility>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/MacDisplayName.hpp"
#include "shared/BluetoothPairingEnvelope.hpp"
#include "shared/DirectSecureProtocol.hpp"
#include "shared/PeerDisplayName.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;
using Failure = BluetoothRetryPolicy::Failure;
using Publication = BluetoothMainHandoff::Publication;

namespace {
bool isForgetRecovery(const std::optional<BluetoothTransport::ForgetOperation>& forget) {
    return forget && forget->phase == BluetoothTransport::ForgetOperation::Phase::recovering;
}
}  // namespace

std::string BluetoothTransport::peripheralDisplayName(const platform::CBPeripheral& target) const {
    if (endpointSession.discoveryKey) {
        auto seen = seenPeripherals.find(*endpointSession.discoveryKey);
        if (seen != seenPeripherals.end()) return seen->second.name;
    }
    if (auto name = target.name()) return *name;
    return "iPad";
}

// --- The request ---------------------------------------------------------------------------------------

void BluetoothTransport::startPairing() {
    if (pairingAttempt || !eventNotificationsReady || !controlNotificationsReady) return;
    if (!connectionPlan || !endpointSession.isCurrent(connectionPlan->generation, {Phase::subscribing}))
        return;
    const ConnectionPlan& plan = *connectionPlan;
    if (!trustStore || !peripheral) return;
    const auto localID = trustStore->localID(plan.discoveryKey.endpoint);
    if (!localID) return;  // the deadline armed at connect ends the link
    endpointSession.phase = Phase::authenticating;

    std::optional<DirectEphemeralKey> ephemeral;
    DirectPairingMessage::Nonce nonce{};
    try {
        ephemeral = DirectEphemeralKey::generate(*random_);
    } catch (const std::exception&) {
    }
    if (!ephemeral || random_->copyBytes(nonce) != platform::errSecSuccess) {
        fail(Failure::handshake, "Bluetooth pairing could not start");
        return;
    }
    DirectPairingMessage request(plan.mode, *localID, ephemeral->publicKey(), nonce,
                                 DirectPairingMessage::Authentication{});
    const std::optional<BluetoothTrustedPeer> trusted =
        isForgetRecovery(forgetOperation) ? forgetOperation->recoveryPeer : plan.trustedPeer;
    if (trusted) {
        request.manualTakeover = plan.manualAttempt.has_value() && request.mode == DirectPairingMode::resume;
        request.authentication = DirectSecureProtocol::resumeRequestAuthentication(trusted->secret, request);
    }

    auto attempt = std::make_shared<PairingAttempt>();
    attempt->discoveryKey = plan.discoveryKey;
    attempt->generation = plan.generation;
    attempt->mode = plan.mode;
    attempt->trustedPeer = trusted;
    attempt->ephemeral = std::move(ephemeral);
    attempt->request = request;
    attempt->deviceName = peripheralDisplayName(*peripheral);
    pairingAttempt = attempt;

    const Bytes envelope = BluetoothPairingEnvelope{request, macDisplayName()}.encode();
    sendPlainControlFrame(FrameType::pairingRequest, envelope);
}

// --- The iPad's response -------------------------------------------------------------------------------

void BluetoothTransport::handlePairingResponse(ByteView payload) {
    static const std::string invalid = "Invalid Bluetooth pairing response";
    auto attempt = pairingAttempt;  // a failure below resets the field
    if (!attempt || !endpointSession.isCurrent(attempt->generation, {Phase::authenticating}) ||
        attempt->secrets || !attempt->request || !attempt->ephemeral) {
        fail(Failure::handshake, invalid);
        return;
    }
    const auto envelope = BluetoothPairingEnvelope::decode(payload);
    if (!envelope) {
        fail(Failure::handshake, invalid);
        return;
    }
    const DirectPairingMessage& response = envelope->message;
    const DirectPairingMessage& request = *attempt->request;
    // The checks below fail on what the peer sent, not on proof that the iPad forgot this Mac: they
    // end this link and leave the stored trust as it is.
    if (response.mode != attempt->mode || response.manualTakeover) {
        fail(Failure::security, "Bluetooth pairing mode changed");
        return;
    }
    std::optional<ByteView> storedSecret;
    if (attempt->mode == DirectPairingMode::pair) {
        if (std::any_of(response.authentication.begin(), response.authentication.end(),
                        [](std::uint8_t byte) { return byte != 0; })) {
            fail(Failure::handshake, invalid);
            return;
        }
    } else {
        const auto& trusted = attempt->trustedPeer;
        if (!trusted || !std::ranges::equal(ByteView(response.peerID), ByteView(trusted->peerID)) ||
            !DirectSecureProtocol::isValidResumeResponse(trusted->secret, request, response)) {
            fail(Failure::security, "The iPad could not be authenticated");
            return;
        }
        storedSecret = ByteView(trusted->secret);
    }
    try {
        const auto shared = attempt->ephemeral->sharedSecret(response.ephemeralPublic);
        attempt->secrets = DirectSessionSecrets::derive(shared, request, response, storedSecret);
    } catch (const std::exception&) {
        fail(Failure::handshake, "Bluetooth key agreement failed");
        return;
    }
    attempt->responsePeerID = Bytes(response.peerID.begin(), response.peerID.end());
    // Shown in the prompt and saved with the trust: without the characters that could reorder or hide
    // the text around it. A name with nothing visible left keeps the peripheral's.
    if (auto name = PeerDisplayName::sanitized(envelope->displayName)) attempt->deviceName = std::move(*name);
    const double window =
        attempt->mode == DirectPairingMode::pair ? pairingConfirmationWindow : resumeConfirmationWindow;
    attempt->expiresAt = platform::Date::fromTimeIntervalSince1970(clock_->wallTime() + window);
    armHandshakeTimeout(window);
    secureSender.emplace(attempt->secrets->windowsToIPad);
    secureReceiver.emplace(attempt->secrets->iPadToWindows);

    if (attempt->mode == DirectPairingMode::resume) {
        const auto confirmation = DirectSecureProtocol::confirmation(*attempt->secrets, true);
        sendPlainControlFrame(FrameType::pairingConfirm, confirmation);
        return;
    }
    publishPairingPrompt();  // nothing goes out until the user accepts the code
}

// --- The code prompt and the user's acceptance -----------------------------------------------------------

void BluetoothTransport::publishPairingPrompt() {
    const auto attempt = pairingAttempt;
    if (!attempt || !endpointSession.isCurrent(attempt->generation, {Phase::authenticating}) ||
        !attempt->secrets || !attempt->expiresAt || !attempt->request || !attempt->discoveryKey)
        return;
    if (!connectionPlan || !connectionPlan->manualAttempt) return;  // no prompt without the user's attempt
    const BluetoothPairingPrompt prompt{Bytes(attempt->request->nonce.begin(), attempt->request->nonce.end()),
                                        *attempt->discoveryKey,
                                        attempt->deviceName,
                                        attempt->secrets->code,
                                        *attempt->expiresAt,
                                        attempt->macConfirmed};
    const ManualAttempt manual = *connectionPlan->manualAttempt;
    // A newer prompt replaces one still waiting; a prompt of an ended link goes with its session.
    publish(Publication::prompt, handoff->session(),
            [manual, prompt](BluetoothTransport& t) { t.deliverManualPrompt(manual, prompt); });
}

void BluetoothTransport::confirmPairingOnIOQueue(const Bytes& attemptID) {
    const auto attempt = pairingAttempt;
    const bool fits = attempt && endpointSession.isCurrent(attempt->generation, {Phase::authenticating}) &&
                      attempt->mode == DirectPairingMode::pair && attempt->request &&
                      std::ranges::equal(ByteView(attemptID), ByteView(attempt->request->nonce)) &&
                      attempt->secrets && attempt->expiresAt &&
                      clock_->wallTime() < attempt->expiresAt->timeIntervalSince1970() &&
                      !attempt->macConfirmed;
    if (!fits) {
        log().error("Ignored a stale Bluetooth pairing confirmation");
        return;
    }
    attempt->macConfirmed = true;
    publishPairingPrompt();
    const auto confirmation = DirectSecureProtocol::confirmation(*attempt->secrets, true);
    sendPlainControlFrame(FrameType::pairingConfirm, confirmation);
}

// --- The iPad's confirmation -------------------------------------------------------------------------------

void BluetoothTransport::handlePairingConfirmation(ByteView payload) {
    static const std::string failed = "Bluetooth pairing confirmation failed";
    static const std::string unauthenticated = "The iPad could not be authenticated";
    const auto attempt = pairingAttempt;
    if (!attempt || !endpointSession.isCurrent(attempt->generation, {Phase::authenticating}) ||
        !attempt->secrets || !attempt->responsePeerID || !attempt->expiresAt ||
        clock_->wallTime() >= attempt->expiresAt->timeIntervalSince1970() ||
        (attempt->mode != DirectPairingMode::resume && !attempt->macConfirmed) || !peripheral ||
        !trustStore) {
        fail(Failure::handshake, failed);
        return;
    }
    if (!DirectSecureProtocol::isValidConfirmation(*attempt->secrets, false, payload)) {
        fail(Failure::security, failed);
        return;
    }
    if (isForgetRecovery(forgetOperation)) {
        finishForgetRecovery(*attempt);
        return;
    }

    if (attempt->mode == DirectPairingMode::resume) {
        if (!attempt->trustedPeer) {
            fail(Failure::handshake, unauthenticated);
            return;
        }
        try {
            // The stored secret stays; only the peripheral the iPad is seen as may have changed.
            trustStore->updatePeripheral(attempt->trustedPeer->endpoint, attempt->trustedPeer->peerID,
                                         peripheral->identifier());
        } catch (const std::exception&) {
            fail(Failure::handshake, "Could not save the paired iPad");
            return;
        }
    } else {
        const std::optional<BluetoothTrustKey> replacing =
            connectionPlan ? connectionPlan->replacementTrustKey : std::nullopt;
        BluetoothTrustedPeer peer;
        peer.endpoint =
            attempt->discoveryKey ? attempt->discoveryKey->endpoint : BluetoothEndpoint::production;
        peer.peerID = *attempt->responsePeerID;
        peer.peripheralID = peripheral->identifier();
        peer.name = attempt->deviceName;
        peer.secret = attempt->secrets->trustSecret;
        try {
            trustStore->savePeer(peer, replacing);
        } catch (const std::exception&) {
            fail(Failure::handshake, "Could not save the paired iPad");
            return;
        }
    }
    if (!endpointSession.authenticate(*attempt->responsePeerID)) {
        fail(Failure::handshake, unauthenticated);
        return;
    }

    if (const auto& key = endpointSession.authenticatedTrustKey; key && !advertisedRoutes.contains(*key)) {
        auto seen = seenPeripherals.find(*attempt->discoveryKey);
        if (seen != seenPeripherals.end() && seen->second.route) {
            observedWake[*key] = seen->second.route->wake;
            compactWake.insert(*key);
        }
    }

    handshakeComplete = true;
    startHeartbeat();
    if (handshakeTimeout) handshakeTimeout->cancel();
    handshakeTimeout.reset();
    ++handshakeTimeoutSequence;
    liveness = {uptime(), false};
    pairingAttempt.reset();
    if (connectionPlan) connectionPlan->trustedPeer.reset();
    publishTrustedDevices();

    // Frames that arrived before the handshake finished, in arrival order, while the link stays.
    std::vector<BufferedSecureFrame> buffered = std::move(bufferedSecureFrames);
    bufferedSecureFrames.clear();
    for (const auto& frame : buffered) {
        if (endpointSession.generation != attempt->generation ||
            endpointSession.discoveryKey != attempt->discoveryKey ||
            endpointSession.phase != Phase::authenticated)
            break;
        handleSecureFrame(frame.type, frame.payload, frame.arrival);
    }
}

void BluetoothTransport::finishForgetRecovery(const PairingAttempt& attempt) {
    if (!endpointSession.authenticate(*attempt.responsePeerID)) {
        fail(Failure::handshake, "The iPad could not be authenticated");
        return;
    }
    endpointSession.phase = Phase::ending;
    pairingAttempt.reset();
    handshakeComplete = true;
    bufferedSecureFrames.clear();
    writeQueue.revocationDeadline = forgetOperation->deadline;
    sendSecureControl(FrameType::revoke, {}, false);  // nothing is saved and no heartbeat starts
}

}  // namespace quillcast
