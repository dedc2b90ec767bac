// The USB transport's frames on the open channel: the dispatch of what the iPad sends (its Hello and
// the Mac's answer, events on the road without a pipeline, device info, USB trust in
// USBTransportTrust.cpp), and sending.
//
// A channel awaits the iPad's Hello from the dial's completion until the 5 s time-out: a good one opens
// it (connected, session confirmed), a bad one is a failed handshake that is retried, and one of
// another protocol version ends it with the mismatch shown and no retry. Before the Hello nothing but
// the Hello is taken; a Hello after it is ignored.
#include <string>
#include <utility>

#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Log/Logger.hpp"
#include "shared/IPadModelDB.hpp"

namespace quillcast {

namespace {

const platform::Logger& usbLog() {
    static const platform::Logger logger("com.quillcast.mac", "usb");
    return logger;
}

}  // namespace

Hello USBTransport::macHello() {
    return Hello::host(PencilType::pro, HelloFlags::flag1 | HelloFlags::flag2 | HelloFlags::flag4);
}

std::string USBTransport::versionMismatchMessage(std::uint16_t ipadVersion) {
    return "Version mismatch (iPad v" + std::to_string(ipadVersion) + ", Mac v" +
           std::to_string(Hello::protocolVersion) + ") — update Quillcast on both devices";
}

void USBTransport::handleFrame(USBChannel& ch, std::uint32_t type, const std::optional<Bytes>& payload) {
    if (&ch != channel.get() || !payload || payload->empty() || type >= 256) return;
    auto kind = frameTypeFromRaw(static_cast<std::uint8_t>(type));
    if (!kind || (*kind != FrameType::hello && !receivedHello)) return;
    switch (*kind) {
        case FrameType::hello:
            handleHello(ch, *payload);
            return;
        case FrameType::events:
            handleEvents(*payload);
            return;
        case FrameType::deviceInfo:
            handleDeviceInfo(*payload);
            return;
        case FrameType::usbTrust:
            handleTrust(*payload);
            return;
        default:
            return;
    }
}

void USBTransport::handleHello(USBChannel& ch, const Bytes& payload) {
    if (!helloTimeoutTimer) return;  // a Hello is taken only while one is awaited
    cancel(helloTimeoutTimer);
    const auto keep = shared_from_this();
    auto hello = payload.size() == Hello::size ? Hello::decode(payload) : std::nullopt;
    if (!hello || hello->side != Side::iPad || hello->ipadW == 0 || hello->ipadH == 0) {
        closeChannel();
        handshakeFailed(badHelloMessage);
        return;
    }
    if (hello->version != Hello::protocolVersion) {
        closeChannel();
        versionMismatch = true;  // no retry; the wake recovery skips this iPad until it is selected again
        publishPhysicalAttachments();
        reportState(ConnectionState::error(versionMismatchMessage(hello->version)));
        return;
    }

    cancel(retryTimer);
    handshakeAttempt = 0;
    handshakeFailureTold = false;
    receivedHello = true;
    const auto answer = macHello().encode();
    sendFrame(FrameType::hello, answer);
    if (channel.get() != &ch) return;
    ++generation;
    deviceKey.reset();
    if (connectingDeviceID && pausedCableID() == connectingDeviceID) defaults_->remove(pausedCableKey);
    // Logged before the reports below, whose handlers log what follows from it.
    usbLog().debug("usb handshake completed");

    // Each callback may close the channel, stop or re-start the transport: what follows is only for the
    // channel that said Hello.
    reportWirelessHold(USBWirelessHold::inactive());
    if (channel.get() != &ch) return;
    publishPhysicalAttachments();
    if (channel.get() != &ch) return;
    ConnectedDevice device;
    if (connectingDeviceID) {
        if (auto attachment = attachments.find(*connectingDeviceID); attachment != attachments.end())
            device.connectionSpeedBps = attachment->second.speed;
    }
    device.ipadSize = {static_cast<double>(hello->ipadW), static_cast<double>(hello->ipadH)};
    reportDeviceConnected(device);
    if (channel.get() != &ch) return;
    reportState(ConnectionState::connected(IPadModelDB::entry(device.modelIdentifier).name));
    if (channel.get() != &ch) return;
    if (auto session = inputSession(ch)) session->confirm();
}

void USBTransport::handleEvents(const Bytes& payload) {
    const auto keep = shared_from_this();
    forEachEvent(payload, [this](const PencilEvent& event) { reportEvent(event); });
}

void USBTransport::handleDeviceInfo(const Bytes& payload) {
    auto info = platform::decodeJSONIfValid<DeviceInfo>(payload);
    if (!info) return;
    const auto keep = shared_from_this();
    if (connectingDeviceID && IPadModelDB::isModelIdentifier(info->modelIdentifier)) {
        std::string name = IPadModelDB::shortName(info->modelIdentifier);
        std::optional<std::string> hash;
        if (auto attachment = attachments.find(*connectingDeviceID); attachment != attachments.end()) {
            attachment->second.model = name;
            hash = attachment->second.serialHash;
        }
        profiles().record(hash, name, deviceKey);
    }
    reportDeviceInfo(*info);
}

void USBTransport::sendFrame(FrameType kind, ByteView payload) {
    if (!channel) return;
    auto ch = channel;
    const std::uint32_t type = rawValue(kind);
    std::weak_ptr<USBTransport> weak = weak_from_this();
    std::weak_ptr<USBChannel> weakChannel = ch;
    USBChannel::SendCompletion completion =
        [weak, weakChannel, main = mainQueue_](const std::optional<platform::NWError>& error) {
            if (!error) return;
            main->async([weak, weakChannel] {
                auto self = weak.lock();
                auto failed = weakChannel.lock();
                if (self && failed && failed == self->channel) self->endAndClose(failed);
            });
        };
    if (ch->queue() == mainQueue_) {
        ch->send(type, 0, payload, std::move(completion));
    } else {
        ch->queue()->async([ch, type, frame = Bytes(payload.begin(), payload.end()), completion] {
            ch->send(type, 0, frame, completion);
        });
    }
}

void USBTransport::sendActiveArea(const ActiveAreaOverlay& overlay) {
    if (!channel) return;
    Bytes payload;
    try {
        payload = platform::encodeJSON(overlay);
    } catch (const platform::JSONEncodingError&) {
        return;  // an overlay that cannot be encoded is not sent
    }
    sendFrame(FrameType::activeArea, payload);
}

}  // namespace quillcast
