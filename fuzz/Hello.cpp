// Hello reader on arbitrary bytes: never crashes or reads past the input, and a decoded Hello
// re-encodes to the input's first 16 bytes with the reserved bytes (7, 14, 15) zeroed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shared/Hello.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    auto hello = quillcast::Hello::decode(quillcast::ByteView(data, size));
    if (!hello) return 0;
    auto expected = quillcast::Hello::Encoded{};
    std::memcpy(expected.data(), data, expected.size());
    expected[7] = expected[14] = expected[15] = 0;
    if (hello->encode() != expected) std::abort();
    return 0;
}
