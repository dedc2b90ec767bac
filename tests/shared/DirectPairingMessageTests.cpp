/*
 * Pins the wire form of a pairing message against hex written out by hand. One helper builds the
 * expected hex and another builds the matching message object, and the encode and parse tests
 * compare the two from opposite ends. The remaining tests cover the round trip, equality,
 * construction with wrong field lengths, and parsing of every shortened prefix. The two helpers
 * must stay in step, because a byte changed in one has to be changed in the other.
 */
#include "shared/DirectPairingMessage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ReaderBounds.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using quillcast::testing::byteRange;
using quillcast::testing::hex;

namespace {

// Written out by hand from the layout: magic "QCP1", version 1, flags, then the four fields.
const std::string peerHex = "000102030405060708090a0b0c0d0e0f";
// Each field counts upward through its own range (00-0f, 20-3f, 40-4f, 60-7f), so a swapped,
// shifted or cut field changes the hex visibly.
const std::string publicHex = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
const std::string nonceHex = "404142434445464748494a4b4c4d4e4f";
const std::string authHex = "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f";
// The fixed start is four magic bytes and the version byte 01. With the flags byte and fields of
// 16, 32, 16 and 32 bytes, the result is 204 hex digits, or 102 bytes.
std::string wire(const std::string& flags) {
    return "5143503101" + flags + peerHex + publicHex + nonceHex + authHex;
}

DirectPairingMessage sample(DirectPairingMode mode, bool takeover) {
    // Both ends of a range are included, so 0x00 to 0x0f gives the 16 bytes of peerHex.
    DirectPairingMessage m(mode, byteRange(0x00, 0x0f), byteRange(0x20, 0x3f), byteRange(0x40, 0x4f),
                           byteRange(0x60, 0x7f));
    m.manualTakeover = takeover;
    return m;
}

TEST(DirectPairingMessage, EncodesByteForByte) {
    struct Case {
        DirectPairingMode mode;
        bool takeover;
        const char* flags;
    };
    const Case cases[] = {
        {DirectPairingMode::pair, false, "00"},
        {DirectPairingMode::pair, true, "00"},  // a pair message never carries the takeover bit
        {DirectPairingMode::resume, false, "01"},
        {DirectPairingMode::resume, true, "03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags + std::string(c.takeover ? " takeover" : ""));
        const auto m = sample(c.mode, c.takeover);
        const std::string expected = wire(c.flags);
        // The expected hex comes from the literals above and not from the class, so a wrong
        // encoder cannot agree with itself here.
        EXPECT_EQ(hexString(m.encoded()), expected);
        // 140 digits are 70 bytes: 4 magic + 1 version + 1 flags + 16 + 32 + 16. The transcript
        // form thus stops just before the authentication field.
        EXPECT_EQ(hexString(m.transcriptForm()), expected.substr(0, 140));
        EXPECT_EQ(m.encoded().size(), DirectPairingMessage::byteCount);
    }
}

TEST(DirectPairingMessage, ParseCases) {
    struct Case {
        const char* name;
        std::string hex;
        std::optional<DirectPairingMessage> expected;
    };
    // The refused cases after the flag rows are cut or patched from this one valid message. Two
    // digits make a byte, so substr(0, 202) keeps 101 bytes and substr(8) skips the magic.
    const std::string valid = wire("01");
    const Case cases[] = {
        {"pair", wire("00"), sample(DirectPairingMode::pair, false)},
        {"resume", valid, sample(DirectPairingMode::resume, false)},
        {"resume with takeover", wire("03"), sample(DirectPairingMode::resume, true)},
        {"flags 0x02", wire("02"), std::nullopt},
        {"flags 0x04", wire("04"), std::nullopt},
        {"flags 0x05", wire("05"), std::nullopt},
        {"flags 0xff", wire("ff"), std::nullopt},
        {"101 bytes", valid.substr(0, 202), std::nullopt},
        {"103 bytes", valid + "00", std::nullopt},
        {"empty", "", std::nullopt},
        {"bad magic", "51435032" + valid.substr(8), std::nullopt},
        {"lower-case magic", "71637031" + valid.substr(8), std::nullopt},
        {"version 0", "5143503100" + valid.substr(10), std::nullopt},
        {"version 2", "5143503102" + valid.substr(10), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = DirectPairingMessage::parse(hex(c.hex));
        // Stops the test on a mismatch, so the expected value below is read only when it exists.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_TRUE(*parsed == *c.expected);
        }
    }
}

TEST(DirectPairingMessage, ParsingWhatWasEncodedGivesItBack) {
    for (auto mode : {DirectPairingMode::pair, DirectPairingMode::resume})
        for (bool takeover : {false, true}) {
            SCOPED_TRACE(std::to_string(rawValue(mode)) + (takeover ? " takeover" : ""));
            const auto m = sample(mode, takeover);
            const auto parsed = DirectPairingMessage::parse(m.encoded());
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->mode, mode);
            // The takeover bit of a pair message is not written, so it comes back false.
            EXPECT_EQ(parsed->manualTakeover, takeover && mode == DirectPairingMode::resume);
            // Takes over the one flag that may differ, so that the comparison below still covers
            // the other fields.
            auto expected = m;
            expected.manualTakeover = parsed->manualTakeover;
            EXPECT_TRUE(*parsed == expected);
        }
}

TEST(DirectPairingMessage, EqualityCoversEveryField) {
    const auto base = sample(DirectPairingMode::resume, false);
    // Works on a copy of base, so each line below differs from it in a single field.
    auto changed = [&](auto change) {
        auto m = base;
        change(m);
        return m;
    };
    EXPECT_TRUE(base == sample(DirectPairingMode::resume, false));
    EXPECT_FALSE(base == changed([](auto& m) { m.mode = DirectPairingMode::pair; }));
    EXPECT_FALSE(base == changed([](auto& m) { m.peerID[15] ^= 1; }));
    EXPECT_FALSE(base == changed([](auto& m) { m.ephemeralPublic[0] ^= 1; }));
    EXPECT_FALSE(base == changed([](auto& m) { m.nonce[7] ^= 1; }));
    EXPECT_FALSE(base == changed([](auto& m) { m.authentication[31] ^= 1; }));
    EXPECT_FALSE(base == changed([](auto& m) { m.manualTakeover = true; }));
}

TEST(DirectPairingMessage, FieldsOfTheWrongLengthAreACallerFault) {
    // These four have the right lengths (16, 32, 16 and 32 bytes), so each line below has one
    // wrong field, and the expected text shows which check stopped it.
    const Bytes p = byteRange(0, 15), k = byteRange(0, 31), n = byteRange(0, 15), a = byteRange(0, 31);
    // The constructor ends the process instead of throwing, which is why these are death tests.
    // The wrong lengths are 15, 33, 0 and 31 bytes.
    EXPECT_DEATH(DirectPairingMessage(DirectPairingMode::pair, byteRange(0, 14), k, n, a), "peer ID");
    EXPECT_DEATH(DirectPairingMessage(DirectPairingMode::pair, p, byteRange(0, 32), n, a), "public key");
    EXPECT_DEATH(DirectPairingMessage(DirectPairingMode::pair, p, k, Bytes{}, a), "nonce");
    EXPECT_DEATH(DirectPairingMessage(DirectPairingMode::pair, p, k, n, byteRange(0, 30)), "authentication");
}

TEST(DirectPairingMessage, NeverReadsPastItsInput) {
    // readEveryLength stops at 64 bytes; the full length is covered by every truncated prefix.
    const Bytes valid = hex(wire("03"));
    quillcast::testing::readEveryLength(valid,
                                        [](ByteView v) { EXPECT_FALSE(DirectPairingMessage::parse(v)); });
    // Stops one short of the full size, since all 102 bytes would parse.
    for (size_t length = 0; length < valid.size(); ++length) {
        // The block is exactly as long as the view, so a read past the end leaves the allocation,
        // where a memory checker can report it.
        auto block = std::make_unique<std::uint8_t[]>(length);
        std::copy_n(valid.begin(), length, block.get());
        EXPECT_FALSE(DirectPairingMessage::parse(ByteView(block.get(), length))) << length;
    }
}

}  // namespace
