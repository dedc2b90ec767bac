/*
 * Checks that a wipe stays within its range and that empty ranges are accepted.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/Crypto/SecureBytes.hpp"

using namespace quillcast::platform;

namespace {

TEST(SecureWipe, ZeroesExactlyTheGivenBytes) {
    std::array<std::uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    // Offset 2 and count 4 cover indexes 2 to 5.
    secureWipe(std::span(bytes).subspan(2, 4));
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{1, 2, 0, 0, 0, 0, 7, 8}));
    secureWipe(std::span(bytes).first(0));  // nothing to wipe
    secureWipe(nullptr, 0);
    EXPECT_EQ(bytes[0], 1);
}

}  // namespace
