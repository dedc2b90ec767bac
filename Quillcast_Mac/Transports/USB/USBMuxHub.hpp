// The process-wide usbmux hub of the USB channel package: one long-lived connection that sends Listen
// and keeps the table of attached devices from the daemon's Attached and Detached broadcasts, posting
// a device-attached or device-detached notification (user info: the broadcast dictionary, each value a
// PropertyList) for each. While started it listens again every 2 s after a failure, a loss, or a Listen
// left unanswered past the reply deadline (the daemon may start later, hang, or leave a stale socket
// behind); a loss first detaches every device it knew. The first failure of a run is logged once at
// error level with the address and the reason, the retries quietly, and the first success after them
// once.
// It also dials: a fresh connection per Connect, handed over as the tunnel on success.
// Bound to its queue (the main queue for the shared hub): call it and read its table there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBMuxClient.hpp"
#include "platform/Dispatch/DispatchWorkItem.hpp"
#include "platform/Foundation/NotificationCenter.hpp"

namespace quillcast {

// The daemon's socket, for the hub, every dial and the device-list query: $USBMUXD_SOCKET_ADDRESS when
// set and not empty (an optional "UNIX:" prefix is dropped), else "/var/run/usbmuxd".
std::string usbmuxdSocketPath();

class USBMuxHub : public std::enable_shared_from_this<USBMuxHub> {
  public:
    using Dictionary = platform::PropertyList::Dictionary;
    using Opener = std::function<std::shared_ptr<platform::UnixStreamConnection>()>;
    using StartCompletion = std::function<void(const std::optional<USBMuxError>& error)>;
    // The tunnel (started on the dial's queue, no read outstanding) or the error.
    using ConnectCompletion = std::function<void(const std::optional<USBMuxError>& error,
                                                 std::shared_ptr<platform::UnixStreamConnection> tunnel)>;

    static constexpr const char* deviceAttachedNotification = "com.quillcast.usb.device-attached";
    static constexpr const char* deviceDetachedNotification = "com.quillcast.usb.device-detached";
    static constexpr double listenRetrySeconds = 2.0;

    struct Environment {
        Opener open;                                     // a fresh, unstarted connection to the daemon
        std::shared_ptr<platform::DispatchQueue> queue;  // where the hub runs and notifies
        std::shared_ptr<platform::NotificationCenter> center;
        USBMuxClientIdentity identity;
        std::string address{};  // the daemon's socket, as the log names it
        double replyDeadlineSeconds = USBMuxClient::replyDeadlineSeconds;
    };

    static std::shared_ptr<USBMuxHub> make(Environment environment);
    // The process's hub: live connections to usbmuxdSocketPath(), the main queue, the default center and
    // the bundle's identity. Made on first use (from any queue) and started on the main queue; never
    // released.
    static const std::shared_ptr<USBMuxHub>& shared();
    ~USBMuxHub();

    // Connects and sends Listen unless a connection exists or is being made. The completion gets the
    // outcome of the Listen under way (none at once when already listening). Retries follow failures.
    void start(StartCompletion completion = {});
    // Closes the connection, stops retrying and detaches every known device.
    void stop();

    bool isListening() const { return listening_; }
    // DeviceID -> the device's Attached broadcast.
    const std::map<std::int64_t, Dictionary>& attachedDevices() const { return devices_; }

    // Dials port `port` of device `deviceID`: a fresh connection run on `queue`, Connect with the port's
    // bytes swapped ("PortNumber" 11017 for 2347), the completion on `queue`. Callable from any queue.
    // The returned dial is cancelled (its completion gets ECANCELED) by cancel() on `queue`.
    [[nodiscard]] std::shared_ptr<USBMuxClient> connect(std::int64_t deviceID, std::uint16_t port,
                                                        std::shared_ptr<platform::DispatchQueue> queue,
                                                        ConnectCompletion completion) const;

    static std::uint32_t swappedPort(std::uint16_t port) {
        return static_cast<std::uint32_t>(static_cast<std::uint16_t>((port << 8) | (port >> 8)));
    }

  private:
    explicit USBMuxHub(Environment environment) : env_(std::move(environment)) {}
    void listenResult(const std::shared_ptr<USBMuxClient>& client, const std::optional<USBMuxError>& error);
    void lost();
    void scheduleRetry();
    void broadcast(const Dictionary& message);
    void post(const char* name, const Dictionary& message);
    void detachAll();

    Environment env_;
    bool started_ = false;
    bool listening_ = false;
    bool failureTold_ = false;  // the current run of failed Listens was logged
    std::shared_ptr<USBMuxClient> client_;
    std::vector<StartCompletion> waiting_;
    std::shared_ptr<platform::DispatchWorkItem> retry_;
    std::map<std::int64_t, Dictionary> devices_;
};

}  // namespace quillcast
