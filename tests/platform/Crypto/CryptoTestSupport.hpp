// Helpers for the cryptography tests: hex literals for published vectors.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Foundation/Bytes.hpp"

namespace quillcast::testing {

// The bytes of a hex literal; spaces are ignored so vectors can be copied in the RFCs' grouping.
inline Bytes hex(std::string_view text) {
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != ':') compact += c;
    Bytes out;
    EXPECT_TRUE(parseHex(compact, out)) << "bad hex literal";
    return out;
}

// The bytes first..last inclusive (0x00..0x0c and the like, as the RFCs write them).
inline Bytes byteRange(int first, int last) {
    Bytes out;
    for (int b = first; b <= last; ++b) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

}  // namespace quillcast::testing
