/*
 * Checks the text form of UUIDs, strict parsing back from it, and random generation from a
 * replaceable byte source. Fixed sources make the generated bits predictable, so the version and
 * variant bits can be read directly from the expected text.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/Foundation/UUID.hpp"
#include "platform/Security/SecRandom.hpp"

using namespace quillcast::platform;

namespace {

// Gives each of the 16 positions its own value, so a misplaced byte would show in the text.
UUID::ByteArray sequence() {
    UUID::ByteArray bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(UUID, CanonicalUpperCaseText) {
    EXPECT_EQ(UUID(sequence()).uuidString(), "00010203-0405-0607-0809-0A0B0C0D0E0F");
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, ParsesEitherCaseAndNothingElse) {
    EXPECT_EQ(UUID::parse("00010203-0405-0607-0809-0a0b0c0d0e0f"), UUID(sequence()));
    EXPECT_EQ(UUID::parse("00010203-0405-0607-0809-0A0b0C0d0E0f"), UUID(sequence()));
    const char* bad[] = {
        "00010203-0405-0607-0809-0A0B0C0D0E0",     // short
        "00010203-0405-0607-0809-0A0B0C0D0E0F0",   // long
        "{00010203-0405-0607-0809-0A0B0C0D0E0F}",  // braces
        "000102030405060708090A0B0C0D0E0F",        // no hyphens
        "0001020-30405-0607-0809-0A0B0C0D0E0F",    // hyphen out of place
        "00010203-0405-0607-0809-0A0B0C0D0E0G",   " 0010203-0405-0607-0809-0A0B0C0D0E0F",
        "00010203-0405-0607-0809+0A0B0C0D0E0F",   "",
    };
    for (const char* text : bad) EXPECT_EQ(UUID::parse(text), std::nullopt) << text;
}

// Hands out one byte value and counts what it was asked for.
class ConstantSecRandom final : public SecRandom {
  public:
    explicit ConstantSecRandom(std::uint8_t value) : value_(value) {}
    OSStatus copyBytes(std::span<std::uint8_t> out) override {
        requested += out.size();
        std::fill(out.begin(), out.end(), value_);
        return errSecSuccess;
    }
    // Adds up over all calls, letting a test see how many bytes were drawn.
    std::size_t requested = 0;

  private:
    std::uint8_t value_;
};

TEST(UUID, RandomIsVersion4FromTheInjectedSource) {
    ConstantSecRandom ones(0xFF);
    ConstantSecRandom zeros(0x00);
    // Byte 6 keeps its low four bits under a version of 4, so FF becomes 4F and 00 becomes 40.
    // Byte 8 has its top two bits set to binary 10, giving BF and 80.
    EXPECT_EQ(UUID::random(ones).uuidString(), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
    EXPECT_EQ(UUID::random(zeros).uuidString(), "00000000-0000-4000-8000-000000000000");
    // 16 bytes for each of the two UUIDs, with no extra draws.
    EXPECT_EQ(ones.requested + zeros.requested, 32u);
    SeededSecRandom first(7);
    SeededSecRandom second(7);
    EXPECT_EQ(UUID::random(first), UUID::random(second));

    std::unordered_set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        UUID uuid = UUID::random();
        // The same fixed bits, checked on the default source: the high four bits of byte 6 are 4
        // and the top two of byte 8 are 2.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUIDDeathTest, AFailingSourceIsNeverUsed) {
    // A source error must end the process with a message matching "random source", so no caller
    // ever receives a UUID built from unfilled bytes.
    FailingSecRandom failing(errSecIO);
    EXPECT_DEATH(UUID::random(failing), "random source");
}

}  // namespace
