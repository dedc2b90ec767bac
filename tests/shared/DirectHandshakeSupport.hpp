// Builds the two messages of a direct pairing handshake the way the host and the iPad do, from a
// seeded random source, for the tests of the key schedule, the proofs and the sealed frames.
#pragma once

#include <optional>

#include "platform/Security/SecRandom.hpp"
#include "shared/DirectEphemeralKey.hpp"
#include "shared/DirectPairingMessage.hpp"
#include "shared/DirectSecureProtocol.hpp"

namespace quillcast::testing {

struct Attempt {
    DirectEphemeralKey key;
    DirectPairingMessage message;
};

inline DirectPairingMessage::PeerID randomPeerID(platform::SecRandom& random) {
    DirectPairingMessage::PeerID id;
    EXPECT_EQ(random.copyBytes(id), platform::errSecSuccess);
    return id;
}

// A message of `mode` with a fresh key and nonce and zero authentication.
inline Attempt freshMessage(platform::SecRandom& random, DirectPairingMode mode, ByteView peerID) {
    auto key = DirectEphemeralKey::generate(random);
    DirectPairingMessage::Nonce nonce;
    EXPECT_EQ(random.copyBytes(nonce), platform::errSecSuccess);
    DirectPairingMessage message(mode, peerID, key.publicKey(), nonce,
                                 DirectPairingMessage::Authentication{});
    return Attempt{std::move(key), message};
}

// The host's request; in resume mode `trust` signs it.
inline Attempt hostRequest(platform::SecRandom& random, ByteView hostID, std::optional<ByteView> trust,
                           bool manualTakeover = false) {
    auto attempt = freshMessage(random, trust ? DirectPairingMode::resume : DirectPairingMode::pair, hostID);
    attempt.message.manualTakeover = manualTakeover;
    if (trust)
        attempt.message.authentication =
            DirectSecureProtocol::resumeRequestAuthentication(*trust, attempt.message);
    return attempt;
}

// The iPad's response to `request`; in resume mode `trust` binds it to the request.
inline Attempt ipadResponse(platform::SecRandom& random, ByteView ipadID, const DirectPairingMessage& request,
                            std::optional<ByteView> trust) {
    auto attempt = freshMessage(random, request.mode, ipadID);
    if (trust)
        attempt.message.authentication =
            DirectSecureProtocol::resumeResponseAuthentication(*trust, request, attempt.message);
    return attempt;
}

}  // namespace quillcast::testing
