// The automatic resume of a paired iPad seen advertising: its advertised hint must name exactly one
// paired iPad of the endpoint that may be resumed, its route must be admitted and its back-off over.
// The transport then announces the connection to the main thread and confirms it 120 ms later, when
// every check runs again against what the map and the trust store hold then. Runs on the I/O queue.
#include <algorithm>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "shared/WirelessDiscovery.hpp"

namespace quillcast {

using Publication = BluetoothMainHandoff::Publication;

bool BluetoothTransport::canAutoConnect(const BluetoothDiscoveryKey& key) const {
    if (manuallyDisconnected.contains(key) || retryPolicy.pause) return false;
    auto backoff = retryPolicy.backoff.find(key);
    return uptime() >= (backoff == retryPolicy.backoff.end() ? 0.0 : backoff->second.notBefore);
}

namespace {

// The one paired iPad of the key's endpoint whose short wireless ID begins with the hint, if exactly
// one does.
std::optional<BluetoothTrustedPeer> hintedPeer(const BluetoothTrustStore* store, BluetoothEndpoint endpoint,
                                               const std::string& hint) {
    if (!store) return std::nullopt;
    std::optional<BluetoothTrustedPeer> found;
    for (BluetoothTrustedPeer& peer : store->allPeers()) {
        if (peer.endpoint != endpoint || !WirelessDiscovery::hexID(peer.peerID).starts_with(hint)) continue;
        if (found) return std::nullopt;  // ambiguous: no resume
        found = std::move(peer);
    }
    return found;
}

}  // namespace

void BluetoothTransport::decideAdvertisedResume(const BluetoothDiscoveryKey& key) {
    if (resumeCandidate) return;
    auto seen = seenPeripherals.find(key);
    if (seen == seenPeripherals.end() || seen->second.requiresFreshAdvertisement ||
        !seen->second.wirelessHint || !seen->second.route)
        return;
    const SeenPeripheral entry = seen->second;
    const std::optional<BluetoothTrustedPeer> candidate =
        hintedPeer(trustStore.get(), key.endpoint, *entry.wirelessHint);
    if (!candidate) return;
    if (candidate->requiresPairing) return;
    if (!admitRoute(candidate->trustKey(), true, entry.route->busy, entry.route->host, entry.route->wake))
        return;
    if (!canAutoConnect(key)) return;

    const std::uint64_t generation = ++resumeGeneration;
    resumeCandidate = key;
    publish(Publication::willConnect, std::nullopt, [](BluetoothTransport& t) {
        if (auto callback = t.onWillConnect) callback();
    });
    ioQueue->asyncAfter(dispatchNow() + advertisedResumeDelay,
                        [weak = weak_from_this(), generation, key, entry, peer = *candidate] {
                            if (auto self = weak.lock())
                                self->confirmAdvertisedResume(generation, key, entry, peer);
                        });
}

void BluetoothTransport::confirmAdvertisedResume(std::uint64_t generation, const BluetoothDiscoveryKey& key,
                                                 const SeenPeripheral& entry,
                                                 const BluetoothTrustedPeer& candidate) {
    if (resumeGeneration != generation || resumeCandidate != key) return;
    const BluetoothTrustKey trust = candidate.trustKey();
    auto stillHolds = [&] {
        if (!canDiscover() || !manager->isScanning() || wifiConnecting || manualConnection) return false;
        auto seen = seenPeripherals.find(key);
        if (seen == seenPeripherals.end() || seen->second.peripheral != entry.peripheral) return false;
        if (!seen->second.route || seen->second.route != entry.route) return false;
        auto stored = trustStore ? trustStore->peer(trust) : std::nullopt;
        if (!stored || *stored != candidate) return false;
        if (stored->requiresPairing) return false;
        return admitRoute(trust, true, entry.route->busy, entry.route->host, entry.route->wake) &&
               canAutoConnect(key);
    };
    if (!stillHolds()) {
        requestPeerDiscovery();
        return;
    }
    resumeCandidate.reset();
    connect(entry.peripheral, key, DirectPairingMode::resume, candidate, std::nullopt, std::nullopt, 0);
}

}  // namespace quillcast
