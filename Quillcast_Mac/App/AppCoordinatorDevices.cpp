// The device lists the settings page and the menu bar show, and the key look-ups the connections use:
// the lists the three transports replace whole, the merged list of iPads offered for connection, the
// paired iPads one per peripheral, the match of an iPad to a Bluetooth advertisement by its wireless
// hint, and the small key getters. Everything is recomputed on each call from a handful of entries.
// Main thread only.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "shared/IPadModelDB.hpp"
#include "shared/WirelessDiscovery.hpp"

namespace quillcast {

namespace {

bool hasID(const BluetoothDeviceSummary& entry, const BluetoothDiscoveryKey& key) {
    return entry.id == key;
}

}  // namespace

// Connects the Wi-Fi transport and the Bluetooth controls to the published fields. The handlers
// that feed matching follow one pattern: drop an unchanged value where that is tested, publish the
// new one, then let Wi-Fi re-evaluate. wifi_ and bluetoothControls_ must both exist before this
// runs, and weak_from_this() needs a coordinator already owned by a shared_ptr.
void AppCoordinator::wireDeviceLists() {
    // The callbacks are stored in objects the coordinator itself holds, so a strong capture would
    // make a cycle and neither side would be freed. Once the coordinator is gone, lock() fails and
    // each callback does nothing.
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    wifi_->onDevices = [weak](const std::vector<WiFiDevice>& devices) {
        if (auto self = weak.lock()) self->wifiDevices = devices;
    };
    wifi_->onAccessIssue = [weak](const std::optional<std::string>& issue) {
        if (auto self = weak.lock()) self->wifiAccessIssue = issue;
    };
    // Lets the Wi-Fi transport ask which advertisement belongs to an iPad it found. An empty
    // answer covers no match, an ambiguous match and a coordinator that is gone.
    wifi_->matchBLE = [weak](const BluetoothTrustKey& key) -> std::optional<BluetoothDiscoveryKey> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        auto match = self->matchBluetoothSummary(key);
        if (!match) return std::nullopt;
        return match->id;
    };

    CoordinatorBluetooth::Reports reports;
    reports.onDevicesChanged = [weak](const std::vector<BluetoothDeviceSummary>& devices) {
        auto self = weak.lock();
        if (!self || self->discoveredBluetoothDevices.get() == devices) return;
        self->discoveredBluetoothDevices = devices;
        // Must follow the write above: re-evaluation can come back through matchBLE, which reads
        // the published list, and would otherwise match against the old advertisements.
        self->wifi_->reevaluate();
    };
    reports.onTrustedDevicesChanged = [weak](const std::vector<BluetoothTrustedDeviceSummary>& devices) {
        auto self = weak.lock();
        if (!self || self->pairedBluetoothDevices.get() == devices) return;
        const auto keep = self;  // a transport below may drop the last outside reference
        // Collects the keys that were in the old list and are not in the new one. With old {A, B}
        // and new {B, C} the set ends as {A}; the added C plays no part. This has to happen before
        // the published list is replaced, as the old keys are read from it.
        std::set<BluetoothTrustKey> removed;
        for (const auto& old : self->pairedBluetoothDevices.get()) removed.insert(old.id);
        for (const auto& now : devices) removed.erase(now.id);
        self->pairedBluetoothDevices = devices;
        // The wired transport keeps trust of its own, so it is told about each removed key. This
        // comes after the new list is published, so whatever reacts to it no longer finds the
        // removed iPad.
        if (auto wired = std::dynamic_pointer_cast<USBTransport>(self->usb_))
            for (const auto& key : removed) wired->forgetTrust(key);
        self->wifi_->reevaluate();
    };
    reports.onAvailabilityChanged = [weak](BluetoothAvailability availability) {
        auto self = weak.lock();
        if (!self || self->bluetoothAvailability.get() == availability) return;
        self->bluetoothAvailability = availability;
        // A pause in reconnecting takes back a Bluetooth issue still on show. An issue reported
        // for USB or Wi-Fi stays, since the pause says nothing about those.
        const auto& issue = self->connectionIssue.get();
        if (availability == BluetoothAvailability::reconnectPaused && issue &&
            issue->transport == TransportKind::bluetooth)
            self->connectionIssue = std::nullopt;
    };
    reports.onEndpointChanged = [weak](const std::optional<BluetoothEndpoint>& endpoint) {
        auto self = weak.lock();
        if (self && self->bluetoothEndpoint.get() != endpoint) self->bluetoothEndpoint = endpoint;
    };
    reports.onTrustError = [weak](const std::string& message) {
        if (auto self = weak.lock())
            self->connectionIssue = ConnectionIssue{TransportKind::bluetooth, message};
    };
    reports.onManualEvent = [weak](const ManualAttempt& attempt, const ManualConnectionEvent& event) {
        // Only Bluetooth attempts are handled on this path; an event for an attempt over another
        // transport is dropped.
        if (attempt.transport != TransportKind::bluetooth) return;
        if (auto self = weak.lock()) self->handleManualEvent(attempt, event);
    };
    reports.onPendingManualConnectionChanged = [weak](const std::optional<BluetoothDiscoveryKey>& key) {
        auto self = weak.lock();
        if (!self) return;
        self->pendingBluetoothConnection = key;
        self->wifi_->reevaluate();
    };
    // The reports are moved away here, so every handler has to be set above this line.
    bluetoothControls_->install(std::move(reports));
}

// --- Matching an iPad to an advertisement -----------------------------------------------------------

std::optional<BluetoothDeviceSummary> AppCoordinator::matchBluetoothSummary(
    const BluetoothTrustKey& key) const {
    // A hint is compared as a prefix of the peer ID in hex, so both sides must use the form
    // hexPairs() gives.
    const std::string target = WirelessDiscovery::hexPairs(key.peerID);
    // The other iPads of the endpoint this Mac knows, as hex: a hint that also starts one of them is
    // ambiguous.
    std::set<BluetoothTrustKey> known;
    // An iPad known both over Wi-Fi and as paired enters the set once. Only iPads of the same
    // endpoint with a different peer ID can make a hint ambiguous, so the target itself is left
    // out below.
    for (const auto& device : wifiDevices.get()) known.insert(device.key);
    for (const auto& paired : pairedBluetoothDevices.get()) known.insert(paired.id);
    std::vector<std::string> others;
    for (const auto& k : known)
        if (k.endpoint == key.endpoint && k.peerID != key.peerID)
            others.push_back(WirelessDiscovery::hexPairs(k.peerID));

    const BluetoothDeviceSummary* match = nullptr;
    for (const auto& entry : discoveredBluetoothDevices.get()) {
        if (entry.id.endpoint != key.endpoint || !entry.wirelessHint) continue;
        const std::string& hint = *entry.wirelessHint;
        if (!target.starts_with(hint)) continue;
        // With target 1234 and another known iPad 1299, the hint 12 fits both and is passed over,
        // while 123 fits only the target and counts.
        if (std::any_of(others.begin(), others.end(),
                        [&](const std::string& o) { return o.starts_with(hint); }))
            continue;
        if (match) return std::nullopt;  // two advertisements claim this iPad
        match = &entry;
    }
    if (!match) return std::nullopt;
    return *match;
}

// --- The merged lists -------------------------------------------------------------------------------

std::vector<BluetoothDeviceSummary> AppCoordinator::availableDevices() const {
    // Starts from a copy of the advertisements, then lets paired and Wi-Fi iPads replace their own
    // rows. Paired iPads go first so that the Wi-Fi pass can replace the rows they added.
    std::vector<BluetoothDeviceSummary> list = discoveredBluetoothDevices.get();
    const auto& paired = pairedBluetoothDevices.get();
    // A paired iPad that advertises takes the place of its advertisement, under its paired name.
    for (const auto& p : paired) {
        // A paired iPad without a clear match adds no row; being paired does not by itself make it
        // available.
        const auto seen = matchBluetoothSummary(p.id);
        if (!seen) continue;
        // Both keys are cleared because the advertisement may be listed under an id other than the
        // paired discovery key. Removing only one could leave the same iPad in two rows.
        std::erase_if(list, [&](const BluetoothDeviceSummary& e) {
            return hasID(e, seen->id) || hasID(e, p.discoveryKey);
        });
        list.push_back(BluetoothDeviceSummary{p.discoveryKey, p.name, seen->rssi, {p.id}, std::nullopt});
    }
    // A Wi-Fi iPad: one row under the key the lists know it by, named after its model.
    for (const auto& w : wifiDevices.get()) {
        const auto p = std::find_if(paired.begin(), paired.end(),
                                    [&](const BluetoothTrustedDeviceSummary& e) { return e.id == w.key; });
        const auto seen = matchBluetoothSummary(w.key);
        // The paired key wins, then the advertisement's id, then a key derived from the peer. An
        // iPad paired under K, advertising as X and also on Wi-Fi goes from [X] to [K] in the
        // paired pass and is still one row, K, after this one.
        const BluetoothDiscoveryKey row = p != paired.end() ? p->discoveryKey
                                          : seen            ? seen->id
                                                            : peerUUID(w.key);
        std::erase_if(list, [&](const BluetoothDeviceSummary& e) {
            return hasID(e, row) || (seen && hasID(e, seen->id));
        });
        // An unpaired Wi-Fi iPad leaves this empty, which is how its row differs from a paired
        // one. The 0 passed below stands where the Bluetooth rows carry their signal strength.
        std::vector<BluetoothTrustKey> trusted;
        if (p != paired.end()) trusted.push_back(p->id);
        list.push_back(BluetoothDeviceSummary{row, IPadModelDB::shortName(w.service.model), 0,
                                              std::move(trusted), std::nullopt});
    }
    return list;
}

// Several paired entries can share one discovery key. Each gets a score for how present it is, and
// the best one per key is kept.
std::vector<BluetoothTrustedDeviceSummary> AppCoordinator::pairedDevices() const {
    std::optional<BluetoothTrustKey> active = activeWirelessTrustKey();
    // The wired key stands in only when no wireless connection is active. If both are empty, no
    // entry can equal active and the top score goes unused.
    if (!active)
        if (auto wired = std::dynamic_pointer_cast<USBTransport>(usb_)) active = wired->deviceKey;
    const auto lastAuthenticated = bluetoothControls_->lastAuthenticatedTrustKey();
    // The tests run from strongest to weakest and the first that holds decides. An iPad seen by
    // radio and one found on Wi-Fi both get 4, ahead of the last authenticated one and of one that
    // is merely attached by cable.
    const auto score = [&](const BluetoothTrustedDeviceSummary& p) {
        if (p.id == active) return 5;
        if (matchBluetoothSummary(p.id)) return 4;
        const auto& wifi = wifiDevices.get();
        if (std::any_of(wifi.begin(), wifi.end(), [&](const WiFiDevice& w) { return w.key == p.id; }))
            return 4;
        if (p.id == lastAuthenticated) return 3;
        const auto& cables = usbAttachments.get();
        if (std::any_of(cables.begin(), cables.end(),
                        [&](const USBPhysicalAttachment& a) { return a.trust == p.id; }))
            return 2;
        return p.requiresPairing ? 0 : 1;
    };

    struct Kept {
        int score;
        // Points into the published paired list, which must not be written while this function
        // runs.
        const BluetoothTrustKey* id;
    };
    std::unordered_map<BluetoothDiscoveryKey, Kept> kept;
    const auto& paired = pairedBluetoothDevices.get();
    for (const auto& p : paired) {
        const int s = score(p);
        auto [at, inserted] = kept.try_emplace(p.discoveryKey, Kept{s, &p.id});
        // Strictly greater, so on a tie the earlier entry stays: scores 1 and 4 under one key keep
        // the second, 1 and 1 keep the first.
        if (!inserted && s > at->second.score) at->second = Kept{s, &p.id};
    }
    // A second pass over the source list keeps its order; walking the unordered map would return
    // the rows in no fixed order.
    std::vector<BluetoothTrustedDeviceSummary> out;
    for (const auto& p : paired)
        if (*kept.at(p.discoveryKey).id == p.id) out.push_back(p);
    return out;
}

// If a last authenticated key exists but is not in the list, the result is empty, even when
// exactly one other iPad is paired. The single-iPad fallback applies only when no such key is
// recorded. An entry that has to be paired again is not returned either way.
std::optional<BluetoothTrustedDeviceSummary> AppCoordinator::lastAuthenticatedPairedDevice() const {
    const auto devices = pairedDevices();
    std::optional<BluetoothTrustedDeviceSummary> chosen;
    if (const auto last = bluetoothControls_->lastAuthenticatedTrustKey()) {
        const auto found =
            std::find_if(devices.begin(), devices.end(),
                         [&](const BluetoothTrustedDeviceSummary& d) { return d.id == *last; });
        if (found != devices.end()) chosen = *found;
    } else if (devices.size() == 1) {
        chosen = devices.front();
    }
    if (chosen && chosen->requiresPairing) return std::nullopt;
    return chosen;
}

// A remembered tablet settles the matter. Otherwise the model is looked up from the paired name
// and the connected size, with an empty name and a zero size standing for what is not known.
MappingTablet AppCoordinator::currentMappingTablet() const {
    if (lastMappingTablet) return *lastMappingTablet;
    const auto paired = lastAuthenticatedPairedDevice();
    const auto& device = connectedDevice.get();
    const platform::CGSize size = device ? device->ipadSize : platform::CGSize{};
    return MappingTablet::forModel(paired ? paired->name : std::string(), size.width, size.height);
}

std::optional<WiFiDevice> AppCoordinator::resolveDevice(const BluetoothDiscoveryKey& discovery,
                                                        const std::optional<BluetoothTrustKey>& trust) const {
    for (const auto& w : wifiDevices.get()) {
        // A given trust key is decisive: an iPad with another key is skipped even if its discovery
        // key would fit.
        if (trust) {
            if (w.key == *trust) return w;
            continue;
        }
        if (peerUUID(w.key) == discovery) return w;
        if (const auto seen = matchBluetoothSummary(w.key); seen && seen->id == discovery) return w;
    }
    return std::nullopt;
}

// --- Keys -------------------------------------------------------------------------------------------

std::optional<BluetoothDiscoveryKey> AppCoordinator::manualAttemptDiscoveryKey() const {
    const auto& attempt = manualAttempt.get();
    if (!attempt) return std::nullopt;
    return attempt->discovery;
}

std::optional<BluetoothDiscoveryKey> AppCoordinator::wiredManualAttemptKey() const {
    const auto& attempt = manualAttempt.get();
    if (!attempt || attempt->transport != TransportKind::usb) return std::nullopt;
    return attempt->discovery;
}

// A wired manual attempt comes first. Failing that, only the first cable is considered, and only
// if it is in the disconnected state; a second cable is not looked at.
std::optional<BluetoothDiscoveryKey> AppCoordinator::pendingConnectionKey() const {
    if (auto wired = wiredManualAttemptKey()) return wired;
    const auto& cables = usbAttachments.get();
    if (cables.empty() || cables.front().state != USBPhysicalAttachment::State::disconnected)
        return std::nullopt;
    const USBPhysicalAttachment& paused = cables.front();
    // Prefers the key the device lists use for this iPad, so the pending connection can be matched
    // to its row. The cable's own token serves when the cable carries no trust or that trust is
    // not among the paired iPads.
    if (paused.trust)
        for (const auto& p : pairedBluetoothDevices.get())
            if (p.id == *paused.trust) return p.discoveryKey;
    return BluetoothDiscoveryKey{paused.trust ? paused.trust->endpoint : BluetoothEndpoint::production,
                                 paused.token};
}

// Empty for USB as well as for no connection. Callers that also want the wired key, such as
// pairedDevices(), take it from the USB transport themselves.
std::optional<BluetoothTrustKey> AppCoordinator::activeWirelessTrustKey() const {
    const auto kind = activeTransportKind.get();
    if (kind == TransportKind::wifi) return wifi_->connectedKey;
    if (kind == TransportKind::bluetooth) return bluetoothControls_->connectedTrustKey();
    return std::nullopt;
}

// Branches on the active transport exactly as activeWirelessTrustKey() does. Keep the two in step,
// so that a key and a generation read together come from the same transport.
std::optional<std::uint64_t> AppCoordinator::activeWirelessSessionGeneration() const {
    const auto kind = activeTransportKind.get();
    if (kind == TransportKind::wifi) return wifi_->session;
    if (kind == TransportKind::bluetooth) return bluetoothControls_->connectedSessionGeneration();
    return std::nullopt;
}

}  // namespace quillcast
