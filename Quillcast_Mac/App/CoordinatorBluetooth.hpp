// What the coordinator's device lists, manual connections and cable trust ask of the Bluetooth
// transport beyond BluetoothTransportPort: its list and manual-connection reports, the connected iPad's
// identity, the manual connect, cancel, confirm, disconnect, forget, trust and discovery operations,
// and the trust store's look-ups and saves. `of` gives the Bluetooth transport's own form; coordinator
// tests give a recording one (the port object itself when it implements this too). Owned by
// std::shared_ptr; main thread only, and every report arrives there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothAvailability.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothDeviceSummary.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustedDeviceSummary.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustedPeer.hpp"
#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/Model/ManualAttempt.hpp"
#include "Quillcast_Mac/Model/ManualConnectionEvent.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/BluetoothEndpoint.hpp"

namespace quillcast {

class BluetoothTransportPort;

class CoordinatorBluetooth {
  public:
    // The reports the coordinator installs; each may be left empty.
    struct Reports {
        std::function<void(BluetoothAvailability)> onAvailabilityChanged;
        std::function<void(const std::vector<BluetoothDeviceSummary>&)> onDevicesChanged;
        std::function<void(const std::vector<BluetoothTrustedDeviceSummary>&)> onTrustedDevicesChanged;
        std::function<void(const ManualAttempt&, const ManualConnectionEvent&)> onManualEvent;
        std::function<void(const std::optional<BluetoothEndpoint>&)> onEndpointChanged;
        std::function<void(const std::string& message)> onTrustError;
        std::function<void(const std::optional<BluetoothDiscoveryKey>&)> onPendingManualConnectionChanged;
    };

    virtual ~CoordinatorBluetooth() = default;

    // Replaces every report at once.
    virtual void install(Reports reports) = 0;

    // The iPad connected over Bluetooth now: its trust key and session generation; and the trust key
    // of the last iPad that authenticated (kept after it disconnects).
    virtual std::optional<BluetoothTrustKey> connectedTrustKey() const = 0;
    virtual std::optional<std::uint64_t> connectedSessionGeneration() const = 0;
    virtual std::optional<BluetoothTrustKey> lastAuthenticatedTrustKey() const = 0;

    // A manual connection for a new pairing with the peripheral (`replacing`: the paired identity it
    // stands for, if any); reported through onManualEvent.
    virtual void connectManually(const ManualAttempt& attempt, const BluetoothDiscoveryKey& discovery,
                                 const std::optional<BluetoothTrustKey>& replacing) = 0;
    // A manual connection that resumes the paired iPad of `key`; reported through onManualEvent.
    virtual void connectManuallyReplacing(const ManualAttempt& attempt, const BluetoothTrustKey& key) = 0;
    // Cancels the manual connection of `attempt` when it is still the transport's current one.
    virtual void cancelManualConnection(const ManualAttempt& attempt) = 0;
    // The user accepted the shown code of the attempt `attemptID`.
    virtual void confirmPairing(const Bytes& attemptID) = 0;
    // Writes (true) or removes (false) the iPad's user-disconnect record; done on the transport's queue
    // before it returns.
    virtual void setUserDisconnected(bool disconnected, const BluetoothTrustKey& key) = 0;
    // The user's disconnect of the session `generation`; nothing for another session.
    virtual void disconnectSession(std::uint64_t generation) = 0;
    // The user's forget of the paired iPad `key`; with a session generation only while that session
    // is still the connected one. The outcome arrives through the trusted-device list.
    virtual void forget(const BluetoothTrustKey& key, std::optional<std::uint64_t> sessionGeneration) = 0;
    virtual void reloadTrust() = 0;
    // Publishes the current availability through onAvailabilityChanged.
    virtual void publishAvailability() = 0;
    // Scans again when idle; with onlyIfStale only when nothing usable was seen lately.
    virtual void refreshDiscovery(bool onlyIfStale) = 0;

    // The trust store, for an iPad trusted over the USB cable. Each runs on the transport's queue and
    // waits for it (inline when already there).
    // The Mac's 16-byte local ID for the endpoint; nothing when the trust store is unavailable.
    virtual std::optional<Bytes> localIdentity(BluetoothEndpoint endpoint) = 0;
    // The paired iPad; nothing when it is unknown or must pair again.
    virtual std::optional<BluetoothTrustedPeer> trustedPeer(const BluetoothTrustKey& key) = 0;
    // Stores the peer (replacing the one of its trust key). Throws the trust store's error, on the
    // caller's thread, when it cannot; nothing is stored then.
    virtual void saveTrustedPeer(const BluetoothTrustedPeer& peer) = 0;
    // A full 32-bit wake learnt over the cable: recorded, and the iPad's back-off dropped.
    virtual void observeWake(const BluetoothTrustKey& key, std::uint32_t wake) = 0;

    // The Bluetooth transport's own form when `port` is the Bluetooth transport; the port itself when
    // it implements this interface; otherwise one that reports nothing and does nothing.
    static std::shared_ptr<CoordinatorBluetooth> of(const std::shared_ptr<BluetoothTransportPort>& port);
};

}  // namespace quillcast
