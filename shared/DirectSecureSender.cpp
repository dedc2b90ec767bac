/*
 * Writes the number and plaintext to the end of the caller's buffer, encrypts there, appends the
 * tag and then advances the counter.
 */
#include "shared/DirectSecureSender.hpp"

#include <limits>

#include "shared/ByteCoding.hpp"
#include "shared/DirectSecureError.hpp"

namespace quillcast {

Bytes DirectSecureSender::seal(FrameType type, ByteView payload) {
    Bytes frame;
    frame.reserve(overheadByteCount + payload.size());
    sealAppending(type, payload, frame);
    return frame;
}

void DirectSecureSender::sealAppending(FrameType type, ByteView payload, Bytes& out) {
    if (type == FrameType::secure) throw DirectSecureError(DirectSecureError::Kind::nestedSecureFrame);
    const std::uint64_t sequence = nextSequence_;
    // The last number is never sent, so the receiver's next number always fits.
    if (sequence == std::numeric_limits<std::uint64_t>::max())
        throw DirectSecureError(DirectSecureError::Kind::sequenceExhausted);

    const std::size_t start = out.size();
    // A 10-byte payload takes 25 + 10 = 35 bytes. Reserving them all now means an allocation
    // failure happens before anything has been appended.
    out.reserve(start + overheadByteCount + payload.size());
    ByteWriter w(out);
    w.writeU64(sequence);
    w.writeU8(rawValue(type));
    w.writeBytes(payload);
    // Encrypted in place: the plaintext already sits where the ciphertext goes.
    const std::span<std::uint8_t> body = std::span(out).subspan(start + 8);
    try {
        const auto tag = key_.seal(body, body, DirectSecureProtocol::nonce(noncePrefix_, sequence),
                                   DirectSecureProtocol::associatedData(sequence));
        w.writeBytes(tag);
    } catch (...) {
        // Cuts off the partial frame, which may still hold plaintext, and keeps whatever the
        // caller had in front of it.
        out.resize(start);
        throw;
    }
    // Advanced last, so a failed seal leaves no gap in the numbering, which the receiver would
    // reject.
    nextSequence_ = sequence + 1;
}

}  // namespace quillcast
