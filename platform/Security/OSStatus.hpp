// Status codes of the security layer, numbered as the system's Security framework numbers them, so
// that stored diagnostics and callers' checks read the same on every platform.
#pragma once

#include <cstdint>

namespace quillcast::platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;             // the backing store could not be read or written
inline constexpr OSStatus errSecParam = -50;          // an argument the store cannot represent
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDecode = -26275;      // the backing store holds something unreadable

}  // namespace quillcast::platform
