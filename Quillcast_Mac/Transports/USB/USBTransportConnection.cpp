// The USB transport's connection to the selected iPad: the dial and its deadline, the back-off between
// failed dials, the wait for the iPad's Hello and the handshake retries, the end of a channel, the
// user's disconnect with its farewell frames, and the filter of incoming frames.
//
// Timers, all on the main queue unless noted, each holding the transport weakly:
// - dialDeadline: 5 s after a dial starts, abandons a dial that has not completed (a failure).
// - connectRetryTimer: 1.5, 3, then 5 s after a failed dial or a dropped channel, dials again.
// - helloTimeoutTimer: 5 s after a channel opens, closes it when the iPad has not said Hello.
// - retryTimer: 2 s after each of the first three failed handshakes, then 15 s, dials again.
// - the farewell guard, on the channel's own queue: closes the channel 1 s after the farewell was queued.
// A late callback of an abandoned dial is recognised by the dial counter (connectAttemptGeneration) or
// by the channel's identity, and changes nothing.
#include <algorithm>
#include <string>
#include <utility>

#include "Quillcast_Mac/Transports/USB/USBInputDelegate.hpp"
#include "Quillcast_Mac/Transports/USB/USBPipelineSession.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "shared/FrameType.hpp"
#include "shared/QuillcastConstants.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast {

using platform::PropertyList;

namespace {
const platform::Logger& usbLog() {
    static const platform::Logger logger("com.quillcast.mac", "usb");
    return logger;
}
}  // namespace

void USBTransport::connect(DeviceID id) {
    if (!didStart || userDisconnected || connectingDeviceID != id || channel) return;
    const auto keep = shared_from_this();
    abandonDial();
    if (!channels_) return;
    const std::uint64_t dial = connectAttemptGeneration;
    auto road = channelRoad();
    auto ch = channels_->makeChannel(std::move(road.queue), std::move(road.delegate));
    pendingChannel = ch;

    std::weak_ptr<USBTransport> weak = weak_from_this();
    std::weak_ptr<USBChannel> weakChannel = ch;
    dialDeadline = mainQueue_->asyncAfter(dialDeadlineSeconds, [weak, weakChannel, dial] {
        auto self = weak.lock();
        auto dialled = weakChannel.lock();
        if (self && dialled) self->dialDeadlineExpired(*dialled, dial);
    });
    // The completion holds the channel weakly: a channel nobody keeps was closed when it was released.
    channels_->connect(*ch, id, QuillcastConstants::usbPort,
                       [weak, weakChannel, dial, id](const std::optional<USBMuxError>& error) {
                           dialCompleted(weak, error, weakChannel, dial, id);
                       });
}

void USBTransport::abandonDial() {
    cancel(dialDeadline);
    ++connectAttemptGeneration;
    if (auto dialled = std::exchange(pendingChannel, nullptr)) dialled->close();
    dropPendingSession();
}

void USBTransport::dropPendingSession() {
    if (auto unused = std::exchange(pendingInputDelegate_, nullptr)) unused->stream->close();
}

void USBTransport::dialDeadlineExpired(const USBChannel& ch, std::uint64_t dial) {
    if (&ch != pendingChannel.get() || dial != connectAttemptGeneration) return;
    const auto keep = shared_from_this();
    abandonDial();
    ++connectFailureCount;
    scheduleConnectRetry();
}

void USBTransport::dialCompleted(const std::weak_ptr<USBTransport>& weak,
                                 const std::optional<USBMuxError>& error,
                                 const std::weak_ptr<USBChannel>& weakChannel, std::uint64_t dial,
                                 DeviceID id) {
    auto self = weak.lock();
    auto ch = weakChannel.lock();
    if (!ch) return;
    if (!self || !self->didStart || dial != self->connectAttemptGeneration || ch != self->pendingChannel ||
        self->connectingDeviceID != id) {
        ch->queue()->async([ch] { ch->close(); });  // a stale dial's channel
        return;
    }
    cancel(self->dialDeadline);
    self->pendingChannel = nullptr;
    if (error) {
        self->dropPendingSession();
        ++self->connectFailureCount;
        self->scheduleConnectRetry();
        return;  // the failed channel goes with the last reference
    }
    cancel(self->connectRetryTimer);
    self->connectFailureCount = 0;
    self->receivedHello = false;
    self->endChannelSession(ch.get());
    self->inputDelegate_ = std::move(self->pendingInputDelegate_);  // after the old session's end
    self->channel = ch;
    self->publishPhysicalAttachments();  // the row now reads connecting
    if (self->channel != ch) return;     // a callback closed it or stopped the transport
    self->reportState(ConnectionState::handshaking());
    if (self->channel != ch) return;
    self->armHelloTimeout();
}

double USBTransport::connectRetryDelay(int failures) {
    if (failures <= 0) return connectRetryBaseSeconds;
    double delay = connectRetryBaseSeconds;
    for (int step = 1; step < std::min(failures, 3); ++step) delay *= 2;
    return std::min(delay, connectRetryMaxSeconds);
}

void USBTransport::scheduleConnectRetry() {
    cancel(connectRetryTimer);
    if (!connectingDeviceID) return;
    auto timer = platform::DispatchSourceTimer::make(mainQueue_);
    timer->schedule(connectRetryDelay(connectFailureCount), std::nullopt, 0);
    std::weak_ptr<USBTransport> weak = weak_from_this();
    const platform::DispatchSourceTimer* identity = timer.get();
    timer->setEventHandler([weak, identity] {
        if (auto self = weak.lock()) self->connectRetryFired(identity);
    });
    timer->resume();
    connectRetryTimer = std::move(timer);
}

void USBTransport::connectRetryFired(const platform::DispatchSourceTimer* timer) {
    if (timer != connectRetryTimer.get()) return;  // replaced or cancelled since it was armed
    connectRetryTimer = nullptr;
    if (didStart && connectingDeviceID && !channel) connect(*connectingDeviceID);
}

void USBTransport::retryConnectNow() {
    if (!didStart || userDisconnected || !connectingDeviceID || !connectRetryTimer || pendingChannel ||
        channel)
        return;
    cancel(connectRetryTimer);
    connectFailureCount = 0;
    connect(*connectingDeviceID);
}

void USBTransport::armHelloTimeout() {
    cancel(helloTimeoutTimer);
    if (!channel) return;
    std::weak_ptr<USBTransport> weak = weak_from_this();
    std::weak_ptr<USBChannel> weakChannel = channel;
    helloTimeoutTimer = mainQueue_->asyncAfter(helloTimeoutSeconds, [weak, weakChannel] {
        auto self = weak.lock();
        auto ch = weakChannel.lock();
        if (self && ch) self->helloTimeoutFired(*ch);
    });
}

void USBTransport::helloTimeoutFired(const USBChannel& ch) {
    if (&ch != channel.get() || receivedHello) return;
    const auto keep = shared_from_this();
    helloTimeoutTimer = nullptr;
    closeChannel();
    handshakeFailed(silentIPadMessage);
}

void USBTransport::tellHandshakeFailure(std::string_view reason) {
    if (handshakeFailureTold) return;
    handshakeFailureTold = true;
    const long long id = connectingDeviceID ? static_cast<long long>(*connectingDeviceID) : -1;
    usbLog().error("usb_handshake_failed device=%lld reason=%.*s", id, static_cast<int>(reason.size()),
                   reason.data());
}

void USBTransport::handshakeFailed(std::string_view message) {
    const auto keep = shared_from_this();
    tellHandshakeFailure(message);
    publishPhysicalAttachments();
    cancel(retryTimer);
    if (!connectingDeviceID || !didStart || userDisconnected) return;
    const DeviceID id = *connectingDeviceID;
    double delay = quickHandshakeRetrySeconds;
    if (handshakeAttempt < quickHandshakeRetries) {
        ++handshakeAttempt;
    } else {
        reportState(ConnectionState::error(std::string(message)));
        if (!didStart || userDisconnected || connectingDeviceID != id) return;
        delay = slowHandshakeRetrySeconds;
    }
    std::weak_ptr<USBTransport> weak = weak_from_this();
    const std::uint64_t dial = connectAttemptGeneration;
    retryTimer = mainQueue_->asyncAfter(delay, [weak, dial, id] {
        if (auto self = weak.lock()) self->handshakeRetryFired(dial, id);
    });
}

void USBTransport::handshakeRetryFired(std::uint64_t dial, DeviceID id) {
    if (dial != connectAttemptGeneration) return;  // a dial since the failure voids the retry
    retryTimer = nullptr;
    connect(id);
}

void USBTransport::closeChannel() {
    receivedHello = false;
    pendingTrust.reset();
    revocationPayload.reset();
    endChannelSession(nullptr);
    if (auto open = std::exchange(channel, nullptr)) onChannelQueue(open, [open] { open->close(); });
}

void USBTransport::endChannelSession(const USBChannel* except) {
    if (!channel || channel.get() == except) return;
    if (auto session = inputSession(*channel)) session->close();
}

void USBTransport::channelEnded(USBChannel& ch, const std::optional<USBMuxError>& error) {
    if (&ch != channel.get()) return;
    const auto keep = shared_from_this();
    // Ended before the iPad said Hello: its port sent what is no frame, or closed at once.
    if (!receivedHello && didStart && connectingDeviceID)
        tellHandshakeFailure(error ? error->description().value_or("the channel failed")
                                   : "the iPad closed the channel before its Hello");
    cancel(helloTimeoutTimer);
    endChannelSession(nullptr);
    channel = nullptr;
    receivedHello = false;
    pendingTrust.reset();
    revocationPayload.reset();
    publishPhysicalAttachments();
    if (didStart && connectingDeviceID && !retryTimer) {
        // A dropped connection is no failed dial: the next dial follows the first back-off step.
        reportState(ConnectionState::discovering());
        if (didStart && !channel) scheduleConnectRetry();
    } else {
        reportState(ConnectionState::disconnected());
    }
}

void USBTransport::sessionOverflowed(const USBInputStream& session) {
    if (!channel || inputSession(*channel).get() != &session) return;
    endAndClose(channel);
}

void USBTransport::endAndClose(const std::shared_ptr<USBChannel>& ch) {
    const auto keep = shared_from_this();
    auto ended = ch;  // `ch` may be the channel field, which channelEnded clears
    channelEnded(*ended);
    onChannelQueue(ended, [ended] { ended->close(); });
}

USBTransport::ChannelRoad USBTransport::channelRoad() {
    dropPendingSession();
    auto factory = makeInputStream;  // the factory may replace itself
    if (!factory) {
        if (auto pipeline = input.lock())
            factory = [pipeline](USBInputStream::Overflow overflow) {
                return USBPipelineSession::make(pipeline, std::move(overflow));
            };
    }
    if (factory) {
        // The handler learns its session once made; it runs only after samples arrived, long after.
        auto made = std::make_shared<std::weak_ptr<USBInputStream>>();
        std::weak_ptr<USBTransport> weak = weak_from_this();
        auto overflow = [weak, made, main = mainQueue_](const USBInputStream&) {
            auto session = made->lock();
            if (!session) return;
            main->async([weak, session] {
                if (auto self = weak.lock()) self->sessionOverflowed(*session);
            });
        };
        if (auto session = factory(std::move(overflow))) {
            *made = session;
            pendingInputDelegate_ = USBInputDelegate::make(weak, std::move(session));
            return {pendingInputDelegate_, ioQueue};
        }
    }
    return {weak_from_this(), mainQueue_};
}

std::shared_ptr<USBInputStream> USBTransport::inputSession(const USBChannel& ch) const {
    auto delegate = std::dynamic_pointer_cast<USBInputDelegate>(ch.delegate());
    return delegate ? delegate->stream : nullptr;
}

void USBTransport::onChannelQueue(const std::shared_ptr<USBChannel>& ch, std::function<void()> work) const {
    if (ch->queue() == mainQueue_)
        work();
    else
        ch->queue()->async(std::move(work));
}

void USBTransport::disconnectCable(const std::optional<Bytes>& payload) {
    if (!connectingDeviceID) return;
    const auto keep = shared_from_this();
    const auto farewell = payload;  // the caller may pass revocationPayload, which is cleared below
    const DeviceID id = *connectingDeviceID;
    userDisconnected = true;

    Dictionary record{{"id", PropertyList(id)}};
    if (auto attachment = attachments.find(id);
        attachment != attachments.end() && attachment->second.serialHash)
        record.emplace("serialHash", PropertyList(*attachment->second.serialHash));
    if (deviceKey) {
        record.emplace("peerID", PropertyList(deviceKey->peerID));
        record.emplace("endpoint", PropertyList(std::string(rawValue(deviceKey->endpoint))));
    }
    defaults_->set(pausedCableKey, PropertyList(std::move(record)));
    reportWirelessHold(USBWirelessHold::paused(deviceKey));

    cancelAttemptTimers();
    abandonDial();
    endChannelSession(nullptr);
    auto open = std::exchange(channel, nullptr);
    receivedHello = false;
    pendingTrust.reset();
    revocationPayload.reset();
    if (open) onChannelQueue(open, [open, farewell] { sendRevokeAndClose(open, farewell); });

    publishPhysicalAttachments();
    reportWiredAttachment(USBWiredAttachment::State::unattached);
    reportState(ConnectionState::disconnected());
}

void USBTransport::sendRevokeAndClose(const std::shared_ptr<USBChannel>& ch,
                                      const std::optional<Bytes>& payload) {
    if (payload) {
        ch->send(rawValue(FrameType::revoke), 0, *payload,
                 [ch](const std::optional<platform::NWError>&) { sendCloseFrame(ch); });
    } else {
        sendCloseFrame(ch);
    }
    // The sends hold the channel until they complete; a farewell the iPad never takes is cut short.
    std::weak_ptr<USBChannel> weak = ch;
    ch->queue()->asyncAfter(farewellCloseSeconds, [weak] {
        if (auto stalled = weak.lock()) stalled->close();
    });
}

void USBTransport::sendCloseFrame(const std::shared_ptr<USBChannel>& ch) {
    static constexpr std::uint8_t closing[] = {0x01};
    ch->send(rawValue(FrameType::close), 0, ByteView(closing, sizeof closing),
             [ch](const std::optional<platform::NWError>&) { ch->close(); });
}

bool USBTransport::acceptsFrame(std::uint32_t type, std::uint32_t payloadSize) {
    if (type >= 256) return false;
    auto kind = frameTypeFromRaw(static_cast<std::uint8_t>(type));
    if (!kind || payloadSize > maxFramePayload) return false;
    switch (*kind) {
        case FrameType::hello:
        case FrameType::events:
        case FrameType::deviceInfo:
            return true;
        case FrameType::usbTrust:
            return payloadSize <= maxTrustPayload;
        default:
            return false;  // what only the Mac sends, and what this link does not carry
    }
}

bool USBTransport::channelShouldAcceptFrame(USBChannel& ch, std::uint32_t type, std::uint32_t,
                                            std::uint32_t payloadSize) {
    return &ch == channel.get() && acceptsFrame(type, payloadSize);
}

void USBTransport::channelDidReceiveFrame(USBChannel& ch, std::uint32_t type, std::uint32_t,
                                          std::optional<ByteView> payload) {
    handleFrame(ch, type, copyPayload(payload));  // the main-queue road; events take the input delegate
}

void USBTransport::channelDidEnd(USBChannel& ch, const std::optional<USBMuxError>& error) {
    channelEnded(ch, error);
}

}  // namespace quillcast
