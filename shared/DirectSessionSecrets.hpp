// The outcome of the direct pairing key schedule: the comparison code, the trust secret kept for the
// next resume, one traffic key per direction, and the transcript hash and root key that the
// confirmations use. Host and iPad derive it from the same two messages. A value; `derive` is
// thread-safe. Never log or print any field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/DirectPairingMessage.hpp"

namespace quillcast {

struct DirectSessionSecrets {
    static constexpr size_t keyByteCount = 32;
    using Transcript = std::array<std::uint8_t, 32>;

    std::string code;                      // six decimal digits, shown on the host in pair mode
    platform::SecureBytes trustSecret;     // 32 bytes, stored under the iPad's peer ID
    platform::SymmetricKey windowsToIPad;  // host-to-iPad traffic key
    platform::SymmetricKey iPadToWindows;  // iPad-to-host traffic key
    Transcript transcript;                 // SHA-256 of the request's and the response's transcript forms
    platform::SymmetricKey handshakeSecret;

    // The key schedule over the X25519 shared secret, the host's request and the iPad's response (in
    // that order, whichever side calls) and, in resume mode, the stored trust secret. Throws
    // DirectSecureError pairingModeMismatch when the two modes differ, or when a trust secret is
    // missing in resume mode or given in pair mode.
    static DirectSessionSecrets derive(ByteView sharedSecret, const DirectPairingMessage& request,
                                       const DirectPairingMessage& response,
                                       std::optional<ByteView> trustSecret = std::nullopt);

    // The six-digit form of a comparison-code number: `number` mod 1,000,000, zero-padded.
    static std::string comparisonCode(std::uint32_t number);

    // Field by field; the keys compare in constant time.
    friend bool operator==(const DirectSessionSecrets&, const DirectSessionSecrets&) = default;
};

}  // namespace quillcast
