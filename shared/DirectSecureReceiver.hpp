// Opens the sealed frames of one direction of a direct secure session (Bluetooth), accepting only the
// exact next sequence number: no replay window, no reordering, no resynchronisation. Changed by
// `open`, so its owner keeps it on one queue; move-only, with its key and counter private. The layout
// is in DirectSecureSender.hpp.
#pragma once

#include <cstdint>

#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/DirectSecureProtocol.hpp"
#include "shared/FrameType.hpp"

namespace quillcast {

class DirectSecureReceiver {
  public:
    struct InnerFrame {
        FrameType type;
        Bytes payload;
        friend bool operator==(const InnerFrame&, const InnerFrame&) = default;
    };

    // The host's receiver; `key` is the session's iPadToWindows key.
    // Throws CryptoError incorrectKeySize unless it is 32 bytes.
    explicit DirectSecureReceiver(const platform::SymmetricKey& key)
        : DirectSecureReceiver(key, DirectSecureProtocol::iPadToHostPrefix) {}
    // The iPad's receiver; `key` is the session's windowsToIPad key.
    static DirectSecureReceiver initForIPad(const platform::SymmetricKey& key) {
        return DirectSecureReceiver(key, DirectSecureProtocol::hostToIPadPrefix);
    }
    DirectSecureReceiver(DirectSecureReceiver&&) noexcept = default;
    DirectSecureReceiver& operator=(DirectSecureReceiver&&) noexcept = default;
    DirectSecureReceiver(const DirectSecureReceiver&) = delete;
    DirectSecureReceiver& operator=(const DirectSecureReceiver&) = delete;

    // The direction tag in front of every nonce.
    const DirectSecureProtocol::NoncePrefix& noncePrefix() const { return noncePrefix_; }
    // The only number the next frame may carry.
    std::uint64_t nextSequence() const { return nextSequence_; }

    // The inner frame of the next sealed frame; advances `nextSequence()`. Throws DirectSecureError, in
    // the order checked: truncatedSecureFrame (under 25 bytes), unexpectedSequence (not the next
    // number), authentication (the tag does not verify), unknownInnerFrame (no known inner type, or
    // `secure`), sequenceExhausted (an authentic frame numbered 2^64 - 1). A failure leaves
    // `nextSequence()` as it was.
    InnerFrame open(ByteView frame);
    // The same into the caller's buffer, which the receive path keeps from frame to frame: `payload`
    // becomes the inner payload, reusing its capacity, so a steady stream allocates nothing. Returns
    // the inner type. On a failure `payload` is left empty. REQUIRES: `payload` does not overlap `frame`.
    FrameType openInto(ByteView frame, Bytes& payload);

  private:
    // Tests move the counter next to its limit, which no session reaches.
    friend struct DirectSecureTesting;

    DirectSecureReceiver(const platform::SymmetricKey& key, const DirectSecureProtocol::NoncePrefix& prefix)
        : key_(key), noncePrefix_(prefix) {}

    platform::ChaChaPoly::OpeningKey key_;
    DirectSecureProtocol::NoncePrefix noncePrefix_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace quillcast
