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

// A decoded frame whose payload is a view into the bytes decoded.
struct FrameView {
    FrameType type;
    ByteView payload;
};

// The frame bytes; never fails and checks nothing.
Bytes encode(FrameType type, ByteView payload, BluetoothEndpoint endpoint);
// The bytes in front of the payload on `endpoint`: the lab mark there, then the type byte.
std::size_t headSize(BluetoothEndpoint endpoint);
// Those bytes alone, with room kept for `payloadSize` more, so a payload appended in place (a frame
// sealed straight into it) costs no second buffer.
Bytes encodeHead(FrameType type, BluetoothEndpoint endpoint, std::size_t payloadSize);

// The frame type and a copy of its payload. Nothing when the lab mark is missing on the lab endpoint,
// when no type byte follows, when the type byte is no frame type, and for close and usbTrust, which
// never travel over Bluetooth. On production a lab mark is read as a type byte and so refused.
std::optional<Frame> decode(ByteView bytes, BluetoothEndpoint endpoint);
// The same checks, the payload left in `bytes`: valid while they are.
std::optional<FrameView> decodeView(ByteView bytes, BluetoothEndpoint endpoint);

}  // namespace quillcast::BluetoothEndpointWire
