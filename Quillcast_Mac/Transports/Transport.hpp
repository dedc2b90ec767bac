// The one interface through which the coordinator drives each link to the iPad (USB, Wi-Fi,
// Bluetooth): its kind and routing priority, four callbacks the coordinator installs, and start, stop,
// the active-area push, suspend and resume. Everything else a transport does is reached on its own
// class. Owned by std::shared_ptr; used on the main thread only, and every callback is invoked there.
#pragma once

#include <functional>

#include "Quillcast_Mac/Model/ConnectedDevice.hpp"
#include "Quillcast_Mac/Model/ConnectionState.hpp"
#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "shared/ActiveAreaOverlay.hpp"
#include "shared/DeviceInfo.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class Transport {
  public:
    // A higher priority wins the route.
    static constexpr int usbPriority = 100;
    static constexpr int wifiPriority = 90;
    static constexpr int bluetoothPriority = 75;
    // The priority each transport of a kind is built with.
    static constexpr int standardPriority(TransportKind kind) {
        switch (kind) {
            case TransportKind::usb:
                return usbPriority;
            case TransportKind::wifi:
                return wifiPriority;
            case TransportKind::bluetooth:
                return bluetoothPriority;
        }
        return bluetoothPriority;
    }

    virtual ~Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    TransportKind kind() const { return kind_; }
    int priority() const { return priority_; }

    // Empty until the coordinator sets them; a transport calls only those that are set.
    //
    // Each change of the link state: discovering when it starts looking for the iPad, handshaking once
    // a connection exists but is not authenticated, connected with the device name once it is, error
    // with a user-facing message, disconnected when stopped or idle. The same state may come twice.
    std::function<void(const ConnectionState&)> onState;
    // The slow road for decoded pencil events, used only when the coordinator runs no real-time input
    // path (the USB transport calls it only for a channel without an input session).
    std::function<void(const PencilEvent&)> onEvent;
    // Once per authenticated connection.
    std::function<void(const ConnectedDevice&)> onDeviceConnected;
    // Whenever the iPad sends its device description.
    std::function<void(const DeviceInfo&)> onDeviceInfo;

    // Begins looking for the iPad and connecting, on the transport's own terms. A second start while
    // started does nothing.
    virtual void start() = 0;
    // Ends every attempt and connection, cancels every timer, releases the link's system resources and
    // reports disconnected. A new start may follow.
    virtual void stop() = 0;
    // Sends the overlay as one activeArea frame on the live connection; without one, or when the
    // overlay cannot be encoded, sends nothing and reports nothing.
    virtual void sendActiveArea(const ActiveAreaOverlay& overlay) = 0;
    // Called while the route ranks this transport below the active one, and resume when it no longer
    // does. Both are safe to call repeatedly.
    virtual void suspend() = 0;
    virtual void resume() = 0;

  protected:
    Transport(TransportKind kind, int priority) : kind_(kind), priority_(priority) {}

    // Call the callback, when set, through a copy: the callback may replace or clear itself, or
    // release the last reference to this transport, while it runs. After one of these returns the
    // transport may be gone: touch no member unless a strong reference is held.
    void reportState(const ConnectionState& state);
    void reportEvent(const PencilEvent& event);
    void reportDeviceConnected(const ConnectedDevice& device);
    void reportDeviceInfo(const DeviceInfo& info);

  private:
    const TransportKind kind_;
    const int priority_;
};

}  // namespace quillcast
