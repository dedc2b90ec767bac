/*
 * Wraps a Curve25519 private key that is either drawn from a random source or rebuilt from raw
 * bytes, and derives the shared secret with a peer from it.
 */
#include "shared/DirectEphemeralKey.hpp"

namespace quillcast {

using platform::Curve25519::KeyAgreement::PrivateKey;
using PeerKey = platform::Curve25519::KeyAgreement::PublicKey;

DirectEphemeralKey DirectEphemeralKey::generate(platform::SecRandom& random) {
    return DirectEphemeralKey{PrivateKey::generate(random)};
}

DirectEphemeralKey DirectEphemeralKey::restore(ByteView rawPrivateKey) {
    return DirectEphemeralKey{PrivateKey(rawPrivateKey)};
}

platform::SecureBytes DirectEphemeralKey::sharedSecret(ByteView peerPublicKey) const {
    // The peer's bytes become a key object first, so a wrong length throws before any agreement is
    // attempted.
    return key.sharedSecretFromKeyAgreement(PeerKey(peerPublicKey));
}

}  // namespace quillcast
