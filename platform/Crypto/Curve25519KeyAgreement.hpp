// X25519 key agreement (RFC 7748) over OpenSSL, shaped like the platform's
// `Curve25519.KeyAgreement`. The shared secret is the raw 32-byte function output, never hashed; an
// all-zero output (a low-order peer point) is refused. Keys are immutable values; every operation is
// thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/Bytes.hpp"

struct evp_pkey_st;

namespace quillcast::platform {

class SecRandom;

namespace Curve25519::KeyAgreement {

class PublicKey {
public:
    static constexpr std::size_t byteCount = 32;
    using Raw = std::array<std::uint8_t, byteCount>;

    // Any 32 bytes are a public key; throws CryptoError incorrectKeySize for another length.
    explicit PublicKey(ByteView rawRepresentation);
    const Raw& rawRepresentation() const { return raw_; }
    friend bool operator==(const PublicKey&, const PublicKey&) = default;

private:
    Raw raw_;
};

class PrivateKey {
public:
    static constexpr std::size_t byteCount = 32;

    // Throws CryptoError incorrectKeySize unless the input is 32 bytes.
    explicit PrivateKey(ByteView rawRepresentation);
    // A new key from 32 bytes of `random`; throws CryptoError underlyingFailure with its status.
    static PrivateKey generate(SecRandom& random);

    const PublicKey& publicKey() const { return publicKey_; }
    const SecureBytes& rawRepresentation() const { return raw_; }

    // The raw 32-byte X25519 output. Throws CryptoError keyAgreementFailed when the library rejects
    // the peer key or the result is all zero.
    SecureBytes sharedSecretFromKeyAgreement(const PublicKey& peer) const;

private:
    SecureBytes raw_;
    std::shared_ptr<evp_pkey_st> key_;
    PublicKey publicKey_;
};

}  // namespace Curve25519::KeyAgreement
}  // namespace quillcast::platform
