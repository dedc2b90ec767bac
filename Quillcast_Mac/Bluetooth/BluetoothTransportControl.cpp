// The control channel of a subscribed Bluetooth link: the first-in first-out queue of finished frames
// written one at a time with response, the immediate path that writes a sealed control message
// without response when the link has room, the sealing of control messages, the gate that lets only
// the revocation through while a forget drains, the write readiness deadline of a flow-controlled
// link, the coalesced active-area message and what a write completion means. Runs on the I/O queue.
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "shared/BluetoothEndpointProfile.hpp"
#include "shared/BluetoothEndpointWire.hpp"
#include "shared/DirectSecureError.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;
using Failure = BluetoothRetryPolicy::Failure;
using WriteType = platform::CBCharacteristicWriteType;

namespace {
constexpr BluetoothEndpointSession::Phases writablePhases{Phase::authenticating, Phase::authenticated,
                                                          Phase::ending};
}  // namespace

bool BluetoothTransport::isFlowControlledLink() const {
    return connectionPlan &&
           BluetoothEndpointProfile::current(connectionPlan->discoveryKey.endpoint).isVersion3();
}

bool BluetoothTransport::planAllowsControlWrites() const {
    return connectionPlan && endpointSession.isCurrent(connectionPlan->generation, writablePhases);
}

// --- Sealed control messages -------------------------------------------------------------------------------

bool BluetoothTransport::sendSecureControl(FrameType kind, ByteView payload, bool immediatePreferred,
                                           bool immediateOnly) {
    const bool revocation = kind == FrameType::revoke;
    if (!handshakeComplete) return false;
    if (endpointSession.phase != (revocation ? Phase::ending : Phase::authenticated)) return false;
    if (!writeQueue.accepts(revocation)) return false;
    if (!connectionPlan || !peripheral || !controlCharacteristic || !secureSender) return false;

    // Every check runs before the seal: the iPad takes only the next sequence number, so a number
    // spent on a frame that never goes out would make it refuse every later frame.
    const BluetoothEndpoint endpoint = connectionPlan->discoveryKey.endpoint;
    const std::size_t sealedLength = payload.size() + DirectSecureSender::overheadByteCount;
    const std::size_t frameLength = BluetoothEndpointWire::headSize(endpoint) + sealedLength;
    bool immediate = (immediatePreferred || immediateOnly) && isFlowControlledLink();
    if (immediateOnly && !immediate) return false;
    if (immediate) {
        if (!writeQueue.allowsImmediateWrite(writeInFlight, peripheral->canSendWriteWithoutResponse()))
            return false;  // offered again on its next occasion (a close is not)
        // A frame too long to go without response is queued with response instead.
        immediate = frameLength <= peripheral->maximumWriteValueLength(WriteType::withoutResponse);
        if (immediateOnly && !immediate) return false;
    }
    if (!immediate && !planAllowsControlWrites()) return false;

    // Sealed straight after the frame's head: the one buffer is the one the write takes.
    Bytes frame = BluetoothEndpointWire::encodeHead(FrameType::secure, endpoint, sealedLength);
    try {
        secureSender->sealAppending(kind, payload, frame);
    } catch (const DirectSecureError&) {
        fail(Failure::handshake, "Bluetooth encryption failed");
        return false;
    }
    if (immediate) {
        peripheral->writeValue(std::move(frame), controlCharacteristic, WriteType::withoutResponse);
        return true;
    }
    writeQueue.writes.push_back({std::move(frame), revocation});
    sendControlFrame();
    return true;
}

void BluetoothTransport::sendPlainControlFrame(FrameType type, ByteView payload) {
    if (!planAllowsControlWrites() || !writeQueue.accepts(false)) return;
    writeQueue.writes.push_back(
        {BluetoothEndpointWire::encode(type, payload, connectionPlan->discoveryKey.endpoint), false});
    sendControlFrame();
}

// --- The write of the queue head ---------------------------------------------------------------------------

void BluetoothTransport::sendControlFrame() {
    if (writeInFlight) return;
    if (!writablePhases.contains(endpointSession.phase) || !peripheral || !controlCharacteristic ||
        writeQueue.writes.empty())
        return;
    if (writeQueue.revocationDeadline && dispatchNow() >= *writeQueue.revocationDeadline) {
        unsubscribe();
        return;
    }
    if (isFlowControlledLink() && !peripheral->canSendWriteWithoutResponse()) {
        armWriteReadinessTimer();  // the readiness signal runs this again
        return;
    }
    if (writeReadinessTimer) writeReadinessTimer->cancel();
    writeReadinessTimer.reset();
    const Bytes& frame = writeQueue.writes.front().frame;  // stays queued until its completion
    if (frame.size() > peripheral->maximumWriteValueLength(WriteType::withResponse)) {
        fail(Failure::handshake, "Bluetooth control frame is too large");
        return;
    }
    writeInFlight = true;
    writeGeneration = endpointSession.generation;
    peripheral->writeValue(frame, controlCharacteristic, WriteType::withResponse);
}

void BluetoothTransport::armWriteReadinessTimer() {
    // A cancelled item (the unsubscribe step cancels without clearing) no longer guards the link.
    if (writeReadinessTimer && !writeReadinessTimer->isCancelled()) return;
    writeReadinessTimer =
        ioQueue->asyncAfter(dispatchNow() + writeReadinessTimeout,
                            [weak = weak_from_this(), generation = endpointSession.generation] {
                                if (auto self = weak.lock()) self->writeReadinessExpired(generation);
                            });
}

void BluetoothTransport::writeReadinessExpired(std::uint64_t generation) {
    if (!endpointSession.isCurrent(generation, writablePhases)) return;
    fail(Failure::write, "Bluetooth control message failed");
}

// --- The active area ---------------------------------------------------------------------------------------

void BluetoothTransport::stageActiveArea(const ActiveAreaOverlay& overlay) {
    // An overlay that cannot go now is not kept for later.
    if (!handshakeComplete || endpointSession.phase != Phase::authenticated || !peripheral ||
        !endpointSession.discoveryKey)
        return;
    const std::size_t emptyFrame = BluetoothEndpointWire::headSize(endpointSession.discoveryKey->endpoint) +
                                   DirectSecureSender::overheadByteCount;
    const std::size_t maximum = peripheral->maximumWriteValueLength(WriteType::withResponse);
    const std::size_t budget = maximum > emptyFrame ? maximum - emptyFrame : 0;
    auto encoded = [](const ActiveAreaOverlay& value) -> std::optional<Bytes> {
        try {
            return platform::encodeJSON(value);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    std::optional<Bytes> json = encoded(overlay);
    if (!json) return;
    if (json->size() > budget) {
        ActiveAreaOverlay shorter = overlay;
        shorter.hostName.reset();
        json = encoded(shorter);
        if (!json || json->size() > budget) {
            shorter.hostPlatform.reset();
            json = encoded(shorter);  // sent whatever its length
            if (!json) return;
        }
    }
    pendingActiveAreaPayload = std::move(*json);
    flushActiveArea();
}

void BluetoothTransport::flushActiveArea() {
    if (!handshakeComplete || endpointSession.phase != Phase::authenticated || writeInFlight ||
        !writeQueue.writes.empty() || !pendingActiveAreaPayload)
        return;
    const Bytes payload = std::move(*pendingActiveAreaPayload);
    pendingActiveAreaPayload.reset();
    sendSecureControl(FrameType::activeArea, payload, false);  // a refused overlay is gone
}

}  // namespace quillcast
