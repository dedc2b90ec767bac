/*
 * Splits the frames of one USB channel between two roads. Pencil events go from the channel's
 * queue through the hand-off to the input session, while other frames are copied and posted to the
 * main queue for the transport. The constructor wires the hand-off to the session; after that the
 * channel's callbacks drive everything. Main-queue blocks look the transport up again, because it
 * may be gone or use another channel by the time they run.
 */
#include "Quillcast_Mac/Transports/USB/USBInputDelegate.hpp"

#include <utility>

#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Dispatch/Executor.hpp"
#include "platform/Precondition.hpp"
#include "shared/FrameType.hpp"

namespace quillcast {

std::shared_ptr<USBInputDelegate> USBInputDelegate::make(std::weak_ptr<USBTransport> transport,
                                                         std::shared_ptr<USBInputStream> stream) {
    return std::make_shared<USBInputDelegate>(Private{}, std::move(transport), std::move(stream));
}

USBInputDelegate::USBInputDelegate(Private, std::weak_ptr<USBTransport> transport,
                                   std::shared_ptr<USBInputStream> stream)
    : transport(std::move(transport)),
      stream(std::move(stream)),
      clock_(platform::Executor::current().clock()),
      main_(platform::DispatchQueue::main()) {
    // The parameters of the same names have been moved from by now, so the members are reached
    // through `this`; a plain `stream` would be the emptied parameter.
    QC_PRECONDITION(this->stream != nullptr, "the USB input delegate needs its dial's input session");
    const std::shared_ptr<USBInputStream>& session = this->stream;
    std::weak_ptr<USBInputStream> weakSession = session;
    // Too many contact changes waiting for the session: the connection ends as at the session's own
    // overflow.
    auto overflow = [owner = this->transport, weakSession, main = main_] {
        main->async([owner, weakSession] {
            auto transport = owner.lock();
            auto overflowed = weakSession.lock();
            // Both are held weakly, so a report that reaches the main queue after either is gone
            // does nothing.
            if (transport && overflowed) transport->sessionOverflowed(*overflowed);
        });
    };
    handoff_ = InputHandoff::make({.queue = session->queue(),
                                   .receive =
                                       [session](const InputHandoff::Sample& s) {
                                           session->receive({s.event, s.time, s.ip, s.arrivalUS});
                                       },
                                   .beginValidation = [session] { session->beginValidation(); },
                                   .close = [session] { session->close(); }},
                                  std::move(overflow));
}

bool USBInputDelegate::channelShouldAcceptFrame(USBChannel&, std::uint32_t type, std::uint32_t,
                                                std::uint32_t payloadSize) {
    return USBTransport::acceptsFrame(type, payloadSize);
}

void USBInputDelegate::channelDidReceiveFrame(USBChannel&, std::uint32_t type, std::uint32_t,
                                              std::optional<ByteView> payload) {
    // Read before any other work, so every event of the frame gets one instant and decoding time
    // does not count into it.
    const std::uint64_t nanoseconds = clock_.uptimeNanoseconds();
    if (type == rawValue(FrameType::events)) {
        receiveEvents(payload, nanoseconds);
        return;  // events never reach the main thread
    }
    // Called here rather than from the main queue, so that events which follow the Hello on the
    // channel's queue come after the start of validation.
    if (type == rawValue(FrameType::hello)) handoff_->beginValidation();
    // The delegate, unique to its dial and kept alive by the block, names the channel on the main
    // queue: the transport's channel is this frame's channel exactly when its delegate is this one.
    main_->async([self = shared_from_this(), type, payload = copyPayload(payload)] {
        auto owner = self->transport.lock();
        if (!owner || !owner->channel || owner->channel->delegate().get() != self.get()) return;
        // A strong reference of its own keeps the channel alive through the call even if the
        // transport lets go of it meanwhile.
        auto ch = owner->channel;
        owner->handleFrame(*ch, type, payload);
    });
}

void USBInputDelegate::receiveEvents(const std::optional<ByteView>& payload, std::uint64_t nanoseconds) const {
    if (!payload) return;
    const double time = static_cast<double>(nanoseconds) / 1e9;
    // An uptime of 2,500,000,999 ns gives 2,500,000 microseconds; the division drops the
    // remainder, while `time` keeps it as a fraction of a second.
    const std::uint64_t arrivalUS = nanoseconds / 1'000;
    // A payload that is not whole records is refused before any record is decoded.
    USBTransport::forEachEvent(*payload, [&](const PencilEvent& event) {
        handoff_->push({event, time, std::nullopt, arrivalUS});
    });
}

void USBInputDelegate::channelDidEnd(USBChannel&, const std::optional<USBMuxError>& error) {
    // Closed from the channel's queue without waiting for the main queue, so the session is told
    // even when the transport is gone or has moved on to another channel.
    handoff_->close();
    main_->async([self = shared_from_this(), error] {
        auto owner = self->transport.lock();
        if (!owner || !owner->channel || owner->channel->delegate().get() != self.get()) return;
        auto ch = owner->channel;
        owner->channelEnded(*ch, error);
    });
}

}  // namespace quillcast
