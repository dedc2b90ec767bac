// Device info JSON from the iPad, on arbitrary bytes: decoding either gives a record or throws the JSON
// layer's decoding error (nothing else, no crash), and a decoded record survives encoding and
// decoding again unchanged.
#include "shared/DeviceInfo.hpp"

#include <cstdint>
#include <cstdlib>

#include "platform/Foundation/JSONCoding.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    auto info = platform::decodeJSONIfValid<DeviceInfo>(ByteView(data, size));
    if (!info) return 0;
    if (platform::decodeJSON<DeviceInfo>(platform::encodeJSON(*info)) != *info) std::abort();
    return 0;
}
