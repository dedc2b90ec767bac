// Seals the frames of one direction of a direct secure session (Bluetooth), numbering them from 0
// with no gaps. One sender per session and direction, made from the session secrets; a value changed
// by `seal`, so its owner keeps it on one queue.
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

struct DirectSecureSender {
    // The fixed part of a sealed frame: sequence number, inner type byte and tag.
    static constexpr size_t overheadByteCount = 8 + 1 + platform::ChaChaPoly::tagByteCount;

    platform::SymmetricKey key;
    DirectSecureProtocol::NoncePrefix noncePrefix;
    std::uint64_t nextSequence = 0;

    // The host's sender; `key` is the session's windowsToIPad key.
    explicit DirectSecureSender(platform::SymmetricKey key)
        : DirectSecureSender(std::move(key), DirectSecureProtocol::hostToIPadPrefix) {}
    // The iPad's sender; `key` is the session's iPadToWindows key.
    static DirectSecureSender initForIPad(platform::SymmetricKey key) {
        return DirectSecureSender(std::move(key), DirectSecureProtocol::iPadToHostPrefix);
    }

    // The sealed form of one inner frame; advances `nextSequence`. Throws DirectSecureError
    // nestedSecureFrame for `FrameType::secure`, and sequenceExhausted once `nextSequence` has reached
    // 2^64 - 1 (on every later call too); neither consumes a number.
    Bytes seal(FrameType type, ByteView payload);

  private:
    DirectSecureSender(platform::SymmetricKey key, const DirectSecureProtocol::NoncePrefix& prefix)
        : key(std::move(key)), noncePrefix(prefix) {}
};

}  // namespace quillcast
