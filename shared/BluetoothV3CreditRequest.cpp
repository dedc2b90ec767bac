// Credit request, exactly 9 bytes:
//   offset 0  8  "QCCredit"
//          8  1  code: 0x01 = a window of 8 credits, 0x0A = 10 credits
#include "shared/BluetoothV3CreditRequest.hpp"

#include <algorithm>

namespace quillcast::BluetoothV3CreditRequest {

std::optional<int> parse(ByteView bytes) {
    if (std::ranges::equal(bytes, eightCredits)) return 8;
    if (std::ranges::equal(bytes, tenCredits)) return 10;
    return std::nullopt;
}

}  // namespace quillcast::BluetoothV3CreditRequest
