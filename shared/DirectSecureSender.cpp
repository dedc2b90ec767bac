#include "shared/DirectSecureSender.hpp"

#include <limits>

#include "shared/ByteCoding.hpp"
#include "shared/DirectSecureError.hpp"

namespace quillcast {

Bytes DirectSecureSender::seal(FrameType type, ByteView payload) {
    if (type == FrameType::secure) throw DirectSecureError(DirectSecureError::Kind::nestedSecureFrame);
    const std::uint64_t sequence = nextSequence_;

    Bytes frame;
    frame.reserve(overheadByteCount + payload.size());
    ByteWriter w(frame);
    w.writeU64(sequence);
    w.writeU8(rawValue(type));
    w.writeBytes(payload);
    // Encrypted in place: the plaintext already sits where the ciphertext goes.
    const std::span<std::uint8_t> body = std::span(frame).subspan(8);
    const auto tag = key_.seal(body, body, DirectSecureProtocol::nonce(noncePrefix_, sequence),
                               DirectSecureProtocol::associatedData(sequence));
    // The last number is never sent, so the receiver's next number always fits.
    if (sequence == std::numeric_limits<std::uint64_t>::max())
        throw DirectSecureError(DirectSecureError::Kind::sequenceExhausted);
    w.writeBytes(tag);
    nextSequence_ = sequence + 1;
    return frame;
}

}  // namespace quillcast
