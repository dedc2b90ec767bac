// Bluetooth frame:
//   offset 0  4  "QCL1", on the lab endpoint only
//          +0 1  frame type
//          +1 -  payload, to the end
#include "shared/BluetoothEndpointWire.hpp"

#include "shared/ByteCoding.hpp"

namespace quillcast::BluetoothEndpointWire {

std::size_t headSize(BluetoothEndpoint endpoint) {
    // The last 1 is the type byte, which gives 5 on lab and 1 on production.
    return (endpoint == BluetoothEndpoint::lab ? labMark.size() : 0) + 1;
}

Bytes encodeHead(FrameType type, BluetoothEndpoint endpoint, std::size_t payloadSize) {
    Bytes out;
    // Changes capacity only: the returned buffer's size is just the head, ready for appending.
    out.reserve(headSize(endpoint) + payloadSize);
    ByteWriter w(out);
    if (endpoint == BluetoothEndpoint::lab) w.writeBytes(labMark);
    w.writeU8(rawValue(type));
    return out;
}

Bytes encode(FrameType type, ByteView payload, BluetoothEndpoint endpoint) {
    Bytes out = encodeHead(type, endpoint, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<Frame> decode(ByteView bytes, BluetoothEndpoint endpoint) {
    const auto view = decodeView(bytes, endpoint);
    if (!view) return std::nullopt;
    // The view borrows from the input, so the payload is copied into a frame that can outlive it.
    return Frame{view->type, Bytes(view->payload.begin(), view->payload.end())};
}

std::optional<FrameView> decodeView(ByteView bytes, BluetoothEndpoint endpoint) {
    ByteReader r(bytes);
    // A match also consumes the mark, leaving the type byte next.
    if (endpoint == BluetoothEndpoint::lab && !r.readExpected(labMark)) return std::nullopt;
    auto raw = r.readU8();
    // Reached by empty production input and by a lab frame that ends after its mark.
    if (!raw) return std::nullopt;
    auto type = frameTypeFromRaw(*raw);
    // The null test must stay first because the other two dereference the type.
    if (!type || *type == FrameType::close || *type == FrameType::usbTrust) return std::nullopt;
    // A lone type byte is a valid frame with an empty payload.
    return FrameView{*type, r.rest()};
}

}  // namespace quillcast::BluetoothEndpointWire
