// Byte buffers: `Bytes` owns, `ByteView` borrows (possibly a slice of a larger buffer).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillcast {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline ByteView viewOf(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
inline std::string stringOf(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// Lower-case hexadecimal, for tests and non-secret identifiers only.
std::string hexString(ByteView bytes);
// Parses hexadecimal (either case, even length, no separators); nothing on bad input.
bool parseHex(std::string_view text, Bytes& out);

}  // namespace quillcast
