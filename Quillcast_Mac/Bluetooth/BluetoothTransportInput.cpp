// Pencil and finger input of an authenticated Bluetooth link: an events frame of whole 24-byte records
// becomes a batch of replayer entries stamped with the radio arrival time and goes to the input mailbox,
// and the iPad is told how many frames were taken (the event acknowledgement: sealed, one per frame and
// only when it can go out at once on production; plain, every second frame, on lab). Runs on the I/O
// queue; the only lock is the input mailbox's, while one batch is offered.
#include <algorithm>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/Precondition.hpp"
#include "shared/BluetoothEndpointProfile.hpp"
#include "shared/BluetoothEndpointWire.hpp"
#include "shared/EventCodec.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;
using Failure = BluetoothRetryPolicy::Failure;
using WriteType = platform::CBCharacteristicWriteType;

void BluetoothTransport::handleAuthenticatedInput(ByteView payload, const InputArrival& arrival) {
    if (!handshakeComplete || endpointSession.phase != Phase::authenticated) {
        fail(Failure::handshake, "Bluetooth input arrived before pairing");
        return;
    }
    const std::uint64_t generation = endpointSession.generation;
    const auto entries = decodeInputFrame(payload, arrival);
    if (!entries) return;
    countEventAck(1);  // every frame once, whatever it held
    if (endpointSession.isCurrent(generation, {Phase::authenticated}))
        enqueueInput(*entries, arrival.generation);
}

std::optional<std::span<const BluetoothEventReplayer::Entry>> BluetoothTransport::decodeInputFrame(
    ByteView payload, const InputArrival& arrival) {
    if (payload.size() % EventCodec::size != 0 || payload.size() > maxInputRecords * EventCodec::size) {
        fail(Failure::handshake, "Invalid Bluetooth input frame");
        return std::nullopt;
    }
    std::optional<double> receivedAt;
    if (connectionPlan &&
        BluetoothEndpointProfile::current(connectionPlan->discoveryKey.endpoint).isVersion3())
        receivedAt = static_cast<double>(arrival.uptimeNanoseconds) / 1e9;
    if (inputScratch.capacity() < maxInputRecords) inputScratch.reserve(maxInputRecords);
    inputScratch.clear();
    for (std::size_t at = 0; at < payload.size(); at += EventCodec::size) {
        // A record that does not decode is skipped; the frame stays good.
        if (auto event = EventCodec::decode(payload.subspan(at, EventCodec::size)))
            inputScratch.push_back({*event, receivedAt});
    }
    if (!inputScratch.empty() && handshakeComplete && endpointSession.phase == Phase::authenticated)
        touchLiveness();
    return std::span<const BluetoothEventReplayer::Entry>(inputScratch);
}

// --- Acknowledgements --------------------------------------------------------------------------------------

void BluetoothTransport::countEventAck(int frames) {
    QC_PRECONDITION(isOnIOQueue(), "event acknowledgements are counted on the I/O queue");
    if (frames < 1 || endpointSession.phase == Phase::ending) return;
    const int total = pendingEventAckCount + frames;
    pendingEventAckCount = std::min(total, maxPendingEventAcks);
    if (wifiConnecting) {
        sendPendingEventAck();  // the iPad is switching links: it hears of every frame at once
        return;
    }
    const bool production = endpointSession.discoveryKey &&
                            endpointSession.discoveryKey->endpoint == BluetoothEndpoint::production;
    if (total < (production ? 1 : 2)) return;
    sendPendingEventAck();
}

void BluetoothTransport::sendPendingEventAck() {
    const int count = pendingEventAckCount;
    if (count < 1 || endpointSession.phase != Phase::authenticated) return;
    const std::uint64_t generation = endpointSession.generation;
    if (writeEventAck(count) && endpointSession.isCurrent(generation, {Phase::authenticated}))
        pendingEventAckCount -= count;  // frames counted meanwhile stay pending
}

bool BluetoothTransport::writeEventAck(int count) {
    if (!connectionPlan || !peripheral || !controlCharacteristic) return false;
    const std::uint8_t payload[1] = {static_cast<std::uint8_t>(count)};
    const BluetoothEndpoint endpoint = connectionPlan->discoveryKey.endpoint;
    if (BluetoothEndpointProfile::current(endpoint).isVersion3())
        return sendSecureControl(FrameType::eventAck, ByteView(payload, 1), true, true);
    if (!peripheral->canSendWriteWithoutResponse()) return false;
    Bytes frame = BluetoothEndpointWire::encode(FrameType::eventAck, ByteView(payload, 1), endpoint);
    if (frame.size() > peripheral->maximumWriteValueLength(WriteType::withoutResponse)) {
        fail(Failure::handshake, "Bluetooth control frame is too large");
        return false;
    }
    peripheral->writeValue(std::move(frame), controlCharacteristic, WriteType::withoutResponse);
    return true;
}

}  // namespace quillcast
