// The USB transport's lifecycle and attachment tracking: start and stop, the hub's notifications and
// table, the choice of the one iPad to connect, the paused cable, the wired-attachment reports, the
// recovery poll and the wake recovery. Cable profiles are in USBTransportProfiles.cpp, the cable rows
// in USBTransportAttachments.cpp, the dial, retries and disconnect in USBTransportConnection.cpp, the
// frame dispatch and sending in USBTransportFrames.cpp.
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"

#include <string>

#include "Quillcast_Mac/Transports/USB/USBInputDelegate.hpp"
#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::PropertyList;

namespace {

const platform::Logger& usbLog() {
    static const platform::Logger logger("com.quillcast.mac", "usb");
    return logger;
}

template <class Callback, class... Args>
void invokeCopy(const Callback& callback, const Args&... args) {
    if (!callback) return;
    Callback copy = callback;  // the callback may replace itself or release the transport
    copy(args...);
}

}  // namespace

std::shared_ptr<USBTransport> USBTransport::make(Environment environment) {
    return std::make_shared<USBTransport>(Private{}, std::move(environment));
}

USBTransport::USBTransport(Private, Environment environment)
    : Transport(TransportKind::usb, usbPriority),
      ioQueue(
          platform::DispatchQueue::make(std::string(ioQueueLabel), platform::DispatchQoS::userInteractive)),
      makeHub_(environment.makeHub ? std::move(environment.makeHub) : &USBDeviceHub::shared),
      center_(environment.center ? std::move(environment.center)
                                 : platform::NotificationCenter::defaultCenter()),
      defaults_(environment.defaults ? std::move(environment.defaults) : platform::UserDefaults::standard()),
      channels_(std::move(environment.channels)),
      openMux_(environment.openMux
                   ? std::move(environment.openMux)
                   : [] { return platform::UnixStreamConnection::live(usbmuxdSocketPath()); }),
      mainQueue_(platform::DispatchQueue::main()) {}

USBTransport::~USBTransport() {
    // Every closure holds the transport weakly; cancelling only spares the queues the empty runs.
    cancelAttemptTimers();
    cancel(dialDeadline);
    cancel(attachedDeviceRecoveryTimer);
    cancelSnapshot();
    // Channels are closed from any thread without waiting; the farewell's sends keep theirs alive.
    if (pendingChannel) pendingChannel->close();
    if (channel) channel->close();
    // Their delegates go with the transport, so no end call will close the sessions: samples already
    // queued for them are dropped.
    for (const auto* delegate : {pendingInputDelegate_.get(), inputDelegate_.get()})
        if (delegate) delegate->stream->close();
}

void USBTransport::start() {
    if (didStart) return;
    const auto keep = shared_from_this();
    didStart = true;
    reportWiredAttachment(USBWiredAttachment::State::enumerating);
    if (!didStart) return;  // stopped by the callback
    reportState(ConnectionState::discovering());
    if (!didStart) return;
    if (observeAttachments()) {
        hub();
        loadAttachedDevices();
        refreshMuxSnapshot();
    }
    if (!connectingDeviceID) {
        selectNextDevice();
        if (!connectingDeviceID && didStart) startRecoveryPoll();
    }
}

void USBTransport::stop() {
    const auto keep = shared_from_this();
    didStart = false;
    attachObservation_.cancel();
    detachObservation_.cancel();
    cancelAttemptTimers();
    stopRecoveryPoll();
    cancelSnapshot();
    handshakeAttempt = 0;
    connectFailureCount = 0;
    connectingDeviceID.reset();
    userDisconnected = false;
    deviceKey.reset();
    reportWirelessHold(USBWirelessHold::inactive());
    attachments.clear();
    abandonDial();
    closeChannel();
    publishPhysicalAttachments();
    reportState(ConnectionState::disconnected());
}

void USBTransport::setDefaults(std::shared_ptr<platform::UserDefaults> store) {
    QC_PRECONDITION(store != nullptr, "the USB transport needs a user-defaults store");
    defaults_ = std::move(store);
    profiles_ = USBDeviceProfiles::load(defaults_);
}

USBDeviceHub& USBTransport::hub() {
    if (!hub_) {
        hub_ = makeHub_();
        QC_PRECONDITION(hub_ != nullptr, "the USB transport's hub factory gave no hub");
    }
    return *hub_;
}

bool USBTransport::observeAttachments() {
    if (observing()) return false;
    std::weak_ptr<USBTransport> weak = weak_from_this();
    attachObservation_ = center_->addObserver(USBMuxHub::deviceAttachedNotification, nullptr, nullptr,
                                              [weak](const platform::Notification& notification) {
                                                  if (auto self = weak.lock())
                                                      self->deviceDidAttach(notification);
                                              });
    detachObservation_ = center_->addObserver(USBMuxHub::deviceDetachedNotification, nullptr, nullptr,
                                              [weak](const platform::Notification& notification) {
                                                  if (auto self = weak.lock())
                                                      self->deviceDidDetach(notification);
                                              });
    return true;
}

void USBTransport::loadAttachedDevices() {
    const auto keep = shared_from_this();
    for (const PropertyList& entry : hub().attachedDeviceTable()) {
        if (auto device = USBMuxDeviceSnapshot::Device::parse(entry))
            handleAttach(device->id, device->properties);
    }
}

void USBTransport::deviceDidAttach(const platform::Notification& notification) {
    if (auto device = notedDevice(notification)) handleAttach(device->id, device->properties);
}

void USBTransport::deviceDidDetach(const platform::Notification& notification) {
    if (auto device = notedDevice(notification)) handleDetach(device->id);
}

std::optional<USBMuxDeviceSnapshot::Device> USBTransport::notedDevice(
    const platform::Notification& notification) {
    auto device = USBMuxDeviceSnapshot::Device::parse(notification.info<PropertyList>("DeviceID"),
                                                      notification.info<PropertyList>("Properties"));
    // What a notification says while the device-list query runs wins over the query's older answer.
    if (device && snapshotConnection) changedDuringSnapshot.insert(device->id);
    return device;
}

namespace {

// "ConnectionSpeed" when it is a whole number.
std::optional<std::int64_t> connectionSpeed(const std::optional<USBTransport::Dictionary>& properties) {
    if (!properties) return std::nullopt;
    auto found = properties->find("ConnectionSpeed");
    return found == properties->end() ? std::nullopt : found->second.integralNumber();
}

}  // namespace

void USBTransport::handleAttach(DeviceID id, const std::optional<Dictionary>& properties) {
    if (!isWiredDevice(properties)) return;
    const auto keep = shared_from_this();
    auto hash = serialHash(properties);
    if (auto known = attachments.find(id); known != attachments.end() && known->second.serialHash && hash &&
                                           *known->second.serialHash != *hash) {
        handleDetach(id);  // another iPad now has this id
    }
    auto known = attachments.find(id);
    const bool isNew = known == attachments.end();
    Attachment attachment = isNew ? Attachment{platform::UUID::random(), {}, {}, {}} : known->second;
    if (hash) attachment.serialHash = std::move(hash);
    if (auto speed = connectionSpeed(properties)) attachment.speed = speed;
    attachments.insert_or_assign(id, std::move(attachment));

    if (isNew && didStart && !userDisconnected) {
        if (!connectingDeviceID) {
            if (!channel) selectDevice(id);
        } else if (!isPausedCable(*connectingDeviceID) && !channel && *connectingDeviceID != id) {
            selectDevice(id);  // replaces an iPad still being dialled, never one with an open channel
        }
    }
    publishPhysicalAttachments();
}

void USBTransport::handleDetach(DeviceID id) {
    if (attachments.erase(id) == 0) return;
    const auto keep = shared_from_this();
    if (connectingDeviceID == id) {
        defaults_->remove(pausedCableKey);
        userDisconnected = false;
        deviceKey.reset();
        connectingDeviceID.reset();
        reportWirelessHold(USBWirelessHold::inactive());
        cancelAttemptTimers();
        handshakeAttempt = 0;
        connectFailureCount = 0;
        abandonDial();
        closeChannel();
        reportWiredAttachment(USBWiredAttachment::State::unattached);
        reportState(ConnectionState::disconnected());
        invokeCopy(onDetach);
        if (!attachments.empty() || !observing())
            selectNextDevice();
        else
            startRecoveryPoll();
    }
    publishPhysicalAttachments();
}

std::optional<USBTransport::Dictionary> USBTransport::pausedCableRecord() const {
    return defaults_->dictionary(pausedCableKey);
}

namespace {

std::optional<USBTransport::DeviceID> recordDeviceID(const USBTransport::Dictionary& record) {
    auto found = record.find("id");
    return found == record.end() ? std::nullopt : found->second.integralNumber();
}

// The record's wireless identity: a 16-byte "peerID" with an "endpoint" of "production" or "lab".
std::optional<BluetoothTrustKey> recordTrustKey(const USBTransport::Dictionary& record) {
    auto peerID = record.find("peerID");
    auto endpoint = record.find("endpoint");
    if (peerID == record.end() || endpoint == record.end()) return std::nullopt;
    const Bytes* bytes = peerID->second.data();
    const std::string* raw = endpoint->second.string();
    if (!bytes || bytes->size() != USBTrust::idByteCount || !raw) return std::nullopt;
    auto parsed = bluetoothEndpointFromRaw(*raw);
    if (!parsed) return std::nullopt;
    return BluetoothTrustKey{*parsed, *bytes};
}

}  // namespace

std::optional<USBTransport::DeviceID> USBTransport::pausedCableID() const {
    auto record = pausedCableRecord();
    return record ? recordDeviceID(*record) : std::nullopt;
}

bool USBTransport::isPausedCable(DeviceID id) const {
    auto record = pausedCableRecord();
    if (!record || recordDeviceID(*record) != id) return false;
    auto recordHash = record->find("serialHash");
    if (recordHash == record->end() || !recordHash->second.string()) return true;
    auto attachment = attachments.find(id);
    if (attachment == attachments.end() || !attachment->second.serialHash) return true;
    return *recordHash->second.string() == *attachment->second.serialHash;
}

void USBTransport::selectNextDevice() {
    if (!didStart) return;
    const auto keep = shared_from_this();
    std::optional<DeviceID> choice;
    for (const auto& [id, attachment] : attachments) {
        if (isPausedCable(id)) {
            choice = id;
            break;
        }
    }
    if (!choice && !attachments.empty()) choice = attachments.begin()->first;  // the smallest id
    if (choice) selectDevice(*choice);
    publishPhysicalAttachments();
}

void USBTransport::selectDevice(DeviceID id) {
    const auto keep = shared_from_this();
    stopRecoveryPoll();
    cancelAttemptTimers();
    handshakeAttempt = 0;
    connectFailureCount = 0;
    abandonDial();
    closeChannel();
    connectingDeviceID = id;
    versionMismatch = false;
    auto record = pausedCableRecord();
    userDisconnected = isPausedCable(id);
    deviceKey.reset();
    if (!userDisconnected) {
        if (record && recordDeviceID(*record) == id) defaults_->remove(pausedCableKey);  // an earlier iPad's
        reportWirelessHold(USBWirelessHold::inactive());
        reportWiredAttachment(USBWiredAttachment::State::attached);
        reportState(ConnectionState::discovering());
        connect(id);
    } else {
        deviceKey = recordTrustKey(*record);
        reportWirelessHold(USBWirelessHold::paused(deviceKey));
        reportWiredAttachment(USBWiredAttachment::State::unattached);
        reportState(ConnectionState::disconnected());
    }
}

void USBTransport::reportWiredAttachment(USBWiredAttachment::State state) {
    ++attachmentGeneration;
    usbLog().info("wired_attachment state=%s generation=%llu",
                  std::string(USBWiredAttachment::rawValue(state)).c_str(),
                  static_cast<unsigned long long>(attachmentGeneration));
    invokeCopy(onWiredAttachment, USBWiredAttachment{attachmentGeneration, state});
}

void USBTransport::reportWirelessHold(const USBWirelessHold& hold) {
    invokeCopy(onWirelessSuppression, hold);
}

void USBTransport::cancel(std::shared_ptr<platform::DispatchWorkItem>& item) {
    if (item) item->cancel();
    item = nullptr;
}

void USBTransport::cancel(std::shared_ptr<platform::DispatchSourceTimer>& timer) {
    if (timer) timer->cancel();
    timer = nullptr;
}

void USBTransport::cancelAttemptTimers() {
    cancel(helloTimeoutTimer);
    cancel(retryTimer);
    cancel(connectRetryTimer);
}

void USBTransport::startRecoveryPoll() {
    stopRecoveryPoll();
    auto timer = platform::DispatchSourceTimer::make(mainQueue_);
    timer->schedule(recoveryPollFirstSeconds, recoveryPollIntervalSeconds, 0);
    std::weak_ptr<USBTransport> weak = weak_from_this();
    timer->setEventHandler([weak] {
        if (auto self = weak.lock()) self->recoveryPollTick();
    });
    timer->resume();
    attachedDeviceRecoveryTimer = std::move(timer);
}

void USBTransport::stopRecoveryPoll() {
    cancel(attachedDeviceRecoveryTimer);
    attachedDeviceRecoveryPollCount = 0;
}

void USBTransport::recoveryPollTick() {
    if (!didStart || connectingDeviceID) {
        stopRecoveryPoll();  // outlived the search it served (a callback stopped or re-started the transport)
        return;
    }
    ++attachedDeviceRecoveryPollCount;
    loadAttachedDevices();
    if (!connectingDeviceID && attachedDeviceRecoveryPollCount >= recoveryPollReads) stopRecoveryPoll();
}

void USBTransport::recoverAfterInterruption() {
    if (!didStart) return;
    const auto keep = shared_from_this();
    cancelSnapshot();
    if (!userDisconnected && !versionMismatch && connectingDeviceID) {
        cancelAttemptTimers();
        abandonDial();
        closeChannel();
        deviceKey.reset();
        handshakeAttempt = 0;
        connectFailureCount = 0;
        publishPhysicalAttachments();
        reportState(ConnectionState::discovering());
        if (connectingDeviceID) connect(*connectingDeviceID);
    }
    if (observing()) {
        loadAttachedDevices();
        refreshMuxSnapshot();
    }
}

}  // namespace quillcast
