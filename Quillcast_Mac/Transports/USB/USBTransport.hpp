// The wired transport: iPads on the cable, reached through the USB channel package's usbmux hub. It
// keeps the table of attached iPads from the hub's attach and detach notifications, selects the one
// iPad to connect (a newly plugged iPad replaces one still being dialled; the cable the user paused is
// remembered across restarts and holds the transport paused), reports whether an iPad is on the cable
// for the Bluetooth deferral, polls the hub's table after start-up and after the last cable leaves,
// remembers per-cable profiles, and publishes the cable rows the user sees. It dials the selected iPad's
// port with a 5 s deadline and backs off between failed dials, waits 5 s for the iPad's Hello and
// retries the handshake, takes the iPad's Hello and answers with its own, dispatches device info and
// (without an input pipeline) events, sends frames and the active area, redials a connection that
// drops, and pauses the cable on the user's disconnect with a farewell to the iPad.
//
// Owned by std::shared_ptr (make). Every field, call and callback belongs to the main thread; only the
// channel's reads use ioQueue, and with an input session the dial's USBInputDelegate decodes events
// there and hands them to the session without the main thread. Every notification, timer, work and completion
// closure holds the transport weakly and checks the dial counter or the channel's identity before it acts,
// and every callback is invoked through a copy, so a callback may release the transport, replace itself or
// re-enter.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/Model/USBWiredAttachment.hpp"
#include "Quillcast_Mac/Model/USBWirelessHold.hpp"
#include "Quillcast_Mac/Transports/Transport.hpp"
#include "Quillcast_Mac/Transports/USB/USBChannel.hpp"
#include "Quillcast_Mac/Transports/USB/USBChannelFactory.hpp"
#include "Quillcast_Mac/Transports/USB/USBDeviceProfiles.hpp"
#include "Quillcast_Mac/Transports/USB/USBInputStream.hpp"
#include "Quillcast_Mac/Transports/USB/USBMuxDeviceSnapshot.hpp"
#include "Quillcast_Mac/Transports/USB/USBPhysicalAttachment.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/DispatchWorkItem.hpp"
#include "platform/Foundation/NotificationCenter.hpp"
#include "platform/Foundation/PropertyList.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "platform/Network/NWConnectionState.hpp"
#include "platform/Network/NWError.hpp"
#include "platform/Network/UnixStreamConnection.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/Hello.hpp"
#include "shared/USBTrust.hpp"

namespace quillcast {

class InputPipeline;
class USBInputDelegate;
class USBMuxHub;

// A source of wired-attachment reports (the USB transport); the Bluetooth deferral listens to it.
class USBWiredAttachmentReporting {
  public:
    virtual ~USBWiredAttachmentReporting() = default;
    std::function<void(const USBWiredAttachment&)> onWiredAttachment;
};

// The USB channel package's hub as the transport reads it. Its attach and detach notifications
// (USBMuxHub::deviceAttachedNotification / deviceDetachedNotification, user info "DeviceID" and
// "Properties" as PropertyList values) are posted on the main thread through a notification center.
class USBDeviceHub {
  public:
    virtual ~USBDeviceHub() = default;
    // The currently attached devices, one entry each in the shape of its attach notification, in no
    // particular order. Main thread.
    virtual std::vector<platform::PropertyList> attachedDeviceTable() const = 0;
    // The process's hub: the package's shared usbmux hub, which starts listening when first made.
    static std::shared_ptr<USBDeviceHub> shared();
    // The table of `hub`, read on the hub's queue (the main queue).
    static std::shared_ptr<USBDeviceHub> over(std::shared_ptr<USBMuxHub> hub);
};

class USBTransport final : public Transport,
                           public USBWiredAttachmentReporting,
                           public USBChannelDelegate,
                           public std::enable_shared_from_this<USBTransport> {
  public:
    using DeviceID = USBMuxDeviceSnapshot::DeviceID;
    using Dictionary = platform::PropertyList::Dictionary;

    static constexpr std::uint64_t initialGeneration = std::uint64_t{1} << 62;
    static constexpr std::string_view pausedCableDefaultsKey = "Quillcast.disconnectedUSBDevice";
    static constexpr std::string_view ioQueueLabel = "com.quillcast.mac.usb-input";
    // The recovery poll reads the hub's table at 0.25, 1.75, 3.25, 4.75 and 6.25 s after it starts.
    static constexpr double recoveryPollFirstSeconds = 0.25;
    static constexpr double recoveryPollIntervalSeconds = 1.5;
    static constexpr int recoveryPollReads = 5;
    // A dial that has not completed after 5 s is abandoned and counts as a failure.
    static constexpr double dialDeadlineSeconds = 5.0;
    // The wait before the next dial: 1.5 s after the first failure, doubling to at most 5 s.
    static constexpr double connectRetryBaseSeconds = 1.5;
    static constexpr double connectRetryMaxSeconds = 5.0;
    // An open channel must bring the iPad's Hello within 5 s.
    static constexpr double helloTimeoutSeconds = 5.0;
    // A failed handshake is retried 2 s later three times, then every 15 s with the error shown.
    static constexpr int quickHandshakeRetries = 3;
    static constexpr double quickHandshakeRetrySeconds = 2.0;
    static constexpr double slowHandshakeRetrySeconds = 15.0;
    // The farewell's channel is closed at the latest 1 s after it was queued.
    static constexpr double farewellCloseSeconds = 1.0;
    // Incoming frames the transport takes: at most 65,536 payload bytes, a USB trust record at most 1,024.
    static constexpr std::uint32_t maxFramePayload = 65'536;
    static constexpr std::uint32_t maxTrustPayload = 1'024;
    static constexpr std::string_view silentIPadMessage = "iPad didn't respond — try replugging the cable";
    static constexpr std::string_view badHelloMessage = "Bad handshake from iPad";

    // One wired iPad currently attached.
    struct Attachment {
        platform::UUID token;                   // made when the device is first seen; names the cable row
        std::optional<std::string> serialHash;  // see serialHash
        std::optional<std::int64_t> speed;      // "ConnectionSpeed", bits per second
        std::optional<std::string> model;       // short model name from the iPad's device info
        friend bool operator==(const Attachment&, const Attachment&) = default;
    };

    struct Environment {
        // Made on first use of hub(); default USBDeviceHub::shared.
        std::function<std::shared_ptr<USBDeviceHub>()> makeHub;
        // Where the hub's notifications are posted; default the process's default center.
        std::shared_ptr<platform::NotificationCenter> center;
        // Default the standard user defaults; the coordinator gives its own store (setDefaults).
        std::shared_ptr<platform::UserDefaults> defaults;
        // Null: nothing is dialled and no channel is ever opened. The app gives USBChannelFactory::live().
        std::shared_ptr<USBChannelFactory> channels;
        // A fresh, unstarted connection to the usbmux daemon for each device-list query; default a live
        // one to usbmuxdSocketPath().
        std::function<std::shared_ptr<platform::UnixStreamConnection>()> openMux;
    };

    // Queues are those of the calling thread's executor.
    static std::shared_ptr<USBTransport> make(Environment environment = {});
    ~USBTransport() override;

    // --- Transport
    void start() override;
    void stop() override;
    void sendActiveArea(const ActiveAreaOverlay& overlay) override;
    void suspend() override {}
    void resume() override {}

    // --- Callbacks (besides Transport's four and onWiredAttachment); each may be left unset.
    std::function<void(const std::vector<USBPhysicalAttachment>&)> onPhysicalAttachments;
    std::function<std::optional<USBTrust::Host>(const USBTrust::Device&)> makeTrust;
    std::function<bool(const USBTrust::Device&, const USBTrust::Host&)> commitTrust;
    // The selected iPad's cable was removed.
    std::function<void()> onDetach;
    std::function<void(const USBWirelessHold&)> onWirelessSuppression;
    // Makes the input session of a new dial, given the overflow handler to install (it may be called
    // on the session's queue). A dial with a session takes the input road: its channel runs on ioQueue
    // with a USBInputDelegate. Unset, a dial gets an InputSession on `input` while that pipeline lives;
    // without either (or when this makes none) the dial takes the road without a pipeline.
    std::function<std::shared_ptr<USBInputStream>(USBInputStream::Overflow)> makeInputStream;

    // --- Link state. The coordinator reads connectingDeviceID, deviceKey, userDisconnected and
    // generation, and to resume a paused cable sets userDisconnected and versionMismatch false and
    // handshakeAttempt 0 before publishPhysicalAttachments and connect (connectingDeviceID).
    std::weak_ptr<InputPipeline> input;
    const std::shared_ptr<platform::DispatchQueue> ioQueue;
    bool receivedHello = false;
    std::optional<std::pair<USBTrust::Device, USBTrust::Host>> pendingTrust;
    std::optional<Bytes> revocationPayload;
    std::optional<BluetoothTrustKey> deviceKey;    // the selected iPad's wireless identity
    bool userDisconnected = false;                 // the selected cable is paused by the user
    std::uint64_t generation = initialGeneration;  // raised by each Hello exchange
    const std::string pausedCableKey{pausedCableDefaultsKey};
    std::map<DeviceID, Attachment> attachments;  // every wired iPad attached, by device id
    std::uint64_t attachmentGeneration = 0;      // the last wired-attachment report's number
    std::shared_ptr<platform::UnixStreamConnection> snapshotConnection;  // the device-list query in flight
    std::set<DeviceID> changedDuringSnapshot;
    std::optional<DeviceID> connectingDeviceID;  // the selected iPad
    std::shared_ptr<USBChannel> channel;         // open to the selected iPad
    std::shared_ptr<USBChannel> pendingChannel;  // being dialled
    std::uint64_t connectAttemptGeneration = 0;
    bool didStart = false;
    std::shared_ptr<platform::DispatchWorkItem> helloTimeoutTimer;
    bool versionMismatch = false;
    std::shared_ptr<platform::DispatchWorkItem> dialDeadline;
    int handshakeAttempt = 0;
    bool handshakeFailureTold = false;  // the current run of failed handshakes was logged
    std::shared_ptr<platform::DispatchWorkItem> retryTimer;
    std::shared_ptr<platform::DispatchSourceTimer> connectRetryTimer;
    int connectFailureCount = 0;
    std::shared_ptr<platform::DispatchSourceTimer> attachedDeviceRecoveryTimer;
    int attachedDeviceRecoveryPollCount = 0;

    // --- Stores
    const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }
    // Replaces the store and loads the cable profiles from it.
    void setDefaults(std::shared_ptr<platform::UserDefaults> store);
    // Loaded from the store on first use.
    USBDeviceProfiles& profiles();
    const USBDeviceProfiles& profiles() const;

    // --- Attachments
    // Made on first use (the shared hub starts listening then) and kept.
    USBDeviceHub& hub();
    // Registered for the hub's attach and detach notifications. Without the Accessibility permission the
    // coordinator observes and lists attachments without starting: observeAttachments,
    // loadAttachedDevices, refreshMuxSnapshot. The list then fills, but nothing is dialled.
    bool observing() const { return attachObservation_.isActive(); }
    // Registers unless observing; true when it registered now.
    bool observeAttachments();
    // Handles each entry of the hub's table as an attach.
    void loadAttachedDevices();
    // The notification handlers (main thread).
    void deviceDidAttach(const platform::Notification& notification);
    void deviceDidDetach(const platform::Notification& notification);
    void handleAttach(DeviceID id, const std::optional<Dictionary>& properties);
    void handleDetach(DeviceID id);
    static bool isWiredDevice(const std::optional<Dictionary>& properties) {
        return USBMuxDeviceSnapshot::isWiredDevice(properties);
    }
    // Whether `id` is the cable of the stored paused-cable record (by serial hash when both are known).
    bool isPausedCable(DeviceID id) const;
    void selectDevice(DeviceID id);
    // The paused cable if attached, else the attached device with the smallest id; only while started.
    void selectNextDevice();
    void reportWiredAttachment(USBWiredAttachment::State state);
    // After a wake: dial the selected iPad afresh and read the attachments again.
    void recoverAfterInterruption();

    // --- Cable profiles
    // The standard base64 of the SHA-256 of "SerialNumber", trimmed of white space and newlines; nothing
    // when it is absent, not a string or blank.
    static std::optional<std::string> serialHash(const std::optional<Dictionary>& properties);
    // Forgets the paired iPad `key` on every cable: the profiles holding it, the rows' model names, and
    // the selected iPad's key (pausing the cable when a revocation must reach the iPad).
    void forgetTrust(const BluetoothTrustKey& key);

    // --- Cable rows
    // Hands the rows (the selected iPad first, then by device id) to onPhysicalAttachments.
    void publishPhysicalAttachments();
    // The row of one attached device; none for an unknown one and for the connected iPad.
    std::optional<USBPhysicalAttachment> physicalAttachment(DeviceID id) const;

    // --- Connection and retry
    // Dials the selected iPad `id`: only while started, not paused, `id` selected and no channel open.
    void connect(DeviceID id);
    // Skips the rest of a back-off: only while started, not paused, a back-off timer pending and neither
    // a dial nor a channel under way.
    void retryConnectNow();
    // Voids the dial under way and every late callback of it, and closes its channel.
    void abandonDial();
    // Closes the open channel, ending its input session; closing none is harmless.
    void closeChannel();
    // The user disconnect: pauses the selected cable (stored, so it outlasts a restart), holds its
    // wireless link, sends the iPad the farewell (the revoke `payload` first when given, then the close
    // frame) and reports unattached and disconnected. The device stays selected. Nothing without one.
    void disconnectCable(const std::optional<Bytes>& payload);
    // The open channel's handshake failed with `message` (a bad or missing Hello): retried 2 s later three
    // times, then `message` is reported and the retry follows every 15 s.
    void handshakeFailed(std::string_view message);
    // The channel `ch` reported its end; only the open channel counts. Redials after the back-off.
    // `error`: why the channel package ended it, when it knows (bytes that are no frame, say).
    void channelEnded(USBChannel& ch, const std::optional<USBMuxError>& error = std::nullopt);
    // One error line for the first failed handshake of a run; a good Hello ends the run.
    void tellHandshakeFailure(std::string_view reason);
    // The input session of the open channel overflowed: the connection ends and is dialled again.
    void sessionOverflowed(const USBInputStream& session);
    // The frames the transport takes from the iPad: hello, events and deviceInfo of at most 65,536 bytes,
    // and usbTrust of at most 1,024; every other type, and every type of 256 or more, is refused.
    static bool acceptsFrame(std::uint32_t type, std::uint32_t payloadSize);
    // The back-off before the next dial after `failures` failed dials in a row.
    static double connectRetryDelay(int failures);

    // --- Frames
    // The frame dispatch, on the main thread: only frames of the open channel `ch` with a payload, of a
    // type the transport takes, and nothing but the Hello before the Hello; then the iPad's Hello (while
    // one is awaited), events (the road without a pipeline), device info and USB trust.
    void handleFrame(USBChannel& ch, std::uint32_t type, const std::optional<Bytes>& payload);
    // One frame of type `kind`, tag 0, on the open channel (through ioQueue on the input road); nothing
    // without one. A send that fails ends the connection as a dropped one.
    void sendFrame(FrameType kind, ByteView payload);
    // The Hello the Mac answers a good iPad Hello with: version 2, mac side, no size, pro pencil, flags 7.
    static Hello macHello();
    // "Version mismatch (iPad v<n>, Mac v2) — update Quillcast on both devices".
    static std::string versionMismatchMessage(std::uint16_t ipadVersion);
    // Calls `body` with each record of an events payload that EventCodec accepts, in order (refused
    // records are skipped); false, with no call, when the payload is empty or no whole number of records.
    template <class Body>
    static bool forEachEvent(ByteView payload, Body&& body) {
        if (payload.empty() || payload.size() % EventCodec::size != 0) return false;
        for (std::size_t at = 0; at < payload.size(); at += EventCodec::size)
            if (auto event = EventCodec::decode(payload.subspan(at, EventCodec::size))) body(*event);
        return true;
    }

    // --- Channel delegate, on the main queue (the road without an input pipeline)
    bool channelShouldAcceptFrame(USBChannel& ch, std::uint32_t type, std::uint32_t tag,
                                  std::uint32_t payloadSize) override;
    void channelDidReceiveFrame(USBChannel& ch, std::uint32_t type, std::uint32_t tag,
                                std::optional<ByteView> payload) override;
    void channelDidEnd(USBChannel& ch, const std::optional<USBMuxError>& error) override;

    // --- The usbmux device-list query, on the main queue: asked when observing starts and after a wake,
    // answered or given up within 1.5 s, merged into the attachments. Whatever its outcome, its end
    // reports unattached while started with nothing selected. Every failure is quiet.
    static constexpr double snapshotTimeoutSeconds = 1.5;
    // Starts a query. REQUIRES: none is in flight (callers cancel first or start only once).
    void refreshMuxSnapshot();
    // Ends the query in flight, if any: its callbacks are ignored from now on.
    void cancelSnapshot();
    // The end of the query over `connection` with the devices it listed, or none after a failure;
    // nothing unless `connection` is the query in flight.
    void finishSnapshot(const platform::UnixStreamConnection& connection,
                        const std::optional<std::vector<USBMuxDeviceSnapshot::Device>>& list);
    // The 1.5 s limit of the query over `connection` passed; nothing unless it is still in flight.
    void snapshotTimedOut(const platform::UnixStreamConnection& connection);
    // Merges the daemon's list: attachments it no longer names are detached in ascending id order, the
    // selected one last; its wired devices are attached in its order. Devices in `changed` (notified
    // while the query ran) are left as the notifications put them.
    void mergeSnapshot(const std::vector<USBMuxDeviceSnapshot::Device>& list,
                       const std::set<DeviceID>& changed);

    // --- USB trust provisioning, on the main thread: the iPad's offer (a USBTrust::Device with committed
    // false) is answered with makeTrust's host record and kept in pendingTrust; the iPad's exact
    // confirmation (the offer, committed) is stored through commitTrust, after which the cable's iPad
    // has a deviceKey, a revocation code and a profile with its key. Every refusal is silent.
    void handleTrust(const Bytes& payload);

  private:
    struct Private {};

  public:
    USBTransport(Private, Environment environment);

  private:
    void startRecoveryPoll();
    void stopRecoveryPoll();
    void recoveryPollTick();
    static void cancel(std::shared_ptr<platform::DispatchWorkItem>& item);
    static void cancel(std::shared_ptr<platform::DispatchSourceTimer>& timer);
    void cancelAttemptTimers();
    void dialDeadlineExpired(const USBChannel& ch, std::uint64_t dial);
    static void dialCompleted(const std::weak_ptr<USBTransport>& weak,
                              const std::optional<USBMuxError>& error,
                              const std::weak_ptr<USBChannel>& weakChannel, std::uint64_t dial, DeviceID id);
    void scheduleConnectRetry();
    void connectRetryFired(const platform::DispatchSourceTimer* timer);
    void armHelloTimeout();
    void helloTimeoutFired(const USBChannel& ch);
    void handshakeRetryFired(std::uint64_t dial, DeviceID id);
    // Ends the open channel's input session unless the channel is `except`.
    void endChannelSession(const USBChannel* except);
    // The channel's side of a dial: its delegate and the queue its protocol runs on. With an input
    // session (makeInputStream or `input`, its overflow handler calling sessionOverflowed on the main
    // queue) that is
    // the dial's USBInputDelegate, kept as pendingInputDelegate_, on ioQueue; without one, the transport
    // on the main queue.
    struct ChannelRoad {
        std::weak_ptr<USBChannelDelegate> delegate;
        std::shared_ptr<platform::DispatchQueue> queue;
    };
    ChannelRoad channelRoad();
    // Closes the session of a dial that will not become the open channel.
    void dropPendingSession();
    // The input session a channel's delegate owns; none on the road without a pipeline.
    std::shared_ptr<USBInputStream> inputSession(const USBChannel& ch) const;
    // The end of the open channel `ch` from this side (a failed send, an overflow): ended as a dropped
    // connection, then closed on its queue.
    void endAndClose(const std::shared_ptr<USBChannel>& ch);
    // Runs `work` on the channel's own queue: at once when that is the main queue, else asynchronously.
    void onChannelQueue(const std::shared_ptr<USBChannel>& ch, std::function<void()> work) const;
    // The farewell, on the channel's queue: the revoke frame when there is a payload, then the close
    // frame, and the channel closed after the close frame's send or 1 s after the farewell was queued.
    static void sendRevokeAndClose(const std::shared_ptr<USBChannel>& ch,
                                   const std::optional<Bytes>& payload);
    static void sendCloseFrame(const std::shared_ptr<USBChannel>& ch);
    void handleHello(USBChannel& ch, const Bytes& payload);
    void handleEvents(const Bytes& payload);
    void handleDeviceInfo(const Bytes& payload);
    std::optional<Dictionary> pausedCableRecord() const;
    // The "id" of the paused-cable record when it is a whole number.
    std::optional<DeviceID> pausedCableID() const;
    void reportWirelessHold(const USBWirelessHold& hold);
    void snapshotStateChanged(const platform::UnixStreamConnection& connection,
                              const platform::NWConnectionState& state);
    void snapshotSent(const std::shared_ptr<platform::UnixStreamConnection>& connection,
                      const std::optional<platform::NWError>& error);
    void snapshotHeaderReceived(const std::shared_ptr<platform::UnixStreamConnection>& connection,
                                const Bytes& content, const std::optional<platform::NWError>& error);
    // Reads the payload of `expected` bytes into `received` in pieces no longer than a receive hands back.
    void receiveSnapshotPayload(const std::shared_ptr<platform::UnixStreamConnection>& connection,
                                std::shared_ptr<Bytes> received, std::size_t expected);
    void commitPendingTrust(const USBTrust::Device& confirmation);
    // The notification's wired device, noted as changed while a device-list query runs; none when the
    // notification names no usable id or a network device.
    std::optional<USBMuxDeviceSnapshot::Device> notedDevice(const platform::Notification& notification);

    std::function<std::shared_ptr<USBDeviceHub>()> makeHub_;
    std::shared_ptr<platform::NotificationCenter> center_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<USBChannelFactory> channels_;
    std::function<std::shared_ptr<platform::UnixStreamConnection>()> openMux_;
    std::shared_ptr<platform::DispatchWorkItem> snapshotTimeout_;  // the query's 1.5 s limit
    std::shared_ptr<platform::DispatchQueue> mainQueue_;
    std::shared_ptr<USBDeviceHub> hub_;
    mutable std::optional<USBDeviceProfiles> profiles_;  // loaded on first use
    platform::Subscription attachObservation_;
    platform::Subscription detachObservation_;
    // The input-road delegates (the channel holds its delegate weakly): the dial's, and the open channel's.
    std::shared_ptr<USBInputDelegate> pendingInputDelegate_;
    std::shared_ptr<USBInputDelegate> inputDelegate_;
};

}  // namespace quillcast
