// A framed channel to a port on the iPad, over a usbmux tunnel: reads frames (asking the delegate
// whether to accept each one before its payload is read), delivers them, sends frames, and reports its
// end once. Bound to one serial queue, chosen at creation: reads, the accept question, deliveries, the
// end call and send completions run there, in stream order. send, close and state may be called from
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quillcast_Mac/Transports/USBChannelFrame.hpp"
#include "Quillcast_Mac/Transports/USBMuxError.hpp"
#include "platform/Network/UnixStreamConnection.hpp"

namespace quillcast {

class USBChannel;
class USBMuxClient;
class USBMuxHub;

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
    // Once per accepted frame; the payload is none when its size is 0.
    virtual void channelDidReceiveFrame(USBChannel&, std::uint32_t type, std::uint32_t tag,
                                        std::optional<Bytes> payload) = 0;
    // Once, after the stream closed for any reason: none for the end of the stream or close(); a
    // protocol error (bad version, truncated header or payload) or the stream's error otherwise.
    virtual void channelDidEnd(USBChannel&, const std::optional<USBMuxError>& error) = 0;
};

class USBChannel : public std::enable_shared_from_this<USBChannel> {
  public:
    enum class State { closed, connecting, connected };
    using ConnectCompletion = std::function<void(const std::optional<USBMuxError>& error)>;
    using SendCompletion = std::function<void(const std::optional<platform::NWError>& error)>;

    static std::shared_ptr<USBChannel> make(std::shared_ptr<platform::DispatchQueue> queue,
                                            std::weak_ptr<USBChannelDelegate> delegate);
    // Closes the channel; its end call is not made once it is released.
    ~USBChannel();

    // Dials `port` of device `deviceID` over the hub; the completion runs on `completionQueue` (the main
    // queue by default) before the first frame is read. A channel closed meanwhile completes with
    // ECANCELED. REQUIRES: a fresh channel (never connected or opened).
    void connect(const USBMuxHub& hub, std::int64_t deviceID, std::uint16_t port,
                 ConnectCompletion completion,
                 std::shared_ptr<platform::DispatchQueue> completionQueue = nullptr);
    // Runs the channel over an open stream (what a successful dial does with its tunnel); the stream is
    // started on the channel's queue if it was not started. REQUIRES: a fresh or connecting channel.
    void open(std::shared_ptr<platform::UnixStreamConnection> stream);

    // Writes one frame (header and payload in one write). While connecting it waits for the tunnel; on
    // a closed channel it completes at once with EPERM; a payload over 4 GiB - 1 with EMSGSIZE.
    void send(std::uint32_t type, std::uint32_t tag, ByteView payload, SendCompletion completion);
    // Stops the stream at once; reads in progress are abandoned. The end call follows if the channel
    // was reading. Idempotent.
    void close();

    State state() const;
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    std::shared_ptr<USBChannelDelegate> delegate() const { return delegate_.lock(); }

  private:
    USBChannel(std::shared_ptr<platform::DispatchQueue> queue, std::weak_ptr<USBChannelDelegate> delegate)
        : queue_(std::move(queue)), delegate_(std::move(delegate)) {}

    struct PendingSend {
        Bytes frame;
        SendCompletion completion;
    };

    void readNext(std::uint64_t generation);
    void received(std::uint64_t generation, Bytes content, bool isComplete,
                  const std::optional<platform::NWError>& error);
    // Acts on one reader step; false when the channel stopped reading.
    bool handle(std::uint64_t generation, USBChannelFrameReader::Step step);
    bool isCurrent(std::uint64_t generation) const;
    void end(std::uint64_t generation, const std::optional<USBMuxError>& error);

    const std::shared_ptr<platform::DispatchQueue> queue_;
    const std::weak_ptr<USBChannelDelegate> delegate_;

    mutable std::mutex mutex_;
    State state_ = State::closed;
    bool used_ = false;
    bool ended_ = false;
    std::uint64_t generation_ = 0;  // raised per stream and by close, so late reads of an old one do nothing
    std::shared_ptr<platform::UnixStreamConnection> stream_;
    std::shared_ptr<USBMuxClient> dial_;
    std::vector<PendingSend> pendingSends_;

    USBChannelFrameReader reader_;  // on the queue only
};

}  // namespace quillcast
