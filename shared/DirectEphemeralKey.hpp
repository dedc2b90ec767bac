// The X25519 key of one pairing attempt, made fresh for every direct pairing handshake and every
// wireless handshake and dropped with the attempt. An immutable value; every operation is thread-safe.
#pragma once

#include "platform/Crypto/Curve25519KeyAgreement.hpp"
#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast {

namespace platform {
class SecRandom;
}

struct DirectEphemeralKey {
    static constexpr size_t publicKeyByteCount = platform::Curve25519::KeyAgreement::PublicKey::byteCount;
    using PublicKey = platform::Curve25519::KeyAgreement::PublicKey::Raw;

    platform::Curve25519::KeyAgreement::PrivateKey key;

    // A new key from 32 bytes of `random`; throws CryptoError underlyingFailure when the source fails.
    static DirectEphemeralKey generate(platform::SecRandom& random);
    // The key of 32 raw private-key bytes; throws CryptoError incorrectKeySize for another length.
    static DirectEphemeralKey restore(ByteView rawPrivateKey);

    // The 32-byte raw X25519 public key.
    const PublicKey& publicKey() const { return key.publicKey().rawRepresentation(); }

    // The raw 32-byte X25519 output with the peer's raw public key. Throws CryptoError
    // incorrectKeySize when the peer key is not 32 bytes, keyAgreementFailed when the agreement is
    // refused (a low-order point gives an all-zero output).
    platform::SecureBytes sharedSecret(ByteView peerPublicKey) const;
};

}  // namespace quillcast
