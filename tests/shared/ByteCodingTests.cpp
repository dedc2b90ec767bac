/*
 * Checks ByteWriter, which writes numbers into a growing Bytes or a fixed buffer, and ByteReader,
 * which takes them back from a view through a cursor. Numbers are little-endian unless the method
 * says otherwise. The two sides treat a lack of room differently: the writer aborts the process,
 * while the reader returns nothing and leaves its cursor in place. Fields carry no tags, so reads
 * must follow the order and widths of the writes.
 */
#include "shared/ByteCoding.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace quillcast;

namespace {

TEST(ByteWriter, WritesLittleEndianFieldsByteForByte) {
    Bytes out;
    ByteWriter w(out);
    w.writeU8(0xAB);
    w.writeU16(0x0102);
    w.writeU32(0x03040506);
    w.writeU64(0x0708090A0B0C0D0Eull);
    w.writeF32(1.0f);     // 0x3F800000
    w.writeF64(-2.0);     // 0xC000000000000000
    w.writeU32BigEndian(0x11223344);
    w.writeBytes(viewOf("ok"));
    w.writeZeros(2);
    EXPECT_EQ(hexString(out),
              "ab"
              "0201"
              "06050403"
              "0e0d0c0b0a090807"
              "0000803f"
              "00000000000000c0"
              "11223344"
              "6f6b"
              "0000");
    // Starting from an empty buffer, the position equals the bytes written, zeros included.
    EXPECT_EQ(w.position(), out.size());
}

TEST(ByteWriter, FixedBufferWritesInPlace) {
    std::array<std::uint8_t, 6> buffer{};
    ByteWriter w(buffer);
    w.writeU16(0xBEEF);
    w.writeU32(0xFFFFFFFF);
    EXPECT_EQ(hexString(buffer), "efbeffffffff");
}

TEST(ByteWriterDeathTest, WritingPastAFixedBufferAborts) {
    std::array<std::uint8_t, 3> buffer{};
    // The statement runs in a child process, which is why the writer is built inside it. The first
    // writeU16 fills 2 of the 3 bytes, and the second would need a fourth byte and aborts.
    EXPECT_DEATH(
        {
            ByteWriter w(buffer);
            w.writeU16(1);
            w.writeU16(2);
        },
        "past the end");
}

// Values around every power of two survive writing and reading, at every width.
TEST(ByteReader, RoundTripsValuesAroundPowersOfTwo) {
    Bytes out;
    ByteWriter w(out);
    std::vector<std::uint64_t> values;
    // Each bit gives three neighbours, such as 255, 256 and 257 for bit 8, where a carry crosses
    // into the next byte. Even bit 63 does not overflow, as 2^63 + 1 fits in 64 bits.
    for (int bit = 0; bit < 64; ++bit)
        for (std::uint64_t v : {(1ull << bit) - 1, 1ull << bit, (1ull << bit) + 1}) values.push_back(v);
    for (auto v : values) {
        // The narrower writes keep the low bits, so 65537 is written here as 1. The reading loop
        // applies the same casts to its expected values.
        w.writeU16(static_cast<std::uint16_t>(v));
        w.writeU32(static_cast<std::uint32_t>(v));
        w.writeU64(v);
        w.writeU32BigEndian(static_cast<std::uint32_t>(v));
    }
    ByteReader r(out);
    for (auto v : values) {
        EXPECT_EQ(r.readU16(), static_cast<std::uint16_t>(v));
        EXPECT_EQ(r.readU32(), static_cast<std::uint32_t>(v));
        EXPECT_EQ(r.readU64(), v);
        EXPECT_EQ(r.readU32BigEndian(), static_cast<std::uint32_t>(v));
    }
    EXPECT_TRUE(r.atEnd());
}

TEST(ByteReader, FloatsKeepTheirBitPatterns) {
    Bytes out;
    ByteWriter w(out);
    w.writeF32(-0.0f);
    w.writeF32(std::numeric_limits<float>::infinity());
    // Written as an integer so that no floating-point conversion can alter the NaN's bits before
    // they reach the buffer.
    w.writeU32(0x7FA00001);  // a signalling NaN with a payload
    w.writeF64(0.1);
    ByteReader r(out);
    auto negativeZero = r.readF32();
    ASSERT_TRUE(negativeZero);
    // -0.0 compares equal to 0.0, so the sign has to be tested on its own.
    EXPECT_TRUE(std::signbit(*negativeZero));
    EXPECT_EQ(r.readF32(), std::numeric_limits<float>::infinity());
    // A NaN is unequal even to itself, so the bits are compared instead of the values.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*r.readF32()), 0x7FA00001u);
    EXPECT_EQ(r.readF64(), 0.1);
}

TEST(ByteReader, ReadsFromTheFirstByteOfASlice) {
    const Bytes whole = {0xFF, 0xFF, 0x34, 0x12, 0x78, 0x56, 0xFF};
    ByteReader r(ByteView(whole).subspan(2, 4));
    EXPECT_EQ(r.readU16(), 0x1234);
    EXPECT_EQ(r.remaining(), 2u);
    EXPECT_EQ(r.readU32(), std::nullopt);  // would run into the byte after the slice
    // This read works because the failed readU32 consumed nothing and left the two bytes 78 56.
    EXPECT_EQ(r.readU16(), 0x5678);
    EXPECT_TRUE(r.atEnd());
}

// Every read of every width fails on every truncated input and leaves the cursor where it was.
TEST(ByteReader, ShortReadsGiveNothingAndConsumeNothing) {
    const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
    for (size_t length = 0; length < 8; ++length) {
        ByteView view = ByteView(eight).first(length);
        SCOPED_TRACE(length);
        ByteReader r(view);
        EXPECT_EQ(r.readU64(), std::nullopt);
        EXPECT_EQ(r.readF64(), std::nullopt);
        // Narrower reads are tried just where they must fail. At length 5 a readU32 would succeed
        // and move the cursor, breaking the position check below.
        if (length < 4) {
            EXPECT_EQ(r.readU32(), std::nullopt);
            EXPECT_EQ(r.readF32(), std::nullopt);
            EXPECT_EQ(r.readU32BigEndian(), std::nullopt);
        }
        if (length < 2) {
            EXPECT_EQ(r.readU16(), std::nullopt);
        }
        if (length < 1) {
            EXPECT_EQ(r.readU8(), std::nullopt);
        }
        EXPECT_EQ(r.readBytes(length + 1), std::nullopt);
        EXPECT_FALSE(r.skip(length + 1));
        // The available bytes all match the expected ones, which are one longer, so a mismatch
        // cannot be the reason for the failure.
        EXPECT_FALSE(r.readExpected(ByteView(eight).first(length + 1)));
        EXPECT_EQ(r.position(), 0u);
        EXPECT_EQ(r.remaining(), length);
    }
}

TEST(ByteReader, ReadExpectedConsumesOnlyAMatch) {
    const Bytes bytes = {'Q', 'C', 'S', 'T', 9};
    ByteReader r(bytes);
    // The first three bytes match and the fourth does not, so a partial match must not move the
    // cursor either.
    EXPECT_FALSE(r.readExpected(viewOf("QCSX")));
    EXPECT_EQ(r.position(), 0u);
    EXPECT_TRUE(r.readExpected(viewOf("QCST")));
    EXPECT_EQ(r.readU8(), 9);
}

TEST(ByteReader, ReadBytesIsAViewIntoTheBuffer) {
    const Bytes bytes = {1, 2, 3, 4};
    ByteReader r(bytes);
    ASSERT_TRUE(r.skip(1));
    auto two = r.readBytes(2);
    ASSERT_TRUE(two);
    // Equal addresses show that nothing was copied, so the result is usable only while the
    // underlying buffer lives.
    EXPECT_EQ(two->data(), bytes.data() + 1);
    EXPECT_EQ(two->size(), 2u);
    EXPECT_EQ(r.rest().size(), 1u);
    // Reading zero bytes succeeds with an empty view, which is different from the nullopt of a
    // short read.
    EXPECT_EQ(r.readBytes(0)->size(), 0u);
}

}  // namespace
