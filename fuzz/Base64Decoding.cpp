// Base64 byte fields of trust records: strict decoding accepts exactly the texts the encoder writes.
#include <cstdlib>

#include "platform/Foundation/Base64.hpp"

using namespace quillcast;
using namespace quillcast::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = Base64::decode(text)) {
        if (Base64::encode(*bytes) != text) std::abort();
    }
    if (Base64::decode(Base64::encode(ByteView(data, size))) != Bytes(data, data + size)) std::abort();
    return 0;
}
