// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4), as byte fields travel in
// JSON. Decoding is strict: it refuses whitespace, any byte outside the alphabet, a length that is not a
// multiple of 4, padding anywhere but the end, and non-zero bits after the last full byte, so every
// accepted text is the one `encode` writes for its bytes. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform::Base64 {

std::string encode(ByteView bytes);
// The decoded bytes, or nothing for a text that is not canonical padded base64. "" decodes to no bytes.
std::optional<Bytes> decode(std::string_view text);

}  // namespace quillcast::platform::Base64
