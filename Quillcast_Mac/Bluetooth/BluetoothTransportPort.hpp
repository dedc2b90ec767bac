// What the coordinator asks of the Bluetooth transport beyond Transport: its queue rule, the user
// defaults it keeps its route records in, the pipeline it feeds, and its round-trip reports. The
// Bluetooth transport implements it; coordinator tests give a recording one. Owned by std::shared_ptr;
// called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Quillcast_Mac/Input/BluetoothInputPipeline.hpp"
#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/Model/ManualAttempt.hpp"
#include "Quillcast_Mac/Transports/Transport.hpp"
#include "platform/Foundation/UserDefaults.hpp"

namespace quillcast {

class BluetoothMainHandoff;
class BluetoothEventReplaying;

class BluetoothTransportPort : public Transport {
  public:
    // Round-trip time of the link, in milliseconds; invoked on the main thread.
    std::function<void(double milliseconds)> onRTT;
    // The nudges to the Wi-Fi browser, invoked on the main thread: a connection is about to be set up,
    // the iPad must be found again (over Wi-Fi too), and the trust store was reloaded.
    std::function<void()> onWillConnect;
    std::function<void()> onPeerDiscoveryNeeded;
    std::function<void()> onTrustRecovered;

    // True when the caller runs on the transport's own queue.
    virtual bool isOnIOQueue() const = 0;
    // Runs the block on the transport's queue and waits for it (inline when already there).
    virtual void runOnIOQueue(const std::function<void()>& block) = 0;
    // The store of the user-disconnect and route records. REQUIRES: on the transport's queue.
    virtual void setRouteDefaults(std::shared_ptr<platform::UserDefaults> defaults) = 0;
    // Once, before start: keeps the pipeline weakly, and its queue becomes the input queue.
    virtual void attach(const std::shared_ptr<BluetoothInputPipeline>& pipeline) = 0;
    // The mailbox input reaches the pipeline through once attached; none before (or without a radio).
    virtual std::shared_ptr<BluetoothMainHandoff> realtimeMailbox() const { return nullptr; }
    // Schedules one drain of the mailbox on the input queue.
    virtual void scheduleInputDrain() {}
    // While true the transport starts no new attempt (the coordinator waits for a USB connection).
    virtual void setUSBConnectionDeferred(bool) {}
    // The replayer that plays Bluetooth samples out to the pipeline, shared with it; none without a
    // radio.
    virtual std::shared_ptr<BluetoothEventReplaying> eventReplayer() const { return nullptr; }
    // The user's manual attempts (the outcome arrives through the transport's onManualEvent): pair the
    // iPad, replacing the named trust that must pair again; resume the paired iPad of the key.
    virtual void connectManually(const ManualAttempt&, const BluetoothDiscoveryKey&,
                                 const std::optional<BluetoothTrustKey>&) {}
    virtual void connectManuallyReplacing(const ManualAttempt&, const BluetoothTrustKey&) {}
    // Forgets the paired iPad; with a generation only while that session is the connected one.
    virtual void forget(const BluetoothTrustKey&, std::optional<std::uint64_t>) {}

  protected:
    BluetoothTransportPort() : Transport(TransportKind::bluetooth, bluetoothPriority) {}
};

}  // namespace quillcast
