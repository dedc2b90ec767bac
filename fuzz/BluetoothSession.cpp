// The Bluetooth session on arbitrary sequences from the simulated iPad, in every phase of the link. The
// first input byte picks the endpoint (bit 0: lab) and how the iPad answers the resume (bits 1-2: at
// once, after 0.5 s, never); then each step is a head byte (low 2 bits: what it is; the rest: a type or
// a length) and its bytes: 0, a frame sealed by the iPad's key on the event characteristic (inner type 1 to
// 15, payload); 1, a raw value on the event characteristic; 2, one on the control characteristic; 3, time
// passing (the length in 20 ms steps). Whatever comes, nothing crashes or hangs, at most 16 frames wait
// for the handshake, and the unacknowledged count stays within one byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "fuzz/BluetoothFuzzLink.hpp"
#include "tests/peer/BluetoothPeerHandshake.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const BluetoothEndpoint endpoint = (data[0] & 1) ? BluetoothEndpoint::lab : BluetoothEndpoint::production;
    BluetoothPeerHandshake::Options options;
    options.trustSecret = Bytes(32, 1);
    const int answer = (data[0] >> 1) & 3;
    options.replyDelay = answer == 1 ? 0.5 : 0.02;
    if (answer >= 2) options.misbehaviour = BluetoothPeerHandshake::Misbehaviour::silent;

    auto link = std::make_unique<fuzzing::BluetoothFuzzLink>();
    auto handshake = std::make_unique<BluetoothPeerHandshake>(link->ipad, link->radio, options);
    link->connect(endpoint);
    auto check = [&] {
        const auto& t = *link->transport;
        if (t.bufferedSecureFrames.size() > BluetoothTransport::maxBufferedSecureFrames) std::abort();
        if (t.pendingEventAckCount < 0 || t.pendingEventAckCount > BluetoothTransport::maxPendingEventAcks)
            std::abort();
    };

    std::size_t at = 1;
    while (at < size) {
        const std::uint8_t head = data[at++];
        const int kind = head & 3;
        if (kind == 3) {
            link->executor.advance(0.02 * static_cast<double>(head >> 2));
            check();
            continue;
        }
        std::size_t length = head >> 2;
        FrameType inner = FrameType::events;
        if (kind == 0 && at < size) inner = static_cast<FrameType>(data[at++] % 15 + 1);
        length = std::min(length, size - at);
        const Bytes value(data + at, data + at + length);
        at += length;
        if (kind == 0) {
            try {
                handshake->sendSecure(inner, value, endpoint);
            } catch (const std::exception&) {
                // the iPad's sender refuses what it cannot seal (a nested secure frame)
            }
        } else if (kind == 1)
            link->ipad.notifyEvent(endpoint, value);
        else
            link->ipad.notifyControl(endpoint, value);
        link->executor.advance(0.03);
        check();
    }
    handshake.reset();          // before the peer it hooks into
    link->executor.advance(3);  // the link's timers after the last step: silence, retries
    link.reset();
    return 0;
}
