// Hex literals for the tests' expected bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Foundation/Bytes.hpp"

namespace quillcast::testing {

// The bytes of a hex literal; spaces, newlines and colons are ignored so vectors can be copied in the
// grouping their sources use. A malformed literal fails the test.
inline Bytes hex(std::string_view text) {
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != ':') compact += c;
    Bytes out;
    EXPECT_TRUE(parseHex(compact, out)) << "bad hex literal";
    return out;
}

}  // namespace quillcast::testing
