// The two central callbacks that need no link: the radio's state, which becomes the availability and
// the connection state (leaving poweredOn ends the link, the manual connection and the seen map), and
// the advertisements, which fill the seen map, tell the coordinator about a new or changed iPad and
// may start the automatic resume of a paired one. Everything here runs on the I/O queue.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/Foundation/Text.hpp"
#include "platform/Precondition.hpp"
#include "shared/IPadModelDB.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;
using platform::CBManagerState;

// --- Radio state ---------------------------------------------------------------------------------------

void BluetoothTransport::centralManagerDidUpdateState(platform::CBCentralManager& central) {
    QC_PRECONDITION(isOnIOQueue(), "Bluetooth central callbacks arrive on the I/O queue");
    if (&central != manager.get()) return;
    const CBManagerState state = central.state();
    if (state == CBManagerState::poweredOn) {
        publishAvailability();
        reconnectIfNeeded();
        return;
    }
    abandonManualConnection();
    finishLink(false);
    if (discoveryTimer) {
        discoveryTimer->cancel();
        discoveryTimer.reset();
    }
    seenPeripherals.clear();
    publishTrustedDevices();
    // The user switched the radio off: what paused reconnecting no longer says anything.
    if (state == CBManagerState::poweredOff) retryPolicy.resumeReconnects();
    publishAvailability();

    if (!started || suspended) {
        publishState(ConnectionState::disconnected());
        return;
    }
    switch (state) {
        case CBManagerState::unsupported:
            publishState(ConnectionState::error("Bluetooth is not supported"));
            break;
        case CBManagerState::unauthorized:
            publishState(ConnectionState::error("Bluetooth access is not allowed"));
            break;
        case CBManagerState::poweredOff:
            publishState(ConnectionState::error("Bluetooth is turned off"));
            break;
        default:
            publishState(ConnectionState::disconnected());
            break;
    }
}

// --- Advertisements ------------------------------------------------------------------------------------

namespace {

// A name as the lists show it: trimmed, "iPad" when nothing is left, a model identifier's short name.
std::string displayedName(std::string_view raw) {
    const std::string_view name = platform::Text::trimmingWhitespaceAndNewlines(raw);
    if (name.empty()) return "iPad";
    if (IPadModelDB::isModelIdentifier(name)) return IPadModelDB::shortName(name);
    return std::string(name);
}

}  // namespace

void BluetoothTransport::centralManagerDidDiscoverPeripheral(
    platform::CBCentralManager& central, const std::shared_ptr<platform::CBPeripheral>& seen,
    const platform::CBAdvertisementData& advertisementData, int rssi) {
    QC_PRECONDITION(isOnIOQueue(), "Bluetooth central callbacks arrive on the I/O queue");
    if (&central != manager.get() || !seen || !canDiscover() || !central.isScanning()) return;

    std::vector<std::string> uuids;
    for (const platform::CBUUID& uuid : advertisementData.allServiceUUIDs())
        uuids.push_back(uuid.uuidString());
    std::vector<BluetoothEndpoint> endpoints = endpointsAdvertising(uuids);
    std::erase_if(endpoints, [this](BluetoothEndpoint endpoint) { return !isEndpointEnabled(endpoint); });
    if (endpoints.empty()) return;
    const bool single = endpoints.size() == 1;

    const std::string* localName =
        advertisementData.get<std::string>(platform::CBAdvertisementDataLocalNameKey);
    const std::optional<WirelessDiscovery::AdvertisedHint> hint = WirelessDiscovery::parseAdvertisedHint(
        localName ? std::optional<std::string>(*localName) : std::nullopt);

    bool noticeNeeded = false;
    for (BluetoothEndpoint endpoint : endpoints) {
        const BluetoothDiscoveryKey key{endpoint, seen->identifier()};
        auto found = seenPeripherals.find(key);
        const SeenPeripheral* previous = found == seenPeripherals.end() ? nullptr : &found->second;

        if (single && hint &&
            !(previous && previous->wirelessHint == hint->hint && previous->route == hint->route))
            noticeNeeded = true;

        SeenPeripheral entry;
        entry.peripheral = seen;
        if (localName)
            entry.name =
                displayedName(hint ? std::string_view(hint->displayName) : std::string_view(*localName));
        else if (previous)
            entry.name = previous->name;
        else if (auto own = seen->name())
            entry.name = displayedName(*own);
        else
            entry.name = "iPad";
        entry.rssi = rssi;
        entry.lastSeen = uptime();
        entry.requiresFreshAdvertisement = false;
        if (hint)
            entry.wirelessHint = hint->hint;
        else if (!localName && previous)
            entry.wirelessHint = previous->wirelessHint;
        if (single) {
            if (hint)
                entry.route = hint->route;
            else if (!localName && previous)
                entry.route = previous->route;
        }
        seenPeripherals.insert_or_assign(key, std::move(entry));
    }
    if (noticeNeeded)
        publish(std::nullopt, std::nullopt, [](BluetoothTransport& t) {
            if (auto callback = t.onPeerDiscoveryNeeded) callback();
        });

    startDiscoveryTimer();
    publishTrustedDevices();  // and the seen list after it

    if (wifiConnecting || peripheral || endpointSession.phase != Phase::idle) return;
    if (connectKnownPeripheral() || manualConnection) return;
    if (single) decideAdvertisedResume({endpoints.front(), seen->identifier()});
}

}  // namespace quillcast
