// Helpers for the cryptography tests: hex literals for published vectors, and the kind of error a
// call throws.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Crypto/CryptoError.hpp"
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

// The kind of CryptoError that `f` throws; a test failure when it throws none.
template <class F>
platform::CryptoError::Kind cryptoErrorOf(F&& f) {
    try {
        f();
    } catch (const platform::CryptoError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no CryptoError thrown";
    return platform::CryptoError::Kind::underlyingFailure;
}

}  // namespace quillcast::testing
