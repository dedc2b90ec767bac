/*
 * Passes each operation of the Wi-Fi side's port on to one shared Bluetooth transport and keeps no
 * state besides that pointer. Most calls are forwarded with no hop added here, and two wrap
 * themselves in the transport's own hop. A caller that needs several answers to agree with each
 * other can group the calls in one runOnIOQueue block.
 */
#include "Quillcast_Mac/Bluetooth/BluetoothTransportWiFi.hpp"

#include <unordered_map>

#include "platform/Precondition.hpp"

namespace quillcast {

std::shared_ptr<BluetoothTransportWiFi> BluetoothTransportWiFi::make(
    std::shared_ptr<BluetoothTransport> transport) {
    return std::make_shared<BluetoothTransportWiFi>(std::move(transport));
}

BluetoothTransportWiFi::BluetoothTransportWiFi(std::shared_ptr<BluetoothTransport> transport)
    : transport_(std::move(transport)) {
    // Checks the member, because the parameter has already been moved from and is null by now. The
    // methods below dereference the pointer without a test, and since the member is const this one
    // check holds for the object's life.
    QC_PRECONDITION(transport_ != nullptr, "BluetoothTransportWiFi needs its transport");
}

bool BluetoothTransportWiFi::isOnIOQueue() const {
    return transport_->isOnIOQueue();
}

void BluetoothTransportWiFi::runOnIOQueue(const std::function<void()>& block) {
    transport_->runOnIOQueue(block);
}

std::optional<BluetoothTrustKey> BluetoothTransportWiFi::connectedTrustKey() const {
    return transport_->connectedTrustKey;
}

// The queries and the route operations are synchronous on the I/O queue already.

bool BluetoothTransportWiFi::isConnectionPending() const {
    return transport_->isConnectionPending();
}

bool BluetoothTransportWiFi::isSessionIdle() const {
    // True for the idle phase alone; a session in any other phase counts as busy.
    return transport_->currentSession().phase == BluetoothEndpointSession::Phase::idle;
}

std::optional<BluetoothTrustedPeer> BluetoothTransportWiFi::trustedPeer(const BluetoothTrustKey& key) const {
    return transport_->trustedPeer(key);
}

std::optional<Bytes> BluetoothTransportWiFi::localIdentity(BluetoothEndpoint endpoint) {
    return transport_->localIdentity(endpoint);
}

bool BluetoothTransportWiFi::admitRoute(const BluetoothTrustKey& key, bool compact, bool busy,
                                        const std::optional<std::string>& host, std::uint32_t wake) {
    return transport_->admitRoute(key, compact, busy, host, wake);
}

void BluetoothTransportWiFi::updateAdvertisedRoutes(
    const std::map<BluetoothTrustKey, WirelessDiscovery::Route>& routes) {
    // The port hands over an ordered map while the transport takes a hash map, so the routes are
    // copied into a temporary. Keys are unique in both, so no route is lost, and an empty map is
    // passed on as an empty map.
    transport_->updateAdvertisedRoutes(
        std::unordered_map<BluetoothTrustKey, WirelessDiscovery::Route>(routes.begin(), routes.end()));
}

void BluetoothTransportWiFi::setCableHold(const USBWirelessHold& hold) {
    transport_->setCableHold(hold);
}

// These two hop: on the I/O queue a hop runs at once, so running them there makes them synchronous.

void BluetoothTransportWiFi::dropSeenPeripherals(const BluetoothTrustKey& key,
                                                 const std::optional<BluetoothDiscoveryKey>& discovery) {
    // The block captures the caller's references, which is sound only because it has finished
    // before this method returns. A hop that ran later would have to capture copies.
    transport_->runOnIOQueue([&] { transport_->dropSeenPeripherals(key, discovery); });
}

void BluetoothTransportWiFi::setWiFiConnecting(bool connecting) {
    transport_->runOnIOQueue([&] { transport_->setWiFiConnecting(connecting); });
}

// Synchronous on the I/O queue already; the save's error reaches the caller.

void BluetoothTransportWiFi::saveTrustedPeer(const BluetoothTrustedPeer& peer) {
    transport_->saveTrustedPeer(peer);
}

bool BluetoothTransportWiFi::removeTrustedPeer(const BluetoothTrustKey& key) {
    return transport_->removeTrustedPeer(key);
}

void BluetoothTransportWiFi::setUserDisconnected(bool disconnected, const BluetoothTrustKey& key) {
    transport_->setUserDisconnected(disconnected, key);
}

}  // namespace quillcast
