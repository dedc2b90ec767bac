// Connections the user starts from the device list: pairing an iPad anew (possibly replacing a trust
// that must be paired again) and resuming a paired one, their common start, the 15 s limit of a
// pending connection, the end of the 2.5 s wait for the service of an iPad that was just forgotten,
// and dropping a pending connection. The outcome reaches the coordinator as onManualEvent; refusals
// never change the transport's state. Everything runs on the I/O queue; timers hold the transport
// weakly and check the attempt or the deadline they were armed for.
#include <string>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/MacDisplayName.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;

namespace {

const std::string pairingDataUnavailable(BluetoothTransport::pairingDataUnavailableMessage);
const std::string bluetoothUnavailable = "Bluetooth is unavailable";
const std::string ipadUnavailable = "iPad is unavailable";

}  // namespace

void BluetoothTransport::connectManually(const ManualAttempt& attempt, const BluetoothDiscoveryKey& discovery,
                                         const std::optional<BluetoothTrustKey>& replacing) {
    hop([attempt, discovery, replacing](BluetoothTransport& t) {
        t.connectManuallyOnIOQueue(attempt, discovery, replacing);
    });
}

void BluetoothTransport::connectManuallyReplacing(const ManualAttempt& attempt,
                                                  const BluetoothTrustKey& key) {
    hop([attempt, key](BluetoothTransport& t) { t.connectManuallyReplacingOnIOQueue(attempt, key); });
}

void BluetoothTransport::connectManuallyOnIOQueue(const ManualAttempt& attempt,
                                                  const BluetoothDiscoveryKey& discovery,
                                                  const std::optional<BluetoothTrustKey>& replacing) {
    if (!trustStore || !trustStore->isAvailable(discovery.endpoint)) {
        publishManualEnded(attempt,
                           std::string(displayName(discovery.endpoint)) + " pairing data is unavailable");
        return;
    }
    if (replacing) {
        // Only a trust that must pair again may be replaced, and only through its own peripheral.
        const std::optional<BluetoothTrustedPeer> peer = trustStore->peer(*replacing);
        if (!peer || peer->discoveryKey() != attempt.discovery || !peer->requiresPairing) {
            publishManualEnded(attempt, pairingDataUnavailable);
            return;
        }
    }
    beginManualConnection(attempt, discovery, std::nullopt, replacing);
}

void BluetoothTransport::connectManuallyReplacingOnIOQueue(const ManualAttempt& attempt,
                                                           const BluetoothTrustKey& key) {
    const std::optional<BluetoothTrustedPeer> peer = trustStore ? trustStore->peer(key) : std::nullopt;
    if (!peer || peer->discoveryKey() != attempt.discovery || peer->requiresPairing) {
        publishManualEnded(attempt, pairingDataUnavailable);
        return;
    }
    // The iPad may advertise under a new peripheral identifier: one entry whose hint names it wins.
    std::optional<BluetoothDiscoveryKey> advertising;
    int matches = 0;
    for (const auto& [seenKey, seen] : seenPeripherals) {
        if (!advertisesPeer(seenKey, seen, key)) continue;
        ++matches;
        advertising = seenKey;
    }
    beginManualConnection(attempt, matches == 1 ? *advertising : attempt.discovery, peer, std::nullopt);
}

bool BluetoothTransport::advertisesPeer(const BluetoothDiscoveryKey& key, const SeenPeripheral& seen,
                                        const BluetoothTrustKey& trust) {
    return key.endpoint == trust.endpoint && seen.wirelessHint &&
           WirelessDiscovery::hexID(trust.peerID).starts_with(*seen.wirelessHint);
}

void BluetoothTransport::beginManualConnection(const ManualAttempt& attempt, const BluetoothDiscoveryKey& key,
                                               const std::optional<BluetoothTrustedPeer>& trusted,
                                               const std::optional<BluetoothTrustKey>& replacing) {
    // A link from connecting to authenticated refuses, unless it is a forget on its way out.
    static constexpr BluetoothEndpointSession::Phases between{Phase::idle, Phase::ending, Phase::cancelling};
    if (!started || suspended || !manager || manager->state() != platform::CBManagerState::poweredOn ||
        !(between.contains(endpointSession.phase) || forgetOperation)) {
        publishManualEnded(attempt, bluetoothUnavailable);
        return;
    }
    resumeReconnects();  // the user's own connection lifts the reconnect pause
    ManualConnection manual{attempt, key, trusted, replacing};
    manual.expiresAt = uptime() + manualConnectionTimeout;
    setManualConnection(std::move(manual));  // a pending one is replaced without an event of its own
    reconnectIfNeeded();
    ioQueue->asyncAfter(dispatchNow() + manualConnectionTimeout, [weak = weak_from_this(), attempt] {
        if (auto self = weak.lock()) self->manualConnectionTimedOut(attempt);
    });
}

void BluetoothTransport::manualConnectionTimedOut(const ManualAttempt& attempt) {
    // Already started, ended or replaced.
    if (!manualConnection || manualConnection->attempt != attempt) return;
    if (auto deadline = manualConnection->serviceDiscoveryDeadline) {
        serviceDiscoveryDeadlinePassed(*deadline);
        return;
    }
    setManualConnection(std::nullopt);
    publishManualEnded(attempt, ipadUnavailable);
    publishState(ConnectionState::error(ipadUnavailable));
}

void BluetoothTransport::serviceDiscoveryDeadlinePassed(platform::DispatchTime deadline) {
    if (!manualConnection || manualConnection->serviceDiscoveryDeadline != deadline) return;
    const bool linkWaits = isWaitingForManualService(endpointSession, *manualConnection);
    forgottenPeer.reset();
    const ManualConnection ended = *manualConnection;
    if (auto seen = seenPeripherals.find(ended.discoveryKey); seen != seenPeripherals.end())
        seen->second.requiresFreshAdvertisement = true;
    setManualConnection(std::nullopt);
    const ConnectionState report = ConnectionState::error(ended.serviceDiscoveryError);
    if (linkWaits) {
        disconnect(report, false);  // reports the plan's attempt ended with the message
        return;
    }
    publishManualEnded(ended.attempt, ended.serviceDiscoveryError);
    if (canDiscover() && !peripheral && !manager->isScanning())
        startScan(report);
    else
        publishState(report);
}

void BluetoothTransport::abandonManualConnection() {
    if (!manualConnection) return;
    const ManualAttempt attempt = manualConnection->attempt;
    setManualConnection(std::nullopt);
    // A link carrying the attempt reports it when it ends.
    if (connectionPlan && connectionPlan->manualAttempt == attempt) return;
    publishManualEnded(attempt, std::nullopt);
}

}  // namespace quillcast
