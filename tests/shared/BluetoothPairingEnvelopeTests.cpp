/*
 * Checks the pairing envelope: a 102-byte DirectPairingMessage, one length byte n, then n bytes of
 * UTF-8 name. Encoding is lenient and repairs, clips or replaces the name so that it fits in 63
 * bytes. Decoding is strict and refuses the whole envelope if the message, the length or the name
 * is wrong. Expected bytes come from envelopeBytes, which applies none of the name rules and can
 * therefore also build bad envelopes.
 */
#include <gtest/gtest.h>

#include "ReaderBounds.hpp"
#include "shared/BluetoothPairingEnvelope.hpp"

using namespace quillcast;

namespace {

// Gives count consecutive byte values from first, so run(0x10, 16) is 0x10 to 0x1f. The cast wraps
// past 0xff.
Bytes run(std::uint8_t first, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

DirectPairingMessage sampleMessage() {
    // The three runs do not overlap in value, so fields that were swapped or shifted would show up
    // in a byte comparison.
    return DirectPairingMessage(DirectPairingMode::pair, run(0x10, 16), run(0x40, 32), run(0x80, 16),
                                Bytes(32, 0));
}

// The message as 102 bytes, then the given length byte and name bytes as they stand.
Bytes envelopeBytes(std::uint8_t length, std::string_view name) {
    auto encoded = sampleMessage().encoded();
    Bytes out(encoded.begin(), encoded.end());
    out.push_back(length);
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

TEST(BluetoothPairingEnvelope, EncodesMessageLengthAndName) {
    BluetoothPairingEnvelope envelope{sampleMessage(), "Studio Mac"};
    EXPECT_EQ(envelope.encode(), envelopeBytes(10, "Studio Mac"));
    EXPECT_EQ(BluetoothPairingEnvelope::decode(envelope.encode()), envelope);
}

TEST(BluetoothPairingEnvelope, ClipsTheNameToWholeScalarsWithinTheLimit) {
    struct Case {
        const char* name;
        std::string displayName;
        std::string sent;
    };
    // The limit counts UTF-8 bytes, not letters. 62 letters plus a 2-byte letter make 64, so that
    // letter is dropped whole, while 61 plus 2 make exactly 63 and fit. Likewise 60 plus a 4-byte
    // scalar is 64 and leaves 60.
    const std::string a62(62, 'a'), a60(60, 'a');
    const Case cases[] = {
        {"70 ASCII letters", std::string(70, 'x'), std::string(63, 'x')},
        {"exactly 63", std::string(63, 'y'), std::string(63, 'y')},
        {"62 letters then a 2-byte letter", a62 + "\u00e9", a62},
        {"61 letters then a 2-byte letter", std::string(61, 'a') + "\u00e9b",
         std::string(61, 'a') + "\u00e9"},
        {"a character cut between its scalars", a62 + "e\u0301", a62 + "e"},
        {"a 4-byte scalar that does not fit", a60 + "\U0001F5A5", a60},
        {"empty", "", "Computer"},
        {"a lone 4-byte scalar", "\U0001F5A5", "\U0001F5A5"},
        {"not trimmed", "  Mac \n", "  Mac \n"},
        {"ill-formed bytes become U+FFFD", "Mac\xff", "Mac\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes encoded = BluetoothPairingEnvelope{sampleMessage(), c.displayName}.encode();
        // The length byte must count the name as sent, after clipping or replacement: 63 for the
        // 70 letters, and 6 for "Mac" plus the three bytes of U+FFFD.
        EXPECT_EQ(encoded, envelopeBytes(static_cast<std::uint8_t>(c.sent.size()), c.sent));
    }
}

TEST(BluetoothPairingEnvelope, DecodeCases) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::string> displayName;
    };
    Bytes badMagic = envelopeBytes(3, "Mac");
    // Flipping one bit of the first byte spoils the magic and leaves the length and the name
    // valid, so the message alone causes the refusal.
    badMagic[0] ^= 0x20;
    Bytes messageOnly = envelopeBytes(0, "");
    // Removes the length byte, leaving a complete message of 102 bytes with nothing after it.
    messageOnly.pop_back();
    Bytes badFlags = envelopeBytes(3, "Mac");
    // Byte 5 holds the message's flags, and 0x02 is a value that decoding refuses.
    badFlags[5] = 0x02;
    const Case cases[] = {
        {"valid", envelopeBytes(3, "Mac"), "Mac"},
        {"63-byte name", envelopeBytes(63, std::string(63, 'n')), std::string(63, 'n')},
        {"leading space kept", envelopeBytes(2, " a"), " a"},
        {"resume message",
         [] {
             auto m = sampleMessage();
             m.mode = DirectPairingMode::resume;
             m.manualTakeover = true;
             Bytes out = BluetoothPairingEnvelope{m, "Mac"}.encode();
             return out;
         }(),
         "Mac"},
        {"n = 0: empty name", envelopeBytes(0, ""), std::nullopt},
        {"n = 64", envelopeBytes(64, std::string(64, 'n')), std::nullopt},
        {"three spaces", envelopeBytes(3, "   "), std::nullopt},
        {"only newlines and no-break spaces", envelopeBytes(4, "\n\u00a0\r"), std::nullopt},
        {"one byte short", envelopeBytes(4, "Mac"), std::nullopt},
        {"one byte extra", envelopeBytes(2, "Mac"), std::nullopt},
        {"ill-formed UTF-8", envelopeBytes(4, "Mac\xff"), std::nullopt},
        {"a truncated scalar", envelopeBytes(2, "a\xc3"), std::nullopt},
        {"bad message magic", badMagic, std::nullopt},
        {"bad message flags", badFlags, std::nullopt},
        {"102 bytes", messageOnly, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto envelope = BluetoothPairingEnvelope::decode(c.bytes);
        ASSERT_EQ(envelope.has_value(), c.displayName.has_value());
        if (!envelope) continue;
        EXPECT_EQ(envelope->displayName, *c.displayName);
        // The message is parsed again from the first 102 bytes alone, which shows that the name
        // and its length have no influence on it.
        EXPECT_EQ(envelope->message, DirectPairingMessage::parse(ByteView(c.bytes).first(102)));
    }
}

TEST(BluetoothPairingEnvelope, NeverReadsPastItsInput) {
    const Bytes valid = envelopeBytes(3, "Mac");
    quillcast::testing::readEveryLength(
        valid, [](ByteView bytes) { (void)BluetoothPairingEnvelope::decode(bytes); });
    // Lengths around the real size: every prefix and a byte more.
    for (std::size_t n = 0; n <= valid.size() + 1; ++n) {
        // min keeps the end iterator inside valid when n is one past its size; the extra byte is
        // then appended on the next line.
        Bytes block(valid.begin(), valid.begin() + std::min(n, valid.size()));
        if (n > valid.size()) block.push_back('x');
        EXPECT_EQ(BluetoothPairingEnvelope::decode(block).has_value(), n == valid.size()) << n;
    }
}

}  // namespace
