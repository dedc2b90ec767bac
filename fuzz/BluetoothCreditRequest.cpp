// Credit request parser on arbitrary bytes: never crashes or reads past the input, and accepts exactly
// the two 9-byte messages.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "shared/BluetoothV3CreditRequest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace quillcast;
    ByteView bytes(data, size);
    auto window = BluetoothV3CreditRequest::parse(bytes);
    if (!window) return 0;
    const auto& expected =
        *window == 8 ? BluetoothV3CreditRequest::eightCredits : BluetoothV3CreditRequest::tenCredits;
    if ((*window != 8 && *window != 10) || !std::ranges::equal(bytes, expected)) std::abort();
    return 0;
}
