/*
 * Implements the channel factory over usbmux: makeChannel returns an undialled USBMuxChannel, and
 * connect casts the same object back to that class to dial it through a hub. The cast is
 * unchecked, so a channel of another class must not be passed in.
 */
#include "Quillcast_Mac/Transports/USB/USBChannelFactory.hpp"

#include "Quillcast_Mac/Transports/USB/USBMuxChannel.hpp"
#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"

namespace quillcast {

namespace {

class LiveUSBChannelFactory final : public USBChannelFactory {
  public:
    explicit LiveUSBChannelFactory(std::shared_ptr<USBMuxHub> hub) : hub_(std::move(hub)) {}

    std::shared_ptr<USBChannel> makeChannel(std::shared_ptr<platform::DispatchQueue> queue,
                                            std::weak_ptr<USBChannelDelegate> delegate) override {
        return USBMuxChannel::make(std::move(queue), std::move(delegate));
    }

    void connect(USBChannel& channel, std::int64_t deviceID, std::uint16_t port,
                 USBChannel::ConnectCompletion completion) override {
        // Only this factory's channels come back here.
        auto& muxChannel = static_cast<USBMuxChannel&>(channel);
        // The shared hub is looked up only when none was given, at each dial. Main is the queue
        // for the completion; frames stay on the channel's own queue.
        muxChannel.connect(hub_ ? *hub_ : *USBMuxHub::shared(), deviceID, port, std::move(completion),
                           platform::DispatchQueue::main());
    }

  private:
    std::shared_ptr<USBMuxHub> hub_;
};

}  // namespace

std::shared_ptr<USBChannelFactory> USBChannelFactory::live(std::shared_ptr<USBMuxHub> hub) {
    return std::make_shared<LiveUSBChannelFactory>(std::move(hub));
}

}  // namespace quillcast
