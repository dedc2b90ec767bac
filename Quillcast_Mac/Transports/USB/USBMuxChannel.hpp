// The USB channel package's channel: frames over a usbmux tunnel to a port on the iPad. It dials the
// port through the hub (or runs over a stream it is given), reads frames with USBChannelFrameReader
// (asking the delegate whether to accept each one before its payload is read), delivers them, sends
// frames, and reports its end once. Everything of USBChannel holds; reads run on the channel's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBChannel.hpp"
#include "Quillcast_Mac/Transports/USB/USBChannelFrame.hpp"
#include "platform/Network/UnixStreamConnection.hpp"

namespace quillcast {

class USBMuxClient;
class USBMuxHub;

class USBMuxChannel final : public USBChannel, public std::enable_shared_from_this<USBMuxChannel> {
  public:
    static std::shared_ptr<USBMuxChannel> make(std::shared_ptr<platform::DispatchQueue> queue,
                                               std::weak_ptr<USBChannelDelegate> delegate);
    // Closes the channel; its end call is not made once it is released.
    ~USBMuxChannel() override;

    // Dials `port` of device `deviceID` over the hub; the completion runs on `completionQueue` (the main
    // queue by default) before the first frame is read. A channel closed meanwhile completes with
    // ECANCELED. REQUIRES: a fresh channel (never connected or opened).
    void connect(const USBMuxHub& hub, std::int64_t deviceID, std::uint16_t port,
                 ConnectCompletion completion,
                 std::shared_ptr<platform::DispatchQueue> completionQueue = nullptr);
    // Runs the channel over an open stream (what a successful dial does with its tunnel); the stream is
    // started on the channel's queue if it was not started. REQUIRES: a fresh or connecting channel.
    void open(std::shared_ptr<platform::UnixStreamConnection> stream);

    // A payload over 4 GiB - 1 completes with EMSGSIZE.
    void send(std::uint32_t type, std::uint32_t tag, ByteView payload, SendCompletion completion) override;
    void close() override;
    State state() const override;

  private:
    USBMuxChannel(std::shared_ptr<platform::DispatchQueue> queue, std::weak_ptr<USBChannelDelegate> delegate)
        : USBChannel(std::move(queue), std::move(delegate)) {}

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
    std::shared_ptr<platform::UnixStreamConnection> currentStream() const;
    void end(std::uint64_t generation, const std::optional<USBMuxError>& error);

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
