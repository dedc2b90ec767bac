// Ed25519 signatures (RFC 8032, pure Ed25519) over OpenSSL, shaped like the platform's
// `Curve25519.Signing`. The private key is the 32-byte seed. Keys are immutable values; every
// operation is thread-safe.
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

namespace Curve25519::Signing {

inline constexpr std::size_t signatureByteCount = 64;
using Signature = std::array<std::uint8_t, signatureByteCount>;

class PublicKey {
public:
    static constexpr std::size_t byteCount = 32;
    using Raw = std::array<std::uint8_t, byteCount>;

    // Throws CryptoError incorrectKeySize for a length other than 32. Whether the bytes decode to a
    // curve point shows only in verification.
    explicit PublicKey(ByteView rawRepresentation);
    const Raw& rawRepresentation() const { return raw_; }

    // False for a signature that is not 64 bytes, a key that does not decode, or a signature that
    // does not verify.
    bool isValidSignature(ByteView signature, ByteView data) const;

    friend bool operator==(const PublicKey& a, const PublicKey& b) { return a.raw_ == b.raw_; }

private:
    Raw raw_;
    std::shared_ptr<evp_pkey_st> key_;  // null when the library refuses the bytes
};

class PrivateKey {
public:
    static constexpr std::size_t byteCount = 32;

    // `rawRepresentation` is the 32-byte seed; throws CryptoError incorrectKeySize for another length.
    explicit PrivateKey(ByteView rawRepresentation);
    // A new key from 32 bytes of `random`; throws CryptoError underlyingFailure with its status.
    static PrivateKey generate(SecRandom& random);

    const PublicKey& publicKey() const { return publicKey_; }
    const SecureBytes& rawRepresentation() const { return raw_; }

    Signature signature(ByteView data) const;

private:
    SecureBytes raw_;
    std::shared_ptr<evp_pkey_st> key_;
    PublicKey publicKey_;
};

}  // namespace Curve25519::Signing
}  // namespace quillcast::platform
