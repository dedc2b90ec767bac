// The Bluetooth transport's scan and the peripherals it has seen: starting a scan for the services of
// the endpoints that are on, the 2 s tick that forgets peripherals not heard from for 8 s, connecting
// the pending manual connection once its peripheral was seen, the refresh the settings window asks
// for, reconsidering the recently seen peripherals when a hold ends, and dropping one iPad's entries.
// Everything here runs on the I/O queue; the age limits are measured on the uptime clock.
#include <algorithm>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "shared/BluetoothEndpointProfile.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;

void BluetoothTransport::startScan(const ConnectionState& report) {
    if (wifiConnecting || peripheral || endpointSession.phase != Phase::idle) return;
    if (!manager || manager->isScanning()) return;
    log().notice("ble_scan_start");
    publishState(report);
    startDiscoveryTimer();
    // One scan for the endpoints that are on, production first; the current and legacy profiles
    // share these.
    std::vector<platform::CBUUID> services;
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints)
        if (isEndpointEnabled(endpoint))
            services.emplace_back(BluetoothEndpointProfile::legacy(endpoint).serviceUUID);
    // Every advertisement is reported, not only a peripheral's first: lastSeen depends on it.
    manager->scanForPeripherals(std::move(services), {.allowDuplicates = true});
}

void BluetoothTransport::startDiscoveryTimer() {
    if (discoveryTimer || seenPeripherals.empty()) return;
    auto timer = platform::DispatchSourceTimer::make(ioQueue);
    timer->schedule(dispatchNow() + discoveryTimerPeriod, discoveryTimerPeriod, 0);
    timer->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->discoveryTick();
    });
    discoveryTimer = timer;
    timer->activate();
}

void BluetoothTransport::discoveryTick() {
    const double cutoff = uptime() - seenPeripheralLifetime;
    const std::size_t removed = std::erase_if(
        seenPeripherals, [cutoff](const auto& entry) { return entry.second.lastSeen < cutoff; });
    if (removed > 0) {
        publishDevices();
        publishTrustedDevices();
    }
    if (seenPeripherals.empty() && discoveryTimer) {
        discoveryTimer->cancel();
        discoveryTimer.reset();
    }
}

bool BluetoothTransport::connectKnownPeripheral() {
    if (!manualConnection) return false;
    // An expired manual connection is reported by its own 15 s timeout.
    if (manualConnection->expiresAt <= uptime()) return false;
    if (auto deadline = manualConnection->serviceDiscoveryDeadline; deadline && dispatchNow() >= *deadline) {
        serviceDiscoveryDeadlinePassed(*deadline);
        return true;
    }
    auto seen = seenPeripherals.find(manualConnection->discoveryKey);
    if (seen == seenPeripherals.end() || seen->second.requiresFreshAdvertisement ||
        secondsSinceSeen(seen->second) > seenPeripheralLifetime)
        return false;
    const std::shared_ptr<platform::CBPeripheral> target = seen->second.peripheral;
    const ManualConnection manual = *manualConnection;

    if (!manual.trustedPeer && forgottenPeer && forgottenPeer->discoveryKey == manual.discoveryKey) {
        // Pairing again the iPad just forgotten: its old service may still be retiring, so the record
        // stays and waits at most 2.5 s for the iPad's service to appear.
        if (!manual.serviceDiscoveryDeadline) {
            const platform::DispatchTime deadline = dispatchNow() + serviceDiscoveryWait;
            ManualConnection waiting = manual;
            waiting.serviceDiscoveryDeadline = deadline;
            setManualConnection(std::move(waiting));
            auto timer = platform::DispatchSourceTimer::make(ioQueue, {.strict = true});
            timer->schedule(deadline, std::nullopt, 0.005);
            timer->setEventHandler([weak = weak_from_this(), deadline] {
                if (auto self = weak.lock()) self->serviceDiscoveryDeadlinePassed(deadline);
            });
            serviceDiscoveryTimer = timer;
            timer->activate();
        }
    } else {
        setManualConnection(std::nullopt);  // the attempt lives on in the connection plan
    }
    connect(target, manual.discoveryKey,
            manual.trustedPeer ? DirectPairingMode::resume : DirectPairingMode::pair, manual.trustedPeer,
            manual.replacementTrustKey, manual.attempt, 0);
    return peripheral != nullptr;
}

void BluetoothTransport::refreshDiscovery(bool onlyIfStale) {
    hop([onlyIfStale](BluetoothTransport& t) {
        if (!t.canDiscover() || t.peripheral || t.endpointSession.phase != Phase::idle || t.forgetOperation ||
            t.manualConnection || t.resumeCandidate || t.wifiConnecting)
            return;
        if (onlyIfStale && t.manager->isScanning()) {
            if (t.seenPeripherals.empty()) return;
            const bool fresh =
                std::any_of(t.seenPeripherals.begin(), t.seenPeripherals.end(), [&t](const auto& e) {
                    return !e.second.requiresFreshAdvertisement &&
                           t.secondsSinceSeen(e.second) < freshScanAge;
                });
            if (fresh) return;
        }
        t.manager->stopScan();
        t.reconnectIfNeeded();
    });
}

void BluetoothTransport::reconsiderSeenPeripherals() {
    hop([](BluetoothTransport& t) {
        if (!t.canDiscover() || !t.manager->isScanning() || t.peripheral ||
            t.endpointSession.phase != Phase::idle || t.manualConnection)
            return;
        // A snapshot: the decision may change the map. The most recent advertisement goes first.
        std::vector<std::pair<BluetoothDiscoveryKey, double>> recent;
        for (const auto& [key, seen] : t.seenPeripherals)
            if (t.secondsSinceSeen(seen) <= recentlySeenAge) recent.emplace_back(key, seen.lastSeen);
        std::sort(recent.begin(), recent.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& [key, lastSeen] : recent) t.decideAdvertisedResume(key);
    });
}

void BluetoothTransport::dropSeenPeripherals(const BluetoothTrustKey& key,
                                             const std::optional<BluetoothDiscoveryKey>& discovery) {
    hop([key, discovery](BluetoothTransport& t) {
        std::vector<BluetoothDiscoveryKey> keys;
        if (discovery) keys.push_back(*discovery);
        if (t.trustStore)
            if (auto peer = t.trustStore->peer(key)) keys.push_back(peer->discoveryKey());
        for (const BluetoothDiscoveryKey& each : keys) {
            t.seenPeripherals.erase(each);
            t.retryPolicy.forgetBackoff(each);
        }
        t.publishTrustedDevices();
    });
}

}  // namespace quillcast
