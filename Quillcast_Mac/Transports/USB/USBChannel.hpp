// A framed channel to a port on the iPad, as the USB transport drives it: sends frames, closes, and
// reports to its delegate (asking whether to accept each frame before its payload is read, delivering
// accepted frames, and reporting its end once). Bound to one serial queue, chosen at creation: the
// accept question, deliveries, the end call and send completions run there, in stream order. send,
// close and state may be called from any thread. The USB channel package's is USBMuxChannel (a usbmux
// tunnel); how a channel is made and dialled is USBChannelFactory's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Quillcast_Mac/Transports/USB/USBChannelFrame.hpp"
#include "Quillcast_Mac/Transports/USB/USBMuxError.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Network/NWError.hpp"

namespace quillcast {

class USBChannel;

// Held weakly by the channel; called on the channel's queue.
class USBChannelDelegate {
  public:
    virtual ~USBChannelDelegate() = default;
    // Asked after each header, before any payload byte is read. A refused frame is skipped unread.
    virtual bool channelShouldAcceptFrame(USBChannel&, std::uint32_t type, std::uint32_t tag,
                                          std::uint32_t payloadSize) {
        (void)type, (void)tag, (void)payloadSize;
        return true;
    }
    // Once per accepted frame; the payload is none when its size is 0. The payload is lent: its bytes
    // sit in the channel's read buffer, which the next frame reuses, so a delegate that keeps them past
    // the call keeps a copy (copyPayload).
    virtual void channelDidReceiveFrame(USBChannel&, std::uint32_t type, std::uint32_t tag,
                                        std::optional<ByteView> payload) = 0;
    // Once, after the stream closed for any reason: none for the end of the stream or close(); a
    // protocol error (bad version, truncated header or payload) or the stream's error otherwise.
    virtual void channelDidEnd(USBChannel&, const std::optional<USBMuxError>& error) = 0;
};

class USBChannel {
  public:
    enum class State { closed, connecting, connected };
    using ConnectCompletion = std::function<void(const std::optional<USBMuxError>& error)>;
    using SendCompletion = std::function<void(const std::optional<platform::NWError>& error)>;

    virtual ~USBChannel() = default;
    USBChannel(const USBChannel&) = delete;
    USBChannel& operator=(const USBChannel&) = delete;

    // Writes one frame (header and payload in one write); the completion runs on the channel's queue.
    // While connecting it waits for the tunnel; on a closed channel it completes with EPERM.
    virtual void send(std::uint32_t type, std::uint32_t tag, ByteView payload, SendCompletion completion) = 0;
    // Stops the stream at once; reads in progress are abandoned, a dial under way is cancelled. The end
    // call follows if the channel was reading. Idempotent.
    virtual void close() = 0;
    virtual State state() const = 0;

    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    std::shared_ptr<USBChannelDelegate> delegate() const { return delegate_.lock(); }

  protected:
    USBChannel(std::shared_ptr<platform::DispatchQueue> queue, std::weak_ptr<USBChannelDelegate> delegate)
        : queue_(std::move(queue)), delegate_(std::move(delegate)) {}

  private:
    const std::shared_ptr<platform::DispatchQueue> queue_;
    const std::weak_ptr<USBChannelDelegate> delegate_;
};

}  // namespace quillcast
