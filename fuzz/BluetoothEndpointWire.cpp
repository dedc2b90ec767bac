// Bluetooth frame reader on arbitrary bytes, for both endpoints (the first input byte picks one):
// never crashes or reads past the input, refuses close and usbTrust, and a decoded frame re-encodes to
// exactly the input.
#include "shared/BluetoothEndpointWire.hpp"

#include <cstdint>
#include <cstdlib>

#include "platform/Foundation/JSONCoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace quillcast;
    if (size == 0) return 0;
    BluetoothEndpoint endpoint = (data[0] & 1) ? BluetoothEndpoint::lab : BluetoothEndpoint::production;
    ByteView bytes(data + 1, size - 1);
    auto frame = BluetoothEndpointWire::decode(bytes, endpoint);
    if (!frame) return 0;
    if (frame->type == FrameType::close || frame->type == FrameType::usbTrust) std::abort();
    Bytes again = BluetoothEndpointWire::encode(frame->type, frame->payload, endpoint);
    if (again != Bytes(bytes.begin(), bytes.end())) std::abort();
    return 0;
}
