#include "shared/DirectSecureReceiver.hpp"

#include <limits>

#include "platform/Crypto/CryptoError.hpp"
#include "shared/DirectSecureError.hpp"
#include "shared/DirectSecureSender.hpp"

namespace quillcast {

DirectSecureReceiver::InnerFrame DirectSecureReceiver::open(ByteView frame) {
    using Kind = DirectSecureError::Kind;
    using platform::ChaChaPoly;
    if (frame.size() < DirectSecureSender::overheadByteCount)
        throw DirectSecureError(Kind::truncatedSecureFrame);
    const std::uint64_t sequence = DirectSecureProtocol::sequenceNumber(frame);
    if (sequence != nextSequence_) throw DirectSecureError::unexpectedSequence(nextSequence_, sequence);

    const ByteView ciphertext = frame.subspan(8, frame.size() - 8 - ChaChaPoly::tagByteCount);
    const ByteView tag = frame.last(ChaChaPoly::tagByteCount);
    Bytes plaintext(ciphertext.size());
    try {
        key_.open(ciphertext, tag, plaintext, DirectSecureProtocol::nonce(noncePrefix_, sequence),
                  DirectSecureProtocol::associatedData(sequence));
    } catch (const platform::CryptoError& error) {
        if (error.kind() == platform::CryptoError::Kind::authenticationFailure)
            throw DirectSecureError(Kind::authentication);
        throw;
    }

    const auto type = plaintext.empty() ? std::nullopt : frameTypeFromRaw(plaintext.front());
    if (!type || *type == FrameType::secure) throw DirectSecureError(Kind::unknownInnerFrame);
    if (sequence == std::numeric_limits<std::uint64_t>::max())
        throw DirectSecureError(Kind::sequenceExhausted);
    nextSequence_ = sequence + 1;
    plaintext.erase(plaintext.begin());
    return InnerFrame{*type, std::move(plaintext)};
}

}  // namespace quillcast
