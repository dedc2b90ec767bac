#include <gtest/gtest.h>

#include <array>

#include "platform/Security/SecRandom.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

TEST(SecRandom, LiveSourceFillsBuffers) {
    auto random = SecRandom::live();
    std::array<std::uint8_t, 32> a{}, b{};
    EXPECT_EQ(random->copyBytes(a), errSecSuccess);
    EXPECT_EQ(random->copyBytes(b), errSecSuccess);
    EXPECT_NE(a, b);  // equal by chance with probability 2^-256
    EXPECT_EQ(random->copyBytes({}), errSecSuccess);
    Bytes large(100000);
    EXPECT_EQ(random->copyBytes(large), errSecSuccess);
}

TEST(SeededSecRandom, SameSeedSameBytes) {
    SeededSecRandom a(42), b(42), c(43);
    Bytes x(37), y(37), z(37);
    a.copyBytes(x);
    b.copyBytes(y);
    c.copyBytes(z);
    EXPECT_EQ(x, y);
    EXPECT_NE(x, z);
}

TEST(SeededSecRandom, FollowsTheStandardEngine) {
    // The standard fixes the 10000th output of mt19937_64 with its default seed 5489 at
    // 9981545732273789042; each output gives eight bytes, least significant first.
    SeededSecRandom random(5489);
    Bytes bytes(10000 * 8);
    ASSERT_EQ(random.copyBytes(bytes), errSecSuccess);
    std::uint64_t last = 0;
    for (int i = 7; i >= 0; --i) last = last << 8 | bytes[bytes.size() - 8 + static_cast<size_t>(i)];
    EXPECT_EQ(last, 9981545732273789042ull);
}

TEST(FailingSecRandom, FailsWithItsStatusAndZeroesTheBuffer) {
    FailingSecRandom random(-25293);
    Bytes buffer(16, 0xAB);
    EXPECT_EQ(random.copyBytes(buffer), -25293);
    EXPECT_EQ(buffer, Bytes(16, 0));
    EXPECT_EQ(random.copyBytes({}), -25293);
    EXPECT_EQ(random.callCount(), 2u);
}

}  // namespace
