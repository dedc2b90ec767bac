// The channel's delegate on the USB transport's input road: one per dial, made when the transport has
// an input pipeline. On ioQueue it answers the accept question by the transport's frame filter, turns
// each events frame into samples for the dial's input session without touching the main thread (the
// arrival instant read once per frame; a session that falls behind finds only the newest move of each
// kind waiting, and every contact change), starts the session's validation on a Hello, and hands every
// other frame, in order, to the transport's frame dispatch on the main queue. The transport is held
// weakly: once it is gone the delegate only closes its session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Quillcast_Mac/Input/InputHandoff.hpp"
#include "Quillcast_Mac/Transports/USB/USBChannel.hpp"
#include "Quillcast_Mac/Transports/USB/USBInputStream.hpp"
#include "platform/Dispatch/DispatchClock.hpp"

namespace quillcast {

class USBTransport;

class USBInputDelegate final : public USBChannelDelegate,
                               public std::enable_shared_from_this<USBInputDelegate> {
  public:
    // Both are required; the uptime is read from the calling thread's executor clock.
    static std::shared_ptr<USBInputDelegate> make(std::weak_ptr<USBTransport> transport,
                                                  std::shared_ptr<USBInputStream> stream);

    const std::weak_ptr<USBTransport> transport;
    const std::shared_ptr<USBInputStream> stream;

    // --- USBChannelDelegate, on the channel's queue (ioQueue)
    bool channelShouldAcceptFrame(USBChannel& ch, std::uint32_t type, std::uint32_t tag,
                                  std::uint32_t payloadSize) override;
    void channelDidReceiveFrame(USBChannel& ch, std::uint32_t type, std::uint32_t tag,
                                std::optional<ByteView> payload) override;
    // Closes the session, then on the main queue ends the transport's channel if it is still this
    // delegate's.
    void channelDidEnd(USBChannel& ch, const std::optional<USBMuxError>& error) override;

  private:
    struct Private {};

  public:
    USBInputDelegate(Private, std::weak_ptr<USBTransport> transport, std::shared_ptr<USBInputStream> stream);

  private:
    // Every record of an events payload that decodes goes through the hand-off to the session's queue,
    // in order, with the frame's arrival instant `nanoseconds`; a payload that is empty or no whole
    // number of records is dropped whole.
    void receiveEvents(const std::optional<ByteView>& payload, std::uint64_t nanoseconds) const;

    platform::DispatchClock& clock_;
    std::shared_ptr<platform::DispatchQueue> main_;
    std::shared_ptr<InputHandoff> handoff_;  // to the session's queue
};

}  // namespace quillcast
