// The Bluetooth transport as the Wi-Fi transport sees it: the trust of both radios, the user-disconnect
// records, the routes, the cable hold and the Wi-Fi connecting flag, all kept on the Bluetooth I/O
// queue. Each operation runs there synchronously, at once when the caller is already on that queue, so
// the Wi-Fi transport's answers and commands never race the Bluetooth side's own work. The I/O queue
// never waits for the main thread, so the main thread may wait for it.
//
// A separate object rather than a second base of the transport: the transport's main-thread field
// `connectedTrustKey` and a few of its queue-hopping operations share their names with this port.
// Holds the transport strongly (the Wi-Fi transport needs its Bluetooth side for its whole life; the
// Bluetooth transport holds nothing of Wi-Fi strongly). Owned by std::shared_ptr.
#pragma once

#include <memory>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/WiFiBluetoothPort.hpp"

namespace quillcast {

class BluetoothTransportWiFi final : public WiFiBluetoothPort {
  public:
    static std::shared_ptr<BluetoothTransportWiFi> make(std::shared_ptr<BluetoothTransport> transport);
    explicit BluetoothTransportWiFi(std::shared_ptr<BluetoothTransport> transport);

    const std::shared_ptr<BluetoothTransport>& transport() const { return transport_; }

    bool isOnIOQueue() const override;
    void runOnIOQueue(const std::function<void()>& block) override;
    std::optional<BluetoothTrustKey> connectedTrustKey() const override;
    bool isConnectionPending() const override;
    bool isSessionIdle() const override;
    std::optional<BluetoothTrustedPeer> trustedPeer(const BluetoothTrustKey& key) const override;
    std::optional<Bytes> localIdentity(BluetoothEndpoint endpoint) override;
    bool admitRoute(const BluetoothTrustKey& key, bool compact, bool busy,
                    const std::optional<std::string>& host, std::uint32_t wake) override;
    void updateAdvertisedRoutes(const std::map<BluetoothTrustKey, WirelessDiscovery::Route>& routes) override;
    void dropSeenPeripherals(const BluetoothTrustKey& key,
                             const std::optional<BluetoothDiscoveryKey>& discovery) override;
    void setCableHold(const USBWirelessHold& hold) override;
    void setWiFiConnecting(bool connecting) override;
    void saveTrustedPeer(const BluetoothTrustedPeer& peer) override;
    bool removeTrustedPeer(const BluetoothTrustKey& key) override;
    void setUserDisconnected(bool disconnected, const BluetoothTrustKey& key) override;

  private:
    const std::shared_ptr<BluetoothTransport> transport_;
};

}  // namespace quillcast
