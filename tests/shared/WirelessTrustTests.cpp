/*
 * Pins down two properties of WirelessTrust: equality looks at both the secret and the optional
 * signing key, and streaming a value shows the key but not the secret.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "shared/WirelessTrust.hpp"

using namespace quillcast;
using platform::SecureBytes;

namespace {

WirelessTrust trust(std::uint8_t secret, std::optional<std::uint8_t> key) {
    WirelessTrust out{.secret = SecureBytes(Bytes(32, secret)), .signingKey = std::nullopt};
    if (key) {
        out.signingKey.emplace();
        out.signingKey->fill(*key);
    }
    return out;
}

TEST(WirelessTrust, EqualWhenBothFieldsAre) {
    EXPECT_TRUE(trust(1, 2) == trust(1, 2));
    EXPECT_TRUE(trust(1, std::nullopt) == trust(1, std::nullopt));
    EXPECT_FALSE(trust(1, 2) == trust(3, 2));
    EXPECT_FALSE(trust(1, 2) == trust(1, 4));
    EXPECT_FALSE(trust(1, 2) == trust(1, std::nullopt));
    // The secrets hold the same byte but differ in length, 32 against 31.
    EXPECT_FALSE(trust(1, std::nullopt) ==
                 (WirelessTrust{.secret = SecureBytes(Bytes(31, 1)), .signingKey = {}}));
}

TEST(WirelessTrust, PrintsNoSecretBytes) {
    std::ostringstream out;
    // The fills differ, so a hex run in the output tells which field it came from.
    out << trust(0x5a, 0x0b);
    EXPECT_EQ(out.str().find("5a5a"), std::string::npos) << "the secret was printed";
    EXPECT_NE(out.str().find("0b0b"), std::string::npos) << "the public key is useful in a failure message";
}

}  // namespace
