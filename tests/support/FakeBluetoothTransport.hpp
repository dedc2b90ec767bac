// A recording Bluetooth transport for coordinator tests: the Transport calls of FakeTransport's kind,
// plus the coordinator's Bluetooth operations (route defaults, attach) in one ordered log, and the
// defaults' legacy keys as they were when the route defaults arrived. As the coordinator's
// CoordinatorBluetooth it keeps the reports installed (tests fire them), answers the connected and last
// authenticated identities it is given, keeps a scriptable trust store (local ids, paired peers, a
// failing save, observed wakes, user-disconnect records), and logs each manual, trust and discovery
// call in `controlCalls` (and the shared log). Trust calls are logged with their endpoint, never with
// ids or secrets.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/CoordinatorBluetooth.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothMainHandoff.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransportPort.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"

namespace quillcast::testing {

class FakeBluetoothTransport final : public BluetoothTransportPort, public CoordinatorBluetooth {
  public:
    static std::shared_ptr<FakeBluetoothTransport> make() {
        return std::make_shared<FakeBluetoothTransport>();
    }

    std::vector<std::string>* log = nullptr;  // shared with other fakes to see the order across them
    std::vector<std::string> calls;
    bool onIOQueue = false;
    int ioQueueHops = 0;
    std::shared_ptr<platform::UserDefaults> routeDefaults;
    bool legacyKeyPresentAtRouteDefaults = false;
    std::weak_ptr<BluetoothInputPipeline> pipeline;
    std::shared_ptr<BluetoothMainHandoff> mailbox;  // none unless the test gives one
    int drainsScheduled = 0;
    std::vector<bool> deferrals;

    void start() override { note("bluetooth.start"); }
    void stop() override { note("bluetooth.stop"); }
    void sendActiveArea(const ActiveAreaOverlay&) override {}
    void suspend() override { note("bluetooth.suspend"); }
    void resume() override {}
    bool isOnIOQueue() const override { return onIOQueue; }
    void runOnIOQueue(const std::function<void()>& block) override {
        ++ioQueueHops;
        onIOQueue = true;
        block();
        onIOQueue = false;
    }
    void setRouteDefaults(std::shared_ptr<platform::UserDefaults> defaults) override {
        legacyKeyPresentAtRouteDefaults = defaults->contains("paused");
        routeDefaults = std::move(defaults);
        note(onIOQueue ? "bluetooth.routeDefaults(on queue)" : "bluetooth.routeDefaults");
    }
    void attach(const std::shared_ptr<BluetoothInputPipeline>& attached) override {
        pipeline = attached;
        note("bluetooth.attach");
    }
    std::shared_ptr<BluetoothMainHandoff> realtimeMailbox() const override { return mailbox; }
    void scheduleInputDrain() override { ++drainsScheduled; }
    void setUSBConnectionDeferred(bool deferred) override { deferrals.push_back(deferred); }
    // --- CoordinatorBluetooth
    Reports reports;
    std::optional<BluetoothTrustKey> connectedKey;
    std::optional<std::uint64_t> connectedGeneration;
    std::optional<BluetoothTrustKey> lastAuthenticatedKey;
    std::vector<std::string> controlCalls;
    // Runs inside each of those calls, after it is logged (a test may release the coordinator there).
    std::function<void(const std::string&)> whenControlled;
    std::vector<ManualAttempt> manualAttempts;  // of connectManually, connectManuallyReplacing, cancel
    std::vector<BluetoothDiscoveryKey> manualDiscoveries;  // of connectManually

    void install(Reports installed) override { reports = std::move(installed); }
    std::optional<BluetoothTrustKey> connectedTrustKey() const override { return connectedKey; }
    std::optional<std::uint64_t> connectedSessionGeneration() const override { return connectedGeneration; }
    std::optional<BluetoothTrustKey> lastAuthenticatedTrustKey() const override {
        return lastAuthenticatedKey;
    }
    void connectManually(const ManualAttempt& attempt, const BluetoothDiscoveryKey& discovery,
                         const std::optional<BluetoothTrustKey>& replacing) override {
        manualAttempts.push_back(attempt);
        manualDiscoveries.push_back(discovery);
        control(replacing ? "bluetooth.connectManually(replacing)" : "bluetooth.connectManually");
    }
    void connectManuallyReplacing(const ManualAttempt& attempt, const BluetoothTrustKey&) override {
        manualAttempts.push_back(attempt);
        control("bluetooth.connectManuallyReplacing");
    }
    void cancelManualConnection(const ManualAttempt& attempt) override {
        manualAttempts.push_back(attempt);
        control("bluetooth.cancelManualConnection");
    }
    void confirmPairing(const Bytes&) override { control("bluetooth.confirmPairing"); }
    void setUserDisconnected(bool disconnected, const BluetoothTrustKey& key) override {
        if (disconnected)
            userDisconnected.insert(key);
        else
            userDisconnected.erase(key);
        control(disconnected ? "bluetooth.setUserDisconnected(true)"
                             : "bluetooth.setUserDisconnected(false)");
    }
    void disconnectSession(std::uint64_t generation) override {
        control("bluetooth.disconnectSession(" + std::to_string(generation) + ")");
    }
    void forget(const BluetoothTrustKey&, std::optional<std::uint64_t> sessionGeneration) override {
        control(sessionGeneration ? "bluetooth.forget(" + std::to_string(*sessionGeneration) + ")"
                                  : std::string("bluetooth.forget"));
    }
    void reloadTrust() override { control("bluetooth.reloadTrust"); }
    void publishAvailability() override { control("bluetooth.publishAvailability"); }
    void refreshDiscovery(bool onlyIfStale) override {
        control(onlyIfStale ? "bluetooth.refreshDiscovery(stale)" : "bluetooth.refreshDiscovery");
    }

    // --- The trust store
    std::map<BluetoothEndpoint, Bytes> localIDs;  // none for an endpoint: the store is unavailable
    std::map<BluetoothTrustKey, BluetoothTrustedPeer> trusted;
    bool saveFails = false;
    std::map<BluetoothTrustKey, std::uint32_t> observedWakes;
    std::set<BluetoothTrustKey> userDisconnected;

    std::optional<Bytes> localIdentity(BluetoothEndpoint endpoint) override {
        control("bluetooth.localIdentity(" + std::string(rawValue(endpoint)) + ")");
        auto found = localIDs.find(endpoint);
        if (found == localIDs.end()) return std::nullopt;
        return found->second;
    }
    std::optional<BluetoothTrustedPeer> trustedPeer(const BluetoothTrustKey& key) override {
        control("bluetooth.trustedPeer(" + std::string(rawValue(key.endpoint)) + ")");
        auto found = trusted.find(key);
        if (found == trusted.end() || found->second.requiresPairing) return std::nullopt;
        return found->second;
    }
    void saveTrustedPeer(const BluetoothTrustedPeer& peer) override {
        control("bluetooth.saveTrustedPeer(" + std::string(rawValue(peer.endpoint)) + ")");
        if (saveFails) throw BluetoothTrustStore::Error(BluetoothTrustStore::StoreError::missingHostIdentity);
        trusted[peer.trustKey()] = peer;
    }
    void observeWake(const BluetoothTrustKey& key, std::uint32_t wake) override {
        observedWakes[key] = wake;
        control("bluetooth.observeWake");
    }

    void fireState(const ConnectionState& state) { reportState(state); }
    void fireEvent(const PencilEvent& event) { reportEvent(event); }

  private:
    void control(std::string call) {
        controlCalls.push_back(call);
        if (log) log->push_back(call);
        if (whenControlled) {
            auto hook = whenControlled;  // the hook may replace itself
            hook(call);
        }
    }
    void note(std::string call) {
        calls.push_back(call);
        if (log) log->push_back(std::move(call));
    }
};

}  // namespace quillcast::testing
