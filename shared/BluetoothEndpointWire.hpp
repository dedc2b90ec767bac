// The layout of a frame on a Bluetooth characteristic: on the lab endpoint the 4-byte mark "QCL1",
// then the frame type byte, then the payload (possibly empty). Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/Foundation/Bytes.hpp"
#include "shared/BluetoothEndpoint.hpp"
#include "shared/FrameType.hpp"

namespace quillcast::BluetoothEndpointWire {

inline constexpr std::array<std::uint8_t, 4> labMark{'Q', 'C', 'L', '1'};

struct Frame {
    FrameType type;
    Bytes payload;
    friend bool operator==(const Frame&, const Frame&) = default;
};

// The frame bytes; never fails and checks nothing.
Bytes encode(FrameType type, ByteView payload, BluetoothEndpoint endpoint);

// The frame type and a copy of its payload. Nothing when the lab mark is missing on the lab endpoint,
// when no type byte follows, when the type byte is no frame type, and for close and usbTrust, which
// never travel over Bluetooth. On production a lab mark is read as a type byte and so refused.
std::optional<Frame> decode(ByteView bytes, BluetoothEndpoint endpoint);

}  // namespace quillcast::BluetoothEndpointWire
