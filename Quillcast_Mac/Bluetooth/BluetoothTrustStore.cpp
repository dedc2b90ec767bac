#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"

#include <algorithm>
#include <string>

namespace quillcast {

std::string_view caseName(BluetoothTrustStore::StoreError error) {
    using StoreError = BluetoothTrustStore::StoreError;
    switch (error) {
        case StoreError::invalidData:
            return "invalidData";
        case StoreError::missingHostIdentity:
            return "missingHostIdentity";
        case StoreError::mismatchedHostIdentity:
            return "mismatchedHostIdentity";
        case StoreError::peerNotFound:
            return "peerNotFound";
    }
    return "invalidData";
}

BluetoothTrustStore::Error::Error(StoreError code)
    : std::runtime_error(std::string(caseName(code))), code_(code) {}

bool BluetoothTrustStore::isAvailable(BluetoothEndpoint endpoint) const {
    return partitions_.contains(endpoint);
}

std::vector<BluetoothTrustedPeer> BluetoothTrustStore::allPeers() const {
    std::vector<BluetoothTrustedPeer> peers;
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints) {
        auto found = partitions_.find(endpoint);
        if (found != partitions_.end()) peers.insert(peers.end(), found->second.begin(), found->second.end());
    }
    return peers;
}

void BluetoothTrustStore::savePeer(const BluetoothTrustedPeer& peer,
                                   const std::optional<BluetoothTrustKey>& replacing) {
    if (peer.peerID.size() != BluetoothTrustedPeer::peerIDSize ||
        peer.secret.size() != BluetoothTrustedPeer::secretSize ||
        (peer.signingKey && peer.signingKey->size() != BluetoothTrustedPeer::signingKeySize))
        throw Error(StoreError::invalidData);
    auto partition = partitions_.find(peer.endpoint);
    if (partition == partitions_.end()) throw Error(StoreError::missingHostIdentity);
    std::vector<BluetoothTrustedPeer> peers = partition->second;
    auto replaced = [&](const BluetoothTrustedPeer& stored) {
        return stored.peerID == peer.peerID || (replacing && stored.trustKey() == *replacing);
    };
    auto at = std::find_if(peers.begin(), peers.end(), replaced);
    if (at == peers.end()) {
        peers.push_back(peer);
    } else {
        *at = peer;
        peers.erase(std::remove_if(std::next(at), peers.end(), replaced), peers.end());
    }
    partition->second = std::move(peers);
}

}  // namespace quillcast
