/*
 * Guards the start and the authentication of a Bluetooth link and tells whether a callback still
 * belongs to it. begin takes the session from idle to connecting; the phases up to authenticating
 * are set outside these methods, and only then can authenticate succeed. Both check everything
 * before they write, so a refusal leaves the session untouched.
 */
#include "Quillcast_Mac/Bluetooth/BluetoothEndpointSession.hpp"

namespace quillcast {

bool BluetoothEndpointSession::begin(const BluetoothDiscoveryKey& key,
                                     const std::optional<BluetoothTrustKey>& expected) {
    if (phase != Phase::idle) return false;
    if (expected && expected->endpoint != key.endpoint) return false;
    // From here on isCurrent turns away callbacks armed under an earlier number.
    ++generation;
    discoveryKey = key;
    expectedTrustKey = expected;
    authenticatedTrustKey.reset();
    phase = Phase::connecting;
    return true;
}

bool BluetoothEndpointSession::authenticate(ByteView peerID) {
    if (phase != Phase::authenticating) return false;
    if (peerID.size() != peerIDSize) return false;
    if (!discoveryKey) return false;
    // The endpoint comes from the link, not from the peer, so an equal id on another endpoint
    // makes a different key.
    BluetoothTrustKey key{discoveryKey->endpoint, Bytes(peerID.begin(), peerID.end())};
    if (expectedTrustKey && *expectedTrustKey != key) return false;
    authenticatedTrustKey = std::move(key);
    phase = Phase::authenticated;
    return true;
}

bool BluetoothEndpointSession::isCurrent(std::uint64_t armedGeneration, Phases phases) const {
    return armedGeneration == generation && discoveryKey.has_value() && phases.contains(phase);
}

std::string_view caseName(BluetoothEndpointSession::Phase phase) {
    using Phase = BluetoothEndpointSession::Phase;
    switch (phase) {
        case Phase::idle:
            return "idle";
        case Phase::connecting:
            return "connecting";
        case Phase::discoveringServices:
            return "discoveringServices";
        case Phase::discoveringCharacteristics:
            return "discoveringCharacteristics";
        case Phase::subscribing:
            return "subscribing";
        case Phase::authenticating:
            return "authenticating";
        case Phase::authenticated:
            return "authenticated";
        case Phase::ending:
            return "ending";
        case Phase::cancelling:
            return "cancelling";
    }
    // Reached only by a value outside the enumerators.
    return "idle";
}

}  // namespace quillcast
