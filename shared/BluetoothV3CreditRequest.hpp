// The two 9-byte messages by which the Mac sets the flow-control credit window on a Bluetooth link
// that speaks Hello version 3: "QCCredit" and a code byte (0x01 for 8 credits, 0x0A for 10; the code
// is not the count). Which one is sent follows HelloFlags::flag8 of the iPad's Hello. Pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Foundation/Bytes.hpp"

namespace quillcast::BluetoothV3CreditRequest {

inline constexpr std::size_t size = 9;
using Message = std::array<std::uint8_t, size>;

inline constexpr Message eightCredits{'Q', 'C', 'C', 'r', 'e', 'd', 'i', 't', 0x01};
inline constexpr Message tenCredits{'Q', 'C', 'C', 'r', 'e', 'd', 'i', 't', 0x0A};

// 8 or 10 when `bytes` is exactly one of the two messages; nothing for anything else (a prefix, a
// longer buffer, another code).
std::optional<int> parse(ByteView bytes);

}  // namespace quillcast::BluetoothV3CreditRequest
