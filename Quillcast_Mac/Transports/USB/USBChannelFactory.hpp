// Where the USB transport gets its channels: it makes a channel bound to a queue with a delegate, then
// dials a port of a device on it. The live factory makes USBMuxChannels dialled over the usbmux hub;
// tests give fakes that answer, fail or stay silent on command. Called on the main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "Quillcast_Mac/Transports/USB/USBChannel.hpp"

namespace quillcast {

class USBMuxHub;

class USBChannelFactory {
  public:
    virtual ~USBChannelFactory() = default;

    // A fresh channel bound to `queue`, holding `delegate` weakly.
    virtual std::shared_ptr<USBChannel> makeChannel(std::shared_ptr<platform::DispatchQueue> queue,
                                                    std::weak_ptr<USBChannelDelegate> delegate) = 0;
    // Dials `port` of device `deviceID` on `channel`, which this factory made and which was never dialled.
    // The completion runs once, on the main queue, never inside this call: with no error once the
    // channel is connected (before its first frame), with the error when the dial failed or the channel
    // was closed meanwhile.
    virtual void connect(USBChannel& channel, std::int64_t deviceID, std::uint16_t port,
                         USBChannel::ConnectCompletion completion) = 0;

    // USBMuxChannels dialled over `hub`; the process's shared hub when none is given.
    static std::shared_ptr<USBChannelFactory> live(std::shared_ptr<USBMuxHub> hub = nullptr);
};

}  // namespace quillcast
