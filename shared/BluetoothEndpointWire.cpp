// Bluetooth frame:
//   offset 0  4  "QCL1", on the lab endpoint only
//          +0 1  frame type
//          +1 -  payload, to the end
#include "shared/BluetoothEndpointWire.hpp"

#include "shared/ByteCoding.hpp"

namespace quillcast::BluetoothEndpointWire {

Bytes encode(FrameType type, ByteView payload, BluetoothEndpoint endpoint) {
    Bytes out;
    out.reserve(labMark.size() + 1 + payload.size());
    ByteWriter w(out);
    if (endpoint == BluetoothEndpoint::lab) w.writeBytes(labMark);
    w.writeU8(rawValue(type));
    w.writeBytes(payload);
    return out;
}

std::optional<Frame> decode(ByteView bytes, BluetoothEndpoint endpoint) {
    ByteReader r(bytes);
    if (endpoint == BluetoothEndpoint::lab && !r.readExpected(labMark)) return std::nullopt;
    auto raw = r.readU8();
    if (!raw) return std::nullopt;
    auto type = frameTypeFromRaw(*raw);
    if (!type || *type == FrameType::close || *type == FrameType::usbTrust) return std::nullopt;
    ByteView payload = r.rest();
    return Frame{*type, Bytes(payload.begin(), payload.end())};
}

}  // namespace quillcast::BluetoothEndpointWire
