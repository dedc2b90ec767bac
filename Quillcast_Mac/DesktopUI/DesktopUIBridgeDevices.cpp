// The connection part of the snapshot (status, device rows, cable, pairing code) and the page's
// device and pairing actions. The page names a row, a pairing code or the connected iPad only by the
// opaque text this file handed out in the last snapshot; every action maps that text back through the
// bridge's tables, re-reads the coordinator and drops what no longer fits without an answer.
#include <algorithm>
#include <cmath>

#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "platform/Foundation/IntegerParsing.hpp"
#include "platform/Foundation/Text.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/IPadModelDB.hpp"

namespace quillcast {

namespace {

bool contains(const std::vector<BluetoothTrustKey>& keys, const BluetoothTrustKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The pointer refers into the caller's vector, so it is valid only while that list stays alive and
// unchanged. Null means the iPad is not in the list now.
const BluetoothDeviceSummary* availableEntry(const std::vector<BluetoothDeviceSummary>& available,
                                             const BluetoothDiscoveryKey& discovery) {
    const auto found = std::find_if(available.begin(), available.end(),
                                    [&](const BluetoothDeviceSummary& d) { return d.id == discovery; });
    return found == available.end() ? nullptr : &*found;
}

// The generation of the session that carries input now: the cable's over USB, else the wireless one.
std::optional<std::uint64_t> sessionGeneration(const DesktopCoordinator::Reading& reading) {
    // The generation answers "is this still the same connection": makeConnection hands it to the
    // page and the action handlers compare it with a fresh reading. USB is tested first, so a
    // wireless number that is also present is ignored while the cable carries input.
    if (reading.activeTransportKind == TransportKind::usb) return reading.usbGeneration;
    return reading.activeWirelessSessionGeneration;
}

// Without an attempt the result is empty, and an empty optional is unequal to every real key. In
// handleDeviceAction "is this the row being attempted" then comes out false with no extra test.
std::optional<BluetoothDiscoveryKey> manualAttemptDiscoveryKey(const DesktopCoordinator::Reading& reading) {
    if (!reading.manualAttempt) return std::nullopt;
    return reading.manualAttempt->discovery;
}

}  // namespace

// The short model name wins, except when the lookup yields only the generic "iPad" for text that
// is not a model identifier. Such text is taken as a name somebody gave the device and is shown
// trimmed; blank text stays "iPad", so the label is not empty.
std::string deviceDisplayName(std::string_view name) {
    const std::string_view trimmed = platform::Text::trimmingWhitespaceAndNewlines(name);
    std::string shortName = IPadModelDB::shortName(trimmed);
    if (shortName == "iPad" && !IPadModelDB::isModelIdentifier(trimmed))
        return trimmed.empty() ? std::string("iPad") : std::string(trimmed);
    return shortName;
}

// --- The connection --------------------------------------------------------------------------------------

DesktopConnection DesktopUIBridge::makeConnection(const DesktopCoordinator::Reading& reading) {
    using StateKind = ConnectionState::Kind;
    DesktopConnection out;
    const bool connected = reading.state.kind() == StateKind::connected;
    const auto& device = reading.connectedDevice;
    out.setupComplete = reading.didCompletePencilTest;
    out.connected = connected;
    out.busy = reading.manualAttempt.has_value();
    out.blocked = reading.bluetoothDeferredForUSB;
    out.canRescan = reading.canRescan;
    // The endpoint of the connected wireless iPad takes precedence over the general Bluetooth
    // endpoint. If neither is known the optional is empty and the lab flag below is false.
    const std::optional<BluetoothEndpoint> endpoint =
        reading.activeWirelessTrustKey ? std::optional(reading.activeWirelessTrustKey->endpoint)
                                       : reading.bluetoothEndpoint;
    out.lab = endpoint == BluetoothEndpoint::lab;
    // While connected only the device's own model identifier counts, even if it is absent; the
    // pending name is used only before a connection stands.
    out.model = IPadModelDB::shortName(connected ? (device ? device->modelIdentifier : std::string())
                                                 : reading.pendingDeviceName.value_or(""));
    out.availability = rawValue(reading.bluetoothAvailability);
    if (reading.activeTransportKind) out.transport = std::string(caseName(*reading.activeTransportKind));
    if (device && device->connectionSpeedBps) out.speed = device->speedLabel();
    // Out-of-range and unknown levels (NaN fails both tests) show no battery at all.
    if (device && device->batteryLevel && *device->batteryLevel >= 0 && *device->batteryLevel <= 1)
        out.battery = std::lround(*device->batteryLevel * 100.0f);
    out.charging = device && device->isCharging;
    // Sent as text because a JavaScript number is exact only up to 2^53, while this is a 64-bit
    // value. The page returns the same text as the id that handleConnectedDeviceAction parses.
    if (const auto generation = sessionGeneration(reading)) out.generation = std::to_string(*generation);
    out.canForget = reading.activeWirelessTrustKey.has_value();
    // Only the first attachment is reported as the cable. Attachments after it still get rows of
    // their own in makeDevices.
    if (!reading.usbAttachments.empty()) {
        const USBPhysicalAttachment& first = reading.usbAttachments.front();
        out.usbAttached = DesktopUSBDevice{first.token.uuidString(), first.name,
                                           std::string(USBPhysicalAttachment::rawValue(first.state))};
    }
    // This call and the next also change the bridge: makeDevices replaces the id table and
    // makePairing sets or clears attempt_. An id from an earlier snapshot stops working once its
    // row or its prompt is gone.
    out.devices = makeDevices(reading);
    out.pairing = makePairing(reading);
    // A connected iPad hides every issue. Otherwise a connection issue comes before the Wi-Fi
    // text, and the Wi-Fi text is left out while Bluetooth stands back for USB.
    if (!connected) {
        if (reading.connectionIssue)
            out.issue = std::string(reading.connectionIssue->kind());
        else if (!reading.bluetoothDeferredForUSB)
            out.issue = reading.wifiAccessIssue;
    }
    out.connecting = reading.state.kind() == StateKind::handshaking;
    return out;
}

bool DesktopUIBridge::isActiveTrustKey(const BluetoothTrustKey& key,
                                       const DesktopCoordinator::Reading& reading) {
    return reading.activeWirelessTrustKey == key;
}

// Builds the rows in passes whose order matters: cable rows first, because they add to the shown
// keys that the paired pass checks, and the manual row last, because it looks for the attempt in
// the table the other passes filled. The order of display is set separately at the end.
std::vector<DesktopDevice> DesktopUIBridge::makeDevices(const DesktopCoordinator::Reading& reading) {
    DeviceIDs table;
    // Trust keys that already have a place on the page. makeCableDevice appends to it, so an iPad
    // that is both on a cable and paired does not get a second row.
    std::vector<BluetoothTrustKey> shown;
    // The iPad the cable connects now is shown as the connection, as a cable row would show it.
    if (reading.wiredConnectionTrustKey) shown.push_back(*reading.wiredConnectionTrustKey);
    const auto& available = reading.availableDevices;
    const auto& paired = reading.uniquePairedDevices;

    std::vector<DesktopDevice> cableRows;
    for (const USBPhysicalAttachment& attachment : reading.usbAttachments)
        cableRows.push_back(makeCableDevice(attachment, paired, shown, available, table, reading));

    std::vector<DesktopDevice> discoveredRows;
    for (const BluetoothDeviceSummary& d : available) {
        // An iPad with trusted keys is left to the cable and paired passes, so this list holds
        // only iPads that are not paired yet.
        if (!d.trustedKeys.empty()) continue;
        discoveredRows.push_back(
            makeWirelessDevice(d.id, d.name, d.rssi, std::nullopt, false, table, reading));
    }

    std::vector<DesktopDevice> pairedRows;
    for (const BluetoothTrustedDeviceSummary& t : paired) {
        if (contains(shown, t.id)) continue;
        // Being seen supplies just the signal strength. A paired iPad out of range keeps its row,
        // with no signal value and therefore marked unavailable.
        const BluetoothDeviceSummary* seen = availableEntry(available, t.discoveryKey);
        pairedRows.push_back(makeWirelessDevice(t.discoveryKey, t.name,
                                                seen ? std::optional<int>(seen->rssi) : std::nullopt, t.id,
                                                t.requiresPairing, table, reading));
    }

    // An attempt towards an iPad no row names (it left the lists meanwhile) still gets a row.
    std::optional<DesktopDevice> manualRow;
    if (const auto& attempt = reading.manualAttempt) {
        // A cable row under a USB attempt is stored with the attempt's discovery key, so it counts
        // as listed here and no second row appears for the same attempt.
        const bool listed = std::any_of(table.begin(), table.end(), [&](const auto& entry) {
            return entry.first.discovery == attempt->discovery;
        });
        if (!listed)
            manualRow = makeWirelessDevice(attempt->discovery, attempt->name, std::nullopt, std::nullopt,
                                           false, table, reading);
    }

    // Only now: the rows above looked their ids up in the previous table.
    deviceIDs_ = std::move(table);

    // The page shows cables first, then new iPads, then the otherwise unlisted attempt, then
    // paired iPads.
    std::vector<DesktopDevice> rows = std::move(cableRows);
    rows.insert(rows.end(), std::make_move_iterator(discoveredRows.begin()),
                std::make_move_iterator(discoveredRows.end()));
    if (manualRow) rows.push_back(std::move(*manualRow));
    rows.insert(rows.end(), std::make_move_iterator(pairedRows.begin()),
                std::make_move_iterator(pairedRows.end()));
    return rows;
}

// Makes the row for one attachment and records its key in the table. It may return a wireless row
// instead, and it adds the paired iPad it stands for to the shown keys.
DesktopDevice DesktopUIBridge::makeCableDevice(const USBPhysicalAttachment& attachment,
                                               const std::vector<BluetoothTrustedDeviceSummary>& paired,
                                               std::vector<BluetoothTrustKey>& shown,
                                               const std::vector<BluetoothDeviceSummary>& available,
                                               DeviceIDs& table, const DesktopCoordinator::Reading& reading) {
    const BluetoothTrustedDeviceSummary* trusted = nullptr;
    if (attachment.trust) {
        // The pairing is used only if no earlier row claimed it. A second attachment with the same
        // trust key, or the iPad already shown as the wired connection, is built as an unpaired
        // cable row that cannot be forgotten.
        const auto found = std::find_if(paired.begin(), paired.end(), [&](const auto& t) {
            return t.id == *attachment.trust && !contains(shown, t.id);
        });
        if (found != paired.end()) {
            trusted = &*found;
            shown.push_back(trusted->id);
        }
    }

    // A cable still waiting for the app hands its row to the iPad's wireless row while that is reachable.
    if (trusted && attachment.state == USBPhysicalAttachment::State::waitingForApp &&
        !reading.activeTransportKind) {
        // Both the discovery key and the trust key must match a currently seen iPad. The row made
        // from it carries no cable token, so handleDeviceAction later treats its buttons as those
        // of a wireless row.
        const auto seen =
            std::find_if(available.begin(), available.end(), [&](const BluetoothDeviceSummary& d) {
                return d.id == trusted->discoveryKey && contains(d.trustedKeys, trusted->id);
            });
        if (seen != available.end())
            return makeWirelessDevice(trusted->discoveryKey, trusted->name, seen->rssi, trusted->id,
                                      trusted->requiresPairing, table, reading);
    }

    // With no usable pairing there is no Bluetooth discovery key, so one is formed from the
    // cable's token. The endpoint comes from the attachment's trust if it has one, else
    // production.
    const BluetoothDiscoveryKey own =
        trusted ? trusted->discoveryKey
                : BluetoothDiscoveryKey{
                      attachment.trust ? attachment.trust->endpoint : BluetoothEndpoint::production,
                      attachment.token};
    // A manual attempt over USB is credited to the first attachment only, the same one that a
    // reconnect may resume.
    const bool pending = reading.manualAttempt && reading.manualAttempt->transport == TransportKind::usb &&
                         !reading.usbAttachments.empty() &&
                         attachment.token == reading.usbAttachments.front().token;
    // While pending, the key holds the attempt's discovery key instead of the row's own. That is
    // what lets "cancelPending" from this row match the attempt in handleDeviceAction.
    DeviceKey key{pending ? reading.manualAttempt->discovery : own,
                  trusted ? std::optional(trusted->id) : std::nullopt, attachment.token, std::nullopt};
    // The token's text serves as the id, so a cable row keeps its id from snapshot to snapshot
    // without a lookup in the previous table.
    const std::string id = attachment.token.uuidString();
    table.emplace_back(std::move(key), id);

    // Only a disconnected attachment can be connected from its row; in every other state the row
    // just reports what the cable is doing.
    const bool paused = attachment.state == USBPhysicalAttachment::State::disconnected;
    DesktopDevice row;
    row.id = id;
    row.name = attachment.name;
    row.lab = own.endpoint == BluetoothEndpoint::lab;
    row.paired = trusted != nullptr;
    row.available = paused;
    row.pending = pending;
    row.wired = true;
    row.transport = "usb";
    row.wiredState = std::string(USBPhysicalAttachment::rawValue(attachment.state));
    row.canConnect = paused;
    row.canForget = trusted != nullptr && !pending;
    if (attachment.trust) row.current = isActiveTrustKey(*attachment.trust, reading);
    return row;
}

DesktopDevice DesktopUIBridge::makeWirelessDevice(const BluetoothDiscoveryKey& discovery,
                                                  const std::string& name, std::optional<int> rssi,
                                                  const std::optional<BluetoothTrustKey>& trust,
                                                  bool requiresPairing, DeviceIDs& table,
                                                  const DesktopCoordinator::Reading& reading) {
    // The Wi-Fi session is part of the key. When a session starts, ends or is replaced, the same
    // iPad gets a new id, and a click on the old row finds nothing once the new table is in place.
    DeviceKey key{discovery, trust, std::nullopt, reading.wifiSession};
    // deviceIDs_ still holds the previous snapshot here. An unchanged key finds its old id again,
    // so the page's row stays the same; any difference in the key yields a fresh random id.
    const auto previous = std::find_if(deviceIDs_.begin(), deviceIDs_.end(),
                                       [&](const auto& entry) { return entry.first == key; });
    std::string id =
        previous != deviceIDs_.end() ? previous->second : platform::UUID::random(*random_).uuidString();
    table.emplace_back(std::move(key), id);

    const std::optional<WiFiDevice> wifi = coordinator_->matchingWiFiDevice(discovery, trust);
    DesktopDevice row;
    row.id = std::move(id);
    row.name = deviceDisplayName(name);
    row.lab = discovery.endpoint == BluetoothEndpoint::lab;
    row.paired = trust.has_value();
    row.available = rssi.has_value();
    // Strictly below -70: a reading of -71 is weak and -70 is not. With no reading the flag stays
    // false, since the row is already unavailable.
    row.weakSignal = rssi && *rssi < -70;
    row.repair = requiresPairing;
    row.pending = reading.manualAttempt && reading.manualAttempt->discovery == discovery;
    row.busy = wifi && wifi->service.route && wifi->service.route->busy && !reading.activeTransportKind;
    // True only for switching: a Wi-Fi session must be active and the target must be another
    // paired iPad with a matching Wi-Fi device. Without a session it is false, although
    // handleDeviceAction can still accept "reconnect" for a paired wireless row.
    row.canConnect = reading.activeTransportKind == TransportKind::wifi && reading.canRescan && wifi &&
                     trust && trust != reading.activeWirelessTrustKey && !requiresPairing;
    if (trust) row.current = isActiveTrustKey(*trust, reading);
    return row;
}

// Turns the coordinator's prompt into the row for the page and keeps attempt_ in step with it. The
// prompt's attempt data stays in the bridge; the page gets a random id in its place.
std::optional<DesktopPairing> DesktopUIBridge::makePairing(const DesktopCoordinator::Reading& reading) {
    const auto& prompt = reading.bluetoothPairingPrompt;
    if (!prompt) {
        // With the prompt gone the id is forgotten too, so a late answer from the page fails the
        // first test in handlePairingAnswer.
        attempt_.reset();
        return std::nullopt;
    }
    // The id lasts as long as the prompt's attempt does. Repeated snapshots of one code keep it,
    // and a new attempt gets a new one even if the name is the same.
    if (!attempt_ || attempt_->data != prompt->attemptID)
        attempt_ = Attempt{prompt->attemptID, platform::UUID::random(*random_).uuidString()};
    DesktopPairing row;
    row.id = attempt_->id;
    row.name = deviceDisplayName(prompt->deviceName);
    row.code = prompt->code;
    // Seconds become milliseconds, the unit of JavaScript times: 12.5 becomes 12500.
    row.expires = prompt->expiresAt.timeIntervalSince1970() * 1000;
    row.confirmed = prompt->isConfirmedOnMac;
    row.lab = prompt->discoveryKey.endpoint == BluetoothEndpoint::lab;
    return row;
}

// --- Device actions ------------------------------------------------------------------------------------

void DesktopUIBridge::handleDeviceAction(std::string_view action, std::string_view id) {
    const DesktopCoordinator::Reading r = coordinator_->reading();
    if (r.bluetoothPairingPrompt) return;  // nothing starts while a code waits for the user

    // An id that is not in the latest table is dropped, whether the row has vanished or the id
    // never existed.
    const auto entry =
        std::find_if(deviceIDs_.begin(), deviceIDs_.end(), [&](const auto& e) { return e.second == id; });
    if (entry == deviceIDs_.end()) return;
    const DeviceKey key = entry->first;  // the table may be replaced by what the calls below publish

    if (key.cable && std::none_of(r.usbAttachments.begin(), r.usbAttachments.end(),
                                  [&](const USBPhysicalAttachment& a) { return a.token == *key.cable; }))
        return;  // the cable is gone
    std::optional<BluetoothTrustedDeviceSummary> paired;
    if (key.trust) {
        // The search goes through all pairings, not the unique list the rows were built from.
        // Trust and discovery key must both match, so a pairing that now has another discovery key
        // counts as gone.
        const auto found = std::find_if(r.pairedBluetoothDevices.begin(), r.pairedBluetoothDevices.end(),
                                        [&](const BluetoothTrustedDeviceSummary& t) {
                                            return t.id == *key.trust && t.discoveryKey == key.discovery;
                                        });
        if (found == r.pairedBluetoothDevices.end()) return;  // forgotten meanwhile
        paired = *found;
    }
    DesktopCoordinator& c = *coordinator_;

    if (key.wifiSession) {
        // A row built during a Wi-Fi session: only switching that session over to this iPad.
        if (action != "reconnect" || !paired || paired->requiresPairing) return;
        // prepareRescan is asked before the transport and session checks, and a refusal ends the
        // switch with the current connection untouched.
        if (!c.prepareRescan() || r.activeTransportKind != TransportKind::wifi) return;
        const auto generation = sessionGeneration(r);
        // A row built in session 7 does nothing once session 8 is running, even if it is for the
        // same iPad.
        if (!generation || *generation != *key.wifiSession) return;
        if (r.activeWirelessTrustKey == paired->id) return;  // already the connected iPad
        if (!c.isOnLocalNetwork(paired->id, *key.wifiSession)) return;
        // The old session is ended by its generation before the new connection is requested. Both
        // calls work from local copies, since the row's table entry may be gone after the first.
        c.disconnectActiveDevice(*generation);
        c.connectDevice(paired->id, key.discovery);
        return;
    }

    const auto attemptKey = manualAttemptDiscoveryKey(r);
    // Forgetting is allowed with nothing connected and also while the cable carries input, so it
    // must come before the general return for an active connection. An iPad that is being
    // attempted has to be cancelled first.
    if (action == "forget" && paired && attemptKey != key.discovery &&
        (!r.activeTransportKind || r.activeTransportKind == TransportKind::usb)) {
        c.forgetDevice(paired->id, std::nullopt);
        return;
    }
    if (r.activeTransportKind) return;
    // Cancelling comes before the next check, which turns away everything else while an attempt is
    // running.
    if (action == "cancelPending" && attemptKey == key.discovery) {
        c.endManualAttempt(key.discovery);
        return;
    }
    if (r.manualAttempt || r.bluetoothDeferredForUSB) return;
    if (key.cable) {
        // Only the first attachment can be resumed. Any other action on a cable row ends here and
        // never reaches the wireless branches below.
        if (action == "reconnect" && !r.usbAttachments.empty() &&
            r.usbAttachments.front().token == *key.cable)
            c.resumePendingConnection(key.discovery);
        return;
    }
    if (action == "pair") {
        const BluetoothDeviceSummary* listed = availableEntry(r.availableDevices, key.discovery);
        if (!listed) return;
        // Pairing starts for an iPad with no trusted keys at all, or for a paired one that must
        // pair again. A paired iPad in good order is left to "reconnect".
        if ((!paired && listed->trustedKeys.empty()) || (paired && paired->requiresPairing))
            c.startManualConnection(key.discovery, key.trust, true);
        return;
    }
    if (action == "reconnect" && paired && !paired->requiresPairing)
        c.connectDevice(paired->id, key.discovery);
}

// --- The pairing code ------------------------------------------------------------------------------------

void DesktopUIBridge::handlePairingAnswer(std::string_view action, std::string_view id) {
    if (!attempt_ || attempt_->id != id) return;  // an answer to an older code
    const DesktopCoordinator::Reading r = coordinator_->reading();
    // The prompt may have changed since the last snapshot, so the answer must also fit the attempt
    // the coordinator holds now.
    if (!r.bluetoothPairingPrompt || r.bluetoothPairingPrompt->attemptID != attempt_->data) return;
    // Copied because a snapshot made during the calls below can reset or replace attempt_.
    const Bytes data = attempt_->data;
    if (action == "cancel") return coordinator_->respondToPairingPrompt(data);
    // A second confirm is dropped, while cancel above still works after the code was confirmed.
    if (action != "confirm" || r.bluetoothPairingPrompt->isConfirmedOnMac) return;
    // The coordinator refuses an expired code on its own clock, then offers the answer to the Wi-Fi
    // link before the Bluetooth transport.
    coordinator_->confirmPairingPrompt(data);
}

// --- The connected iPad ----------------------------------------------------------------------------------

void DesktopUIBridge::handleConnectedDeviceAction(std::string_view action, std::string_view id) {
    if (!id.empty() && id.front() == '-') return;  // "-0" would read as 0
    const std::optional<std::uint64_t> parsed = platform::parseInteger<std::uint64_t>(id);
    if (!parsed) return;
    const DesktopCoordinator::Reading r = coordinator_->reading();
    // Over USB this is the cable's number. That is enough for "disconnect", but "forgetConnected"
    // compares the wireless number as well, so a button shown for the cable cannot forget an iPad.
    const auto generation = sessionGeneration(r);
    if (!generation || *generation != *parsed) return;  // the button of a connection that has ended
    if (action == "disconnect") return coordinator_->disconnectActiveDevice(*generation);
    if (action != "forgetConnected") return;
    // Only a wireless iPad is forgotten here, never the one on the cable.
    if (!r.activeWirelessTrustKey || r.activeWirelessSessionGeneration != parsed) return;
    coordinator_->forgetDevice(*r.activeWirelessTrustKey, *parsed);
}

}  // namespace quillcast
