// The Bluetooth transport as the Wi-Fi transport uses it: Bluetooth owns the trust of both radios, the
// user-disconnect records, the routes and the cable hold, so every Wi-Fi decision about an iPad asks it.
// The operations below belong to the Bluetooth transport's own queue: callers elsewhere reach them
// through `runOnIOQueue`, which waits (inline when already there); the Bluetooth side never waits for
// the main thread while holding its queue, so the main thread may wait for it. `connectedTrustKey` is
// read on the main thread. Owned by std::shared_ptr.
#pragma once

#include <functional>
#include <map>
#include <optional>

#include "Quillcast_Mac/Bluetooth/BluetoothTrustedPeer.hpp"
#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/Model/USBWirelessHold.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/BluetoothEndpoint.hpp"
#include "shared/WirelessDiscovery.hpp"

namespace quillcast {

class WiFiBluetoothPort {
  public:
    virtual ~WiFiBluetoothPort() = default;

    // True on the Bluetooth transport's queue.
    virtual bool isOnIOQueue() const = 0;
    // Runs the block on that queue and waits for it; inline when already there.
    virtual void runOnIOQueue(const std::function<void()>& block) = 0;

    // Main thread: the iPad connected over Bluetooth, if any.
    virtual std::optional<BluetoothTrustKey> connectedTrustKey() const = 0;

    // --- On the I/O queue only.
    // A Bluetooth connection is being set up: the session is not idle, a manual connection is pending or
    // a resume candidate is held.
    virtual bool isConnectionPending() const = 0;
    // No connection is being set up or running (the endpoint session is idle); a pending manual
    // connection or a resume candidate do not count here.
    virtual bool isSessionIdle() const = 0;
    // The paired iPad of the key; none when unknown or when it must pair again.
    virtual std::optional<BluetoothTrustedPeer> trustedPeer(const BluetoothTrustKey& key) const = 0;
    // This Mac's 16-byte local id under the endpoint; none while the trust store is unavailable.
    virtual std::optional<Bytes> localIdentity(BluetoothEndpoint endpoint) = 0;
    // Whether an advertised route lets this Mac connect on its own now: the cable hold, the route's host
    // and the user-disconnect record with its wake counter. May clear that record (the iPad asked again).
    virtual bool admitRoute(const BluetoothTrustKey& key, bool compact, bool busy,
                            const std::optional<std::string>& host, std::uint32_t wake) = 0;
    // The routes of the listed Wi-Fi iPads, replacing the previous map.
    virtual void updateAdvertisedRoutes(
        const std::map<BluetoothTrustKey, WirelessDiscovery::Route>& routes) = 0;
    // Forgets what the radio has seen of the iPad (its seen entry and back-off), then republishes.
    virtual void dropSeenPeripherals(const BluetoothTrustKey& key,
                                     const std::optional<BluetoothDiscoveryKey>& discovery) = 0;
    // Holds the iPad on the USB cable (or every iPad) back from the wireless links; a hold (not
    // `inactive`) also drops a pending resume and asks for the iPad to be found again.
    virtual void setCableHold(const USBWirelessHold& hold) = 0;
    // A Wi-Fi connect runs (true) or ended (false); Bluetooth holds back its own attempts meanwhile.
    virtual void setWiFiConnecting(bool connecting) = 0;
    // Stores the paired iPad (a Wi-Fi pairing); throws the trust store's error, storing nothing.
    virtual void saveTrustedPeer(const BluetoothTrustedPeer& peer) = 0;
    // Removes the paired iPad; true when it was stored.
    virtual bool removeTrustedPeer(const BluetoothTrustKey& key) = 0;
    // Writes (true) or removes (false) the iPad's user-disconnect record.
    virtual void setUserDisconnected(bool disconnected, const BluetoothTrustKey& key) = 0;
};

}  // namespace quillcast
