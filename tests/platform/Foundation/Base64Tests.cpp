#include <gtest/gtest.h>

#include "platform/Foundation/Base64.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64::encode(viewOf(plain)), encoded);
        EXPECT_EQ(Base64::decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    for (std::size_t n : {254u, 255u, 256u}) {
        Bytes prefix(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(Base64::decode(Base64::encode(prefix)), prefix);
    }
    EXPECT_EQ(Base64::encode(Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, DecodingIsStrict) {
    const char* bad[] = {
        "Zg=",       // length not a multiple of 4
        "Zg",        // padding required
        "Zm9v ",     " Zm9v", "Zm9v\n", "Zm\r\n9v",  // whitespace anywhere
        "Zh==",      // bits after the last byte must be zero ('h' leaves 0001)
        "Zm9=",      // likewise ('9' leaves 01)
        "=Zm9",      "Zg==Zg==",  "Zm9v====", "Z===", "====",  // padding out of place
        "Zm-v",      "Zm_v",      "Zm9\x80",                    // other alphabets and bytes
    };
    for (const char* text : bad) EXPECT_EQ(Base64::decode(text), std::nullopt) << testing::PrintToString(std::string(text));
    EXPECT_EQ(Base64::decode(std::string_view("Zm9v\0", 5)), std::nullopt);
}

}  // namespace
