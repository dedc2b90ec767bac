// Seals the frames of one direction of a direct secure session (Bluetooth), numbering them from 0
// with no gaps. One sender per session and direction, made from the session secrets; changed by
// `seal`, so its owner keeps it on one queue. Move-only with its key and counter private: a copy
// would seal two frames under one key and nonce.
//
// Sealed frame, 25 + n bytes for an inner payload of n bytes:
//   offset 0      8  sequence number, little-endian
//          8  1 + n  ChaCha20-Poly1305 ciphertext of (inner frame type byte || payload)
//      9 + n     16  tag
// Nonce: the direction prefix || sequence (8 bytes LE). Associated data: frame label || sequence.
#pragma once

#include <cstdint>

#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/DirectSecureProtocol.hpp"
#include "shared/FrameType.hpp"

namespace quillcast {

class DirectSecureSender {
  public:
    // The fixed part of a sealed frame: sequence number, inner type byte and tag.
    static constexpr size_t overheadByteCount = 8 + 1 + platform::ChaChaPoly::tagByteCount;

    // The host's sender; `key` is the session's windowsToIPad key. Throws CryptoError
    // incorrectKeySize unless it is 32 bytes.
    explicit DirectSecureSender(const platform::SymmetricKey& key)
        : DirectSecureSender(key, DirectSecureProtocol::hostToIPadPrefix) {}
    // The iPad's sender; `key` is the session's iPadToWindows key.
    static DirectSecureSender initForIPad(const platform::SymmetricKey& key) {
        return DirectSecureSender(key, DirectSecureProtocol::iPadToHostPrefix);
    }
    DirectSecureSender(DirectSecureSender&&) noexcept = default;
    DirectSecureSender& operator=(DirectSecureSender&&) noexcept = default;
    DirectSecureSender(const DirectSecureSender&) = delete;
    DirectSecureSender& operator=(const DirectSecureSender&) = delete;

    // The direction tag in front of every nonce.
    const DirectSecureProtocol::NoncePrefix& noncePrefix() const { return noncePrefix_; }
    // The number the next sealed frame carries.
    std::uint64_t nextSequence() const { return nextSequence_; }

    // The sealed form of one inner frame; advances `nextSequence()`. Throws DirectSecureError
    // nestedSecureFrame for `FrameType::secure`, and sequenceExhausted once `nextSequence()` has reached
    // 2^64 - 1 (on every later call too); neither consumes a number.
    Bytes seal(FrameType type, ByteView payload);
    // The same sealed form appended to `out` (after a frame head, say), in the room it has kept; on
    // a throw `out` is as it was. `payload` must not lie inside `out`.
    void sealAppending(FrameType type, ByteView payload, Bytes& out);

  private:
    // Tests move the counter next to its limit, which no session reaches.
    friend struct DirectSecureTesting;

    DirectSecureSender(const platform::SymmetricKey& key, const DirectSecureProtocol::NoncePrefix& prefix)
        : key_(key), noncePrefix_(prefix) {}

    platform::ChaChaPoly::SealingKey key_;
    DirectSecureProtocol::NoncePrefix noncePrefix_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace quillcast
