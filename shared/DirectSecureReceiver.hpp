// Opens the sealed frames of one direction of a direct secure session (Bluetooth), accepting only the
// exact next sequence number: no replay window, no reordering, no resynchronisation. A value changed
// by `open`, so its owner keeps it on one queue. The layout is in DirectSecureSender.hpp.
#pragma once

#include <cstdint>

#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/DirectSecureProtocol.hpp"
#include "shared/FrameType.hpp"

namespace quillcast {

struct DirectSecureReceiver {
    struct InnerFrame {
        FrameType type;
        Bytes payload;
        friend bool operator==(const InnerFrame&, const InnerFrame&) = default;
    };

    platform::SymmetricKey key;
    DirectSecureProtocol::NoncePrefix noncePrefix;
    std::uint64_t nextSequence = 0;

    // The host's receiver; `key` is the session's iPadToWindows key.
    explicit DirectSecureReceiver(platform::SymmetricKey key)
        : DirectSecureReceiver(std::move(key), DirectSecureProtocol::iPadToHostPrefix) {}
    // The iPad's receiver; `key` is the session's windowsToIPad key.
    static DirectSecureReceiver initForIPad(platform::SymmetricKey key) {
        return DirectSecureReceiver(std::move(key), DirectSecureProtocol::hostToIPadPrefix);
    }

    // The inner frame of the next sealed frame; advances `nextSequence`. Throws DirectSecureError, in
    // the order checked: truncatedSecureFrame (under 25 bytes), unexpectedSequence (not the next
    // number), authentication (the tag does not verify), unknownInnerFrame (no known inner type, or
    // `secure`), sequenceExhausted (an authentic frame numbered 2^64 - 1). A failure leaves
    // `nextSequence` as it was.
    InnerFrame open(ByteView frame);

  private:
    DirectSecureReceiver(platform::SymmetricKey key, const DirectSecureProtocol::NoncePrefix& prefix)
        : key(std::move(key)), noncePrefix(prefix) {}
};

}  // namespace quillcast
