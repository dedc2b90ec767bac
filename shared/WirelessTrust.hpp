// What this host keeps about one paired iPad on the Wi-Fi link: the shared trust secret that the
// next handshakes prove with their MACs, and the iPad's signing key when it is known. The store of
// trusts belongs to the caller. A plain value; printing it shows no secret bytes.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>

#include "platform/Crypto/Curve25519Signing.hpp"
#include "platform/Crypto/SecureBytes.hpp"

namespace quillcast {

struct WirelessTrust {
    static constexpr size_t secretByteCount = 32;

    platform::SecureBytes secret;  // 32 bytes in valid trust
    // The peer's Ed25519 public key; none in trust that accepts any key proving the secret.
    std::optional<platform::Curve25519::Signing::PublicKey::Raw> signingKey;

    // Both fields equal; the secrets compared in constant time.
    friend bool operator==(const WirelessTrust&, const WirelessTrust&) = default;
};

// The secret's length and the signing key, never the secret.
std::ostream& operator<<(std::ostream& out, const WirelessTrust& trust);

}  // namespace quillcast
