// What the coordinator asks of the Bluetooth transport beyond Transport: its queue rule, the user
// defaults it keeps its route records in, the pipeline it feeds, and its round-trip reports. The
// Bluetooth transport implements it; UnsupportedBluetoothTransport is the form without a radio.
// Owned by std::shared_ptr; called on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "Quillcast_Mac/Transports/Transport.hpp"
#include "platform/Foundation/UserDefaults.hpp"

namespace quillcast {

class InputPipeline;

class BluetoothTransportPort : public Transport {
  public:
    // Round-trip time of the link, in milliseconds; invoked on the main thread.
    std::function<void(double)> onRTT;

    // True when the caller runs on the transport's own queue.
    virtual bool isOnIOQueue() const = 0;
    // Runs the block on the transport's queue and waits for it (inline when already there).
    virtual void runOnIOQueue(const std::function<void()>& block) = 0;
    // REQUIRES: on the transport's queue.
    virtual void setRouteDefaults(std::shared_ptr<platform::UserDefaults> defaults) = 0;
    // Keeps the pipeline weakly and takes its queue as the input queue.
    virtual void attach(const std::shared_ptr<InputPipeline>& pipeline) = 0;

  protected:
    BluetoothTransportPort() : Transport(TransportKind::bluetooth, bluetoothPriority) {}
};

}  // namespace quillcast
