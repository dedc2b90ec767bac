// The Bluetooth transport's bookkeeping of the iPad's advertised routes, shared with the Wi-Fi
// transport: the user-disconnect record in the user defaults, the wake counters observed over Wi-Fi,
// USB and Bluetooth, the Wi-Fi discovery's routes, and the admission that decides whether a route lets
// this Mac connect. A user-disconnected iPad is connected again only once its wake moved past the one
// recorded at the disconnect. Everything here runs on the I/O queue.
//
// The advertisement is not authenticated: a replayed one with a newer wake lifts a user disconnect.
// The link that follows authenticates the iPad before any input flows.
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/Foundation/Base64.hpp"

namespace quillcast {

namespace {

constexpr std::string_view compactSuffix = ".compact";

}  // namespace

std::string BluetoothTransport::userDisconnectedKey(const BluetoothTrustKey& key) {
    return "Quillcast.userDisconnected." + std::string(rawValue(key.endpoint)) + "." +
           platform::Base64::encode(key.peerID);
}

void BluetoothTransport::setUserDisconnected(bool disconnected, const BluetoothTrustKey& key) {
    onIOQueue([this, disconnected, &key] {
        const std::string recordKey = userDisconnectedKey(key);
        if (disconnected) {
            auto observed = observedWake.find(key);
            const std::uint32_t wake = observed == observedWake.end() ? 0 : observed->second;
            routeDefaults->set(recordKey, platform::PropertyList(wake));
            routeDefaults->set(recordKey + std::string(compactSuffix),
                               platform::PropertyList(compactWake.contains(key)));
            return;
        }
        std::optional<BluetoothDiscoveryKey> discovery;
        if (trustStore)
            if (auto peer = trustStore->peer(key)) discovery = peer->discoveryKey();
        clearUserDisconnect(key, discovery);
    });
}

void BluetoothTransport::clearUserDisconnect(const BluetoothTrustKey& key,
                                             const std::optional<BluetoothDiscoveryKey>& discovery) {
    const std::string recordKey = userDisconnectedKey(key);
    routeDefaults->remove(recordKey);
    routeDefaults->remove(recordKey + std::string(compactSuffix));
    if (discovery) manuallyDisconnected.erase(*discovery);
}

void BluetoothTransport::forgetRoutes(const BluetoothTrustKey& key,
                                      const std::optional<BluetoothDiscoveryKey>& discovery) {
    observedWake.erase(key);
    advertisedRoutes.erase(key);
    compactWake.erase(key);
    clearUserDisconnect(key, discovery);
}

void BluetoothTransport::observeWake(const BluetoothTrustKey& key, std::uint32_t wake) {
    onIOQueue([this, &key, wake] {
        if (trustStore)
            if (auto peer = trustStore->peer(key)) retryPolicy.forgetBackoff(peer->discoveryKey());
        observedWake[key] = wake;
        compactWake.erase(key);
    });
}

bool BluetoothTransport::keepsObservedWake(
    const BluetoothTrustKey& key,
    const std::unordered_map<BluetoothTrustKey, WirelessDiscovery::Route>& routes,
    const std::unordered_set<BluetoothTrustKey>& keep) const {
    return routes.contains(key) || keep.contains(key) || routeDefaults->contains(userDisconnectedKey(key));
}

void BluetoothTransport::updateAdvertisedRoutes(
    const std::unordered_map<BluetoothTrustKey, WirelessDiscovery::Route>& routes) {
    onIOQueue([this, &routes] {
        advertisedRoutes = routes;
        std::unordered_set<BluetoothTrustKey> keep;
        if (trustStore)
            for (const BluetoothTrustedPeer& peer : trustStore->allPeers()) keep.insert(peer.trustKey());
        if (cableHold.kind() == USBWirelessHold::Kind::paused && cableHold.key())
            keep.insert(*cableHold.key());
        std::erase_if(observedWake,
                      [&](const auto& entry) { return !keepsObservedWake(entry.first, routes, keep); });
        std::erase_if(compactWake, [&](const BluetoothTrustKey& key) { return !observedWake.contains(key); });
        for (const auto& [key, route] : routes) {
            auto observed = observedWake.find(key);
            // A compact observation ahead of the Wi-Fi route is newer news: keep it.
            if (compactWake.contains(key) && observed != observedWake.end() &&
                WirelessDiscovery::isNewerWake(observed->second, route.wake, true))
                continue;
            observedWake[key] = route.wake;
            compactWake.erase(key);
        }
    });
}

bool BluetoothTransport::admitRoute(const BluetoothTrustKey& key, bool compact, bool busy,
                                    const std::optional<std::string>& host, std::uint32_t wake) {
    return onIOQueue([&, this] {
        if (cableHold.kind() == USBWirelessHold::Kind::paused &&
            (!cableHold.key() || *cableHold.key() == key))
            return false;
        if (!trustStore) return false;
        const std::optional<Bytes> localID = trustStore->localID(key.endpoint);
        if (!localID) return false;

        // The record counts only as a number that is an unsigned 32-bit wake; a Boolean never does.
        const std::string recordKey = userDisconnectedKey(key);
        std::optional<std::uint32_t> recordedWake;
        if (auto object = routeDefaults->object(recordKey))
            if (auto number = object->integralNumber();
                number && *number >= 0 && *number <= std::numeric_limits<std::uint32_t>::max())
                recordedWake = static_cast<std::uint32_t>(*number);
        const bool eightBit =
            compact || routeDefaults->boolean(recordKey + std::string(compactSuffix)).value_or(false);

        if (!WirelessDiscovery::matchesShortID(*localID, host)) return false;
        if (recordedWake && (busy || !WirelessDiscovery::isNewerWake(wake, *recordedWake, eightBit)))
            return false;

        if (compact) {
            auto route = advertisedRoutes.find(key);
            const bool sameAsRoute =
                route != advertisedRoutes.end() && (route->second.wake & 0xff) == (wake & 0xff);
            if (route != advertisedRoutes.end() &&
                (!WirelessDiscovery::isNewerWake(wake, route->second.wake, true) || busy)) {
                // The Wi-Fi route is at least as fresh: it decides.
                if (route->second.busy || !WirelessDiscovery::matchesShortID(*localID, route->second.host) ||
                    !sameAsRoute)
                    return false;
            }
            if (!sameAsRoute) {
                auto observed = observedWake.find(key);
                if (observed != observedWake.end() && !busy &&
                    WirelessDiscovery::isNewerWake(wake, observed->second, true) && trustStore)
                    if (auto peer = trustStore->peer(key)) retryPolicy.forgetBackoff(peer->discoveryKey());
                observedWake[key] = wake;
                compactWake.insert(key);
            }
        }

        if (recordedWake) {
            setUserDisconnected(false, key);
            const bool wasPaused = retryPolicy.pause.has_value();
            retryPolicy.resumeReconnects();
            if (wasPaused) publishAvailability();
        }
        return true;
    });
}

}  // namespace quillcast
