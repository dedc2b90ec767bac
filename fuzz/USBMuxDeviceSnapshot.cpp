// The device-list reply reader on arbitrary daemon bytes: the first 16 bytes as the reply header, the
// rest as its payload (cut to the announced length when the header is accepted, else read as it is).
// Never crashes; an accepted header announces 1 to 1 MiB - 16 bytes; every device of a list has a
// wired connection.
#include "Quillcast_Mac/Transports/USB/USBMuxDeviceSnapshot.hpp"

#include <cstdint>
#include <cstdlib>

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    ByteView bytes(data, size);
    ByteView payload = bytes;
    if (size >= USBMuxDeviceSnapshot::headerSize) {
        auto length = USBMuxDeviceSnapshot::parseHeader(bytes.first(USBMuxDeviceSnapshot::headerSize));
        payload = bytes.subspan(USBMuxDeviceSnapshot::headerSize);
        if (length) {
            if (*length == 0 || *length > USBMuxDeviceSnapshot::maximumReplyLength - 16) std::abort();
            if (payload.size() > *length) payload = payload.first(*length);
        }
    }
    if (auto list = USBMuxDeviceSnapshot::parseDeviceList(payload))
        for (const auto& device : *list)
            if (!USBMuxDeviceSnapshot::isWiredDevice(device.properties)) std::abort();
    return 0;
}
