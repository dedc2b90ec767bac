// The Bluetooth side of Wi-Fi tests: its own serial queue "com.quillcast.mac.bluetooth", a scriptable
// trust map, local ids, engaged flag and route admissions, and a log of every call, each marked with
// whether it ran on that queue (a call elsewhere is a fault the log shows as "(off queue)").
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"
#include "Quillcast_Mac/Bluetooth/WiFiBluetoothPort.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast::testing {

// Port calls answer from the script fields, and most of them go through note() first. isOnIOQueue,
// runOnIOQueue and connectedTrustKey leave no entry in calls. The fields have no lock, so a test
// reads them on the queue or once the queue's work is done.
class FakeWiFiBluetooth final : public WiFiBluetoothPort {
  public:
    static std::shared_ptr<FakeWiFiBluetooth> make() { return std::make_shared<FakeWiFiBluetooth>(); }

    // Script.
    std::map<BluetoothTrustKey, BluetoothTrustedPeer> trusted;
    std::map<BluetoothEndpoint, Bytes> localIDs;
    bool engaged = false;
    bool sessionIdle = true;
    std::optional<BluetoothTrustKey> connectedKey;
    std::set<BluetoothTrustKey> refusedRoutes;  // admitRoute answers false for these
    bool saveFails = false;
    bool removeFails = false;
    std::set<BluetoothTrustKey> userDisconnected;

    // What happened.
    mutable std::vector<std::string> calls;
    std::vector<std::map<BluetoothTrustKey, WirelessDiscovery::Route>> routeUpdates;
    std::vector<std::pair<BluetoothTrustKey, std::optional<BluetoothDiscoveryKey>>> droppedSeen;
    // Holds the last hold given, and stays empty until setCableHold is first called, so a test can
    // tell no call from a call.
    std::optional<USBWirelessHold> cableHold;
    bool wifiConnecting = false;
    int hops = 0;

    const std::shared_ptr<platform::DispatchQueue> queue =
        platform::DispatchQueue::make("com.quillcast.mac.bluetooth");

    // The secret is a fixed fill of the required size, so two peers made for one key carry the
    // same bytes.
    static BluetoothTrustedPeer peerFor(const BluetoothTrustKey& key) {
        BluetoothTrustedPeer peer;
        peer.endpoint = key.endpoint;
        peer.peerID = key.peerID;
        peer.name = "iPad";
        peer.secret = platform::SecureBytes(Bytes(BluetoothTrustedPeer::secretSize, 0x5a));
        return peer;
    }
    // Replaces a peer already stored under this key, including one put there by saveTrustedPeer.
    void trust(const BluetoothTrustKey& key) { trusted[key] = peerFor(key); }

    bool isOnIOQueue() const override { return queue->isCurrent(); }
    void runOnIOQueue(const std::function<void()>& block) override {
        // Counted on the calling thread before the block runs, so the block already sees its own
        // hop.
        ++hops;
        queue->sync(block);
    }
    std::optional<BluetoothTrustKey> connectedTrustKey() const override { return connectedKey; }

    // The answer is the engaged flag; sessionIdle is scripted apart from it, so a test that needs
    // the two to agree sets both.
    bool isConnectionPending() const override {
        note("isConnectionPending");
        return engaged;
    }
    bool isSessionIdle() const override {
        note("isSessionIdle");
        return sessionIdle;
    }
    // Returns a stored peer as it is, even one marked requiresPairing, which
    // FakeBluetoothTransport would hide.
    std::optional<BluetoothTrustedPeer> trustedPeer(const BluetoothTrustKey& key) const override {
        note("trustedPeer");
        auto found = trusted.find(key);
        if (found == trusted.end()) return std::nullopt;
        return found->second;
    }
    std::optional<Bytes> localIdentity(BluetoothEndpoint endpoint) override {
        note("localIdentity");
        auto found = localIDs.find(endpoint);
        if (found == localIDs.end()) return std::nullopt;
        return found->second;
    }
    // Only the key decides the answer. compact changes just the logged name, and the remaining
    // arguments are neither checked nor recorded.
    bool admitRoute(const BluetoothTrustKey& key, bool compact, bool, const std::optional<std::string>&,
                    std::uint32_t) override {
        note(compact ? "admitRoute(compact)" : "admitRoute");
        return !refusedRoutes.contains(key);
    }
    void updateAdvertisedRoutes(
        const std::map<BluetoothTrustKey, WirelessDiscovery::Route>& routes) override {
        note("updateAdvertisedRoutes");
        // Keeps each map whole, so a test can compare successive updates; an empty map is still an
        // entry.
        routeUpdates.push_back(routes);
    }
    void dropSeenPeripherals(const BluetoothTrustKey& key,
                             const std::optional<BluetoothDiscoveryKey>& discovery) override {
        note("dropSeenPeripherals");
        droppedSeen.emplace_back(key, discovery);
    }
    void setCableHold(const USBWirelessHold& hold) override {
        note("setCableHold");
        cableHold = hold;
    }
    void setWiFiConnecting(bool connecting) override {
        note(connecting ? "setWiFiConnecting(true)" : "setWiFiConnecting(false)");
        wifiConnecting = connecting;
    }

    void saveTrustedPeer(const BluetoothTrustedPeer& peer) override {
        note("saveTrustedPeer");
        // The call is logged before the throw, and trusted keeps what it had.
        if (saveFails) throw BluetoothTrustStore::Error(BluetoothTrustStore::StoreError::missingHostIdentity);
        trusted[peer.trustKey()] = peer;
    }
    // False means either a scripted failure, which leaves the peer in place, or a key that was not
    // stored.
    bool removeTrustedPeer(const BluetoothTrustKey& key) override {
        note("removeTrustedPeer");
        if (removeFails) return false;
        return trusted.erase(key) > 0;
    }
    void setUserDisconnected(bool disconnected, const BluetoothTrustKey& key) override {
        note(disconnected ? "setUserDisconnected(true)" : "setUserDisconnected(false)");
        if (disconnected)
            userDisconnected.insert(key);
        else
            userDisconnected.erase(key);
    }

    // The calls named `name`, and the ones that ran off the queue.
    std::size_t count(const std::string& name) const {
        // Matches the whole entry: count("trustedPeer") skips "trustedPeer (off queue)", and
        // count("admitRoute") skips "admitRoute(compact)".
        std::size_t n = 0;
        for (const auto& c : calls) n += c == name;
        return n;
    }
    std::size_t offQueueCalls() const {
        std::size_t n = 0;
        // The suffix must stay the same as the one note() appends, or this count falls to zero.
        for (const auto& c : calls) n += c.ends_with("(off queue)");
        return n;
    }

  private:
    // Const because the const queries log too, which is why calls is mutable. It must run on the
    // caller's own thread, since the queue check describes the thread it runs on.
    void note(std::string name) const {
        if (!queue->isCurrent()) name += " (off queue)";
        calls.push_back(std::move(name));
    }
};

}  // namespace quillcast::testing
