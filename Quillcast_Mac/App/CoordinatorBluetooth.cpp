/*
 * Fits the Bluetooth port the coordinator holds to one interface, so callers need neither a type
 * test nor a null check. The choice is made once, by the port's runtime type, in `of`, which is
 * also the way to reach the two classes here, since they are local to this file. With a real
 * transport, requests go straight down as calls, and results come back through the callbacks that
 * `install` places in it.
 */
#include "Quillcast_Mac/App/CoordinatorBluetooth.hpp"

#include <utility>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"

namespace quillcast {

namespace {

// Caches nothing: each getter reads the transport at the time of the call, so two calls in a row
// may give different answers.
class TransportBluetooth final : public CoordinatorBluetooth {
  public:
    // The pointer must not be null, as the methods dereference it unchecked; `of` builds this
    // object only after its cast has succeeded.
    explicit TransportBluetooth(std::shared_ptr<BluetoothTransport> transport)
        : transport_(std::move(transport)) {}

    // An empty report clears the slot it lands in, so nothing of an earlier install survives. The
    // slots belong to the transport, so with two adapters over one transport the last install
    // wins. Callbacks outside Reports, such as onWillConnect, keep their value.
    void install(Reports reports) override {
        BluetoothTransport& t = *transport_;
        t.onAvailabilityChanged = std::move(reports.onAvailabilityChanged);
        t.onDevicesChanged = std::move(reports.onDevicesChanged);
        t.onTrustedDevicesChanged = std::move(reports.onTrustedDevicesChanged);
        t.onManualEvent = std::move(reports.onManualEvent);
        t.onEndpointChanged = std::move(reports.onEndpointChanged);
        t.onTrustError = std::move(reports.onTrustError);
        t.onPendingManualConnectionChanged = std::move(reports.onPendingManualConnectionChanged);
    }
    std::optional<BluetoothTrustKey> connectedTrustKey() const override {
        return transport_->connectedTrustKey;
    }
    std::optional<std::uint64_t> connectedSessionGeneration() const override {
        // No session must stay an empty optional and not become 0, which a caller could take for a
        // real generation.
        if (!transport_->connectedSessionGeneration) return std::nullopt;
        return transport_->connectedSessionGeneration->value;
    }
    std::optional<BluetoothTrustKey> lastAuthenticatedTrustKey() const override {
        return transport_->lastAuthenticatedTrustKey;
    }
    void connectManually(const ManualAttempt& attempt, const BluetoothDiscoveryKey& discovery,
                         const std::optional<BluetoothTrustKey>& replacing) override {
        transport_->connectManually(attempt, discovery, replacing);
    }
    void connectManuallyReplacing(const ManualAttempt& attempt, const BluetoothTrustKey& key) override {
        transport_->connectManuallyReplacing(attempt, key);
    }
    void cancelManualConnection(const ManualAttempt& attempt) override {
        transport_->cancelManualConnection(attempt);
    }
    void confirmPairing(const Bytes& attemptID) override { transport_->confirmPairing(attemptID); }
    void setUserDisconnected(bool disconnected, const BluetoothTrustKey& key) override {
        transport_->setUserDisconnected(disconnected, key);
    }
    void disconnectSession(std::uint64_t generation) override { transport_->disconnectSession(generation); }
    void forget(const BluetoothTrustKey& key, std::optional<std::uint64_t> sessionGeneration) override {
        transport_->forget(key, sessionGeneration);
    }
    void reloadTrust() override { transport_->reloadTrust(); }
    void publishAvailability() override { transport_->publishAvailability(); }
    void refreshDiscovery(bool onlyIfStale) override { transport_->refreshDiscovery(onlyIfStale); }
    // The transport's own forms already run on its queue and wait for it.
    std::optional<Bytes> localIdentity(BluetoothEndpoint endpoint) override {
        return transport_->localIdentity(endpoint);
    }
    std::optional<BluetoothTrustedPeer> trustedPeer(const BluetoothTrustKey& key) override {
        return transport_->trustedPeer(key);
    }
    void saveTrustedPeer(const BluetoothTrustedPeer& peer) override { transport_->saveTrustedPeer(peer); }
    void observeWake(const BluetoothTrustKey& key, std::uint32_t wake) override {
        transport_->observeWake(key, wake);
    }

  private:
    // Shared ownership keeps the transport alive as long as this adapter. The const fixes which
    // transport it is, while its callbacks can still be set.
    const std::shared_ptr<BluetoothTransport> transport_;
};

// A coordinator without a Bluetooth radio of its own.
class NoBluetooth final : public CoordinatorBluetooth {
  public:
    // The callbacks are dropped here, so a manual connection started on this object never produces
    // an event.
    void install(Reports) override {}
    std::optional<BluetoothTrustKey> connectedTrustKey() const override { return std::nullopt; }
    std::optional<std::uint64_t> connectedSessionGeneration() const override { return std::nullopt; }
    std::optional<BluetoothTrustKey> lastAuthenticatedTrustKey() const override { return std::nullopt; }
    void connectManually(const ManualAttempt&, const BluetoothDiscoveryKey&,
                         const std::optional<BluetoothTrustKey>&) override {}
    void connectManuallyReplacing(const ManualAttempt&, const BluetoothTrustKey&) override {}
    void cancelManualConnection(const ManualAttempt&) override {}
    void confirmPairing(const Bytes&) override {}
    void setUserDisconnected(bool, const BluetoothTrustKey&) override {}
    void disconnectSession(std::uint64_t) override {}
    void forget(const BluetoothTrustKey&, std::optional<std::uint64_t>) override {}
    void reloadTrust() override {}
    void publishAvailability() override {}
    void refreshDiscovery(bool) override {}
    // An empty answer ends makeTrust before it touches the keychain.
    std::optional<Bytes> localIdentity(BluetoothEndpoint) override { return std::nullopt; }
    std::optional<BluetoothTrustedPeer> trustedPeer(const BluetoothTrustKey&) override {
        return std::nullopt;
    }
    // Throws because a plain return would count as stored: commitTrust catches this and returns
    // false, and would otherwise go on to report the trust as confirmed.
    void saveTrustedPeer(const BluetoothTrustedPeer&) override {
        throw BluetoothTrustStore::Error(BluetoothTrustStore::StoreError::missingHostIdentity);
    }
    void observeWake(const BluetoothTrustKey&, std::uint32_t) override {}
};

}  // namespace

// A null port is allowed: both casts then give null and the inert form is returned.
std::shared_ptr<CoordinatorBluetooth> CoordinatorBluetooth::of(
    const std::shared_ptr<BluetoothTransportPort>& port) {
    if (auto transport = std::dynamic_pointer_cast<BluetoothTransport>(port))
        return std::make_shared<TransportBluetooth>(std::move(transport));
    // The cast shares ownership with `port`, so the caller gets the same object, not a wrapper
    // around it.
    if (auto own = std::dynamic_pointer_cast<CoordinatorBluetooth>(port)) return own;
    return std::make_shared<NoBluetooth>();
}

}  // namespace quillcast
