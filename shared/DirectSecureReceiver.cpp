/*
 * Checks a sealed frame's length and number, decrypts it, then checks the inner type. The counter
 * moves only after all of that succeeds, so after a rejected frame the receiver still waits for
 * the same number.
 */
#include "shared/DirectSecureReceiver.hpp"

#include <limits>

#include "platform/Crypto/CryptoError.hpp"
#include "shared/DirectSecureError.hpp"
#include "shared/DirectSecureSender.hpp"

namespace quillcast {

DirectSecureReceiver::InnerFrame DirectSecureReceiver::open(ByteView frame) {
    InnerFrame inner{FrameType::events, {}};
    inner.type = openInto(frame, inner.payload);
    return inner;
}

FrameType DirectSecureReceiver::openInto(ByteView frame, Bytes& payload) {
    using Kind = DirectSecureError::Kind;
    using platform::ChaChaPoly;
    payload.clear();
    if (frame.size() < DirectSecureSender::overheadByteCount)
        throw DirectSecureError(Kind::truncatedSecureFrame);
    const std::uint64_t sequence = DirectSecureProtocol::sequenceNumber(frame);
    // The number is read before anything is authenticated, but it also feeds the nonce and
    // associated data, so a frame renumbered to pass here fails its tag below.
    if (sequence != nextSequence_) throw DirectSecureError::unexpectedSequence(nextSequence_, sequence);

    // A 30-byte frame leaves 30 - 8 - 16 = 6 bytes: the type and 5 of payload. The length check
    // above guarantees at least 1, which `payload.front()` needs.
    const ByteView ciphertext = frame.subspan(8, frame.size() - 8 - ChaChaPoly::tagByteCount);
    const ByteView tag = frame.last(ChaChaPoly::tagByteCount);
    // The inner type byte and the payload: opened in place in the caller's buffer.
    payload.resize(ciphertext.size());
    try {
        key_.open(ciphertext, tag, payload, DirectSecureProtocol::nonce(noncePrefix_, sequence),
                  DirectSecureProtocol::associatedData(sequence));
    } catch (const platform::CryptoError& error) {
        payload.clear();  // already wiped by the cipher
        if (error.kind() == platform::CryptoError::Kind::authenticationFailure)
            throw DirectSecureError(Kind::authentication);
        throw;
    }

    const auto type = frameTypeFromRaw(payload.front());
    // The highest number is refused because adding 1 would wrap the counter to 0 and let old
    // numbers match again.
    if (!type || *type == FrameType::secure || sequence == std::numeric_limits<std::uint64_t>::max()) {
        payload.clear();
        if (!type || *type == FrameType::secure) throw DirectSecureError(Kind::unknownInnerFrame);
        throw DirectSecureError(Kind::sequenceExhausted);
    }
    nextSequence_ = sequence + 1;
    payload.erase(payload.begin());  // shifts the payload down; the capacity stays
    return *type;
}

}  // namespace quillcast
