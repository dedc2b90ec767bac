// The Bluetooth transport's lists of paired and seen iPads, the queries the coordinator and the Wi-Fi
// transport make, and the trust maintenance: removing a paired iPad, reloading the trust store, the
// cable hold and a dropped resume. Everything here runs on the I/O queue.
#include <algorithm>
#include <exception>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/Foundation/TextCollation.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using Publication = BluetoothMainHandoff::Publication;

// --- Trust store ---------------------------------------------------------------------------------------

void BluetoothTransport::openTrustStore() {
    // A second call keeps the open store and what it has loaded. Elsewhere here a null store means
    // no trust is known yet, and the queries answer with nothing or an empty list.
    if (trustStore) return;
    trustStore = std::make_shared<BluetoothTrustStore>(trustPersistence);
}

void BluetoothTransport::reloadTrustOnIOQueue() {
    // Only a store that reported errors is loaded again; one that loaded in full is left as it is.
    if (!trustStore || !trustStore->hasErrors()) return;
    const std::size_t before = trustStore->partitionCount();
    trustStore->load();
    // Recovery means more partitions than before: going from 1 to 2 publishes and reconnects,
    // while staying at 1 ends here without a word to the application.
    if (trustStore->partitionCount() <= before) return;
    publishTrustedDevices();
    publishDevices();
    publish(std::nullopt, std::nullopt, [](BluetoothTransport& t) {
        if (auto callback = t.onTrustRecovered) callback();
    });
    // Comes after the load, so the reconnect can draw on the recovered peers.
    reconnectIfNeeded();
}

bool BluetoothTransport::removeTrustedPeer(const BluetoothTrustKey& key) {
    // Capturing the key by reference works because onIOQueue hands back the closure's result, so
    // the closure has finished before this call returns.
    return onIOQueue([this, &key] {
        if (!trustStore) return false;
        // Taken before the removal: afterwards the store no longer knows the peripheral.
        std::optional<BluetoothDiscoveryKey> discovery;
        if (auto peer = trustStore->peer(key)) discovery = peer->discoveryKey();
        try {
            trustStore->removePeer(key.endpoint, key.peerID);
        } catch (const std::exception&) {
            // A failed removal leaves routes and published lists untouched, so they still agree
            // with the store.
            return false;
        }
        forgetRoutes(key, discovery);
        publishTrustedDevices();
        return true;
    });
}

// Drops the saved resume candidate and asks the application to look for peers. With no candidate
// it does nothing, so repeated calls raise the callback once for each candidate dropped.
void BluetoothTransport::requestPeerDiscovery() {
    hop([](BluetoothTransport& t) {
        if (!t.resumeCandidate) return;
        t.resumeCandidate.reset();
        t.publish(std::nullopt, std::nullopt, [](BluetoothTransport& owner) {
            if (auto callback = owner.onPeerDiscoveryNeeded) callback();
        });
    });
}

void BluetoothTransport::setCableHold(const USBWirelessHold& hold) {
    onIOQueue([this, &hold] {
        cableHold = hold;
        // Any hold other than inactive gives up a waiting resume; going back to inactive does not
        // bring it back.
        if (hold.kind() != USBWirelessHold::Kind::inactive) requestPeerDiscovery();
    });
}

// --- Queries -------------------------------------------------------------------------------------------

std::optional<Bytes> BluetoothTransport::localIdentity(BluetoothEndpoint endpoint) {
    return onIOQueue([this, endpoint]() -> std::optional<Bytes> {
        // After the start the store is opened on demand. Before it, only a store that is already
        // open can answer.
        if (started) openTrustStore();
        if (!trustStore) return std::nullopt;
        return trustStore->localID(endpoint);
    });
}

std::optional<BluetoothTrustedPeer> BluetoothTransport::trustedPeer(const BluetoothTrustKey& key) {
    return onIOQueue([this, &key]() -> std::optional<BluetoothTrustedPeer> {
        if (!trustStore) return std::nullopt;
        auto peer = trustStore->peer(key);
        // A peer that must pair again counts as absent here, though trustedDeviceSummaries still
        // lists it with its requiresPairing flag.
        if (!peer || peer->requiresPairing) return std::nullopt;
        return peer;
    });
}

bool BluetoothTransport::isConnectionPending() {
    return onIOQueue([this] {
        // Any phase but idle counts, so an authenticated link or one that is ending is reported as
        // pending too.
        return endpointSession.phase != BluetoothEndpointSession::Phase::idle ||
               manualConnection.has_value() || resumeCandidate.has_value();
    });
}

BluetoothEndpointSession BluetoothTransport::currentSession() {
    // The caller gets a snapshot by value; the live session may have moved on by the time it is
    // read.
    return onIOQueue([this] { return endpointSession; });
}

// --- Lists ---------------------------------------------------------------------------------------------

int BluetoothTransport::rssiBucket(int rssi) {
    // Three coarse steps keep small signal changes from republishing the lists: -60 and -68 both
    // become -70, while -71 and -90 both become -71.
    if (rssi >= -55) return -55;
    if (rssi >= -70) return -70;
    return -71;
}

bool BluetoothTransport::peerIDPrecedes(ByteView a, ByteView b) {
    // Compares byte by byte, and a shorter ID that is a prefix of a longer one comes first.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

bool BluetoothTransport::trustedDeviceOrder(const BluetoothTrustedDeviceSummary& a,
                                            const BluetoothTrustedDeviceSummary& b) {
    const auto names = platform::Text::localizedCaseInsensitiveCompare(a.name, b.name);
    if (names != 0) return names < 0;
    // Equal names fall back to endpoint and then peer ID. Without a fixed order for ties,
    // std::sort could swap them and an unchanged list would look new.
    if (a.id.endpoint != b.id.endpoint) return rawValue(a.id.endpoint) < rawValue(b.id.endpoint);
    return peerIDPrecedes(a.id.peerID, b.id.peerID);
}

bool BluetoothTransport::deviceOrder(const BluetoothDeviceSummary& a, const BluetoothDeviceSummary& b) {
    const auto names = platform::Text::localizedCaseInsensitiveCompare(a.name, b.name);
    if (names != 0) return names < 0;
    if (a.id.endpoint == b.id.endpoint)
        return a.id.peripheralID.uuidString() < b.id.peripheralID.uuidString();
    return rawValue(a.id.endpoint) < rawValue(b.id.endpoint);
}

BluetoothTrustedDeviceSummary BluetoothTransport::trustedDeviceSummary(
    const BluetoothTrustedPeer& peer) const {
    // A paired iPad that has not been seen gets the weakest bucket, -71.
    auto seen = seenPeripherals.find(peer.discoveryKey());
    return {peer.trustKey(), peer.discoveryKey(), peer.name,
            seen == seenPeripherals.end() ? rssiBucket(-71) : rssiBucket(seen->second.rssi),
            peer.requiresPairing};
}

std::vector<BluetoothTrustedDeviceSummary> BluetoothTransport::trustedDeviceSummaries() {
    return onIOQueue([this] {
        std::vector<BluetoothTrustedDeviceSummary> devices;
        if (!trustStore) return devices;
        for (const BluetoothTrustedPeer& peer : trustStore->allPeers())
            devices.push_back(trustedDeviceSummary(peer));
        std::sort(devices.begin(), devices.end(), &trustedDeviceOrder);
        return devices;
    });
}

BluetoothDeviceSummary BluetoothTransport::deviceSummary(const BluetoothDiscoveryKey& key,
                                                         const SeenPeripheral& seen) const {
    BluetoothDeviceSummary row{key, seen.name, rssiBucket(seen.rssi), {}, seen.wirelessHint};
    // One discovery key can match several trusted peers, so the row carries a list, which stays
    // empty without a store.
    if (trustStore)
        for (const BluetoothTrustedPeer& peer : trustStore->peers(key))
            row.trustedKeys.push_back(peer.trustKey());
    // Sorted so that the store's own order cannot make an otherwise equal row differ.
    std::sort(row.trustedKeys.begin(), row.trustedKeys.end(),
              [](const BluetoothTrustKey& a, const BluetoothTrustKey& b) {
                  return peerIDPrecedes(a.peerID, b.peerID);
              });
    return row;
}

void BluetoothTransport::publishTrustedDevices() {
    std::vector<BluetoothTrustedDeviceSummary> devices = trustedDeviceSummaries();
    if (devices != lastPublishedTrustedDevices) {
        lastPublishedTrustedDevices = devices;
        publish(Publication::trusted, std::nullopt, [devices = std::move(devices)](BluetoothTransport& t) {
            if (auto callback = t.onTrustedDevicesChanged) callback(devices);
        });
    }
    // Runs even when the trusted list is unchanged, because the device rows carry trusted keys
    // read from the same store.
    publishDevices();
}

void BluetoothTransport::publishDevices() {
    std::vector<BluetoothDeviceSummary> devices;
    devices.reserve(seenPeripherals.size());
    for (const auto& [key, seen] : seenPeripherals) devices.push_back(deviceSummary(key, seen));
    std::sort(devices.begin(), devices.end(), &deviceOrder);
    publishDeviceList(std::move(devices));
}

void BluetoothTransport::publishDeviceList(std::vector<BluetoothDeviceSummary> devices) {
    // The last published list is compared and replaced without a lock, so the queue is what
    // protects it.
    QC_PRECONDITION(isOnIOQueue(), "the Bluetooth device list is published from the I/O queue");
    if (devices == lastPublishedDevices) return;
    // Recorded when the list is handed over, before the callback runs, so an equal list that
    // follows at once is dropped.
    lastPublishedDevices = devices;
    publish(Publication::discovered, std::nullopt, [devices = std::move(devices)](BluetoothTransport& t) {
        if (auto callback = t.onDevicesChanged) callback(devices);
    });
}

}  // namespace quillcast
