// A paired iPad as the Bluetooth transport knows it: the trust partition (endpoint) it belongs to, its
// 16-byte peer id, the peripheral it was paired through, its name, the 32-byte trust secret, whether it
// must pair again, and its signing key when it sent one. The secret is held in the wiping type and
// never reaches a log or a test output. A plain value, used on the transport's I/O queue.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/UUID.hpp"
#include "shared/BluetoothEndpoint.hpp"

namespace quillcast {

struct BluetoothTrustedPeer {
    static constexpr std::size_t peerIDSize = 16;
    static constexpr std::size_t secretSize = 32;
    static constexpr std::size_t signingKeySize = 32;

    BluetoothEndpoint endpoint = BluetoothEndpoint::production;
    Bytes peerID;
    platform::UUID peripheralID;
    std::string name;
    platform::SecureBytes secret;  // wiped whenever a copy is released
    bool requiresPairing = false;
    std::optional<Bytes> signingKey;

    BluetoothTrustKey trustKey() const { return {endpoint, peerID}; }
    BluetoothDiscoveryKey discoveryKey() const { return {endpoint, peripheralID}; }

    friend bool operator==(const BluetoothTrustedPeer&, const BluetoothTrustedPeer&) = default;
    // The endpoint, peripheral, name and flags; only the sizes of the peer ID, secret and signing key.
    friend std::ostream& operator<<(std::ostream& out, const BluetoothTrustedPeer& peer) {
        out << "BluetoothTrustedPeer(" << rawValue(peer.endpoint) << ", peerID: " << peer.peerID.size()
            << " bytes, peripheralID: " << peer.peripheralID.uuidString() << ", name: \"" << peer.name
            << "\", secret: " << peer.secret.size() << " bytes, requiresPairing: " << peer.requiresPairing
            << ", signingKey: ";
        if (peer.signingKey)
            out << peer.signingKey->size() << " bytes";
        else
            out << "absent";
        return out << ")";
    }
};

}  // namespace quillcast
