/*
 * Checks the usbmux packet layer on plain byte strings, with no connection behind it. One test
 * encodes a packet and compares its bytes; the reading tests push bytes into a reader that says
 * how much it wants next and answers with nothing yet, a packet or an error. A reader keeps its
 * position between calls, so reading two packets in a row takes the same reader. The last test
 * covers how a daemon's result number becomes an error.
 */
#include <gtest/gtest.h>

#include "Quillcast_Mac/Transports/USB/USBMuxPacket.hpp"
#include "tests/peer/FakeUSBMuxDaemon.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using testing::hex;

// Feeds a whole byte string to a reader in the pieces it asks for; the last step.
USBMuxPacketReader::Step feedAll(USBMuxPacketReader& reader, ByteView bytes,
                                 std::size_t* consumed = nullptr) {
    USBMuxPacketReader::Step step;
    std::size_t at = 0;
    // A failed reader wants 0 bytes, so without the `hasFailed` check `n` would stay 0 and the
    // loop would not end.
    while (at < bytes.size() && !reader.hasFailed()) {
        std::size_t n = std::min(reader.wanted(), bytes.size() - at);
        step = reader.feed(bytes.subspan(at, n));
        at += n;
        // A packet or an error ends the loop, which leaves the bytes behind it unread and `at`
        // pointing to them.
        if (!std::holds_alternative<std::monostate>(step)) break;
    }
    if (consumed) *consumed = at;
    return step;
}

TEST(USBMuxPacket, EncodesTheLittleEndianHeaderBeforeThePayload) {
    auto packet = USBMuxPacket::encode(7, viewOf("abc"));
    ASSERT_TRUE(packet);
    // 0x13 is 19: the 16 header bytes plus the 3 of "abc". Version 1, type 8 and tag 7 follow, low
    // byte first.
    EXPECT_EQ(*packet, hex("13000000 01000000 08000000 07000000 616263"));
}

TEST(USBMuxPacket, ReadsARequestsReplyAndKeepsReadingAfterIt) {
    platform::PropertyList::Dictionary result{{"MessageType", PropertyList("Result")},
                                              {"Number", PropertyList(0)}};
    Bytes stream = peer::FakeUSBMuxDaemon::packet(3, result);
    Bytes second = peer::FakeUSBMuxDaemon::packet(0, {{"MessageType", PropertyList("Detached")}});
    stream.insert(stream.end(), second.begin(), second.end());

    USBMuxPacketReader reader;
    EXPECT_EQ(reader.wanted(), 4u);
    std::size_t used = 0;
    auto step = feedAll(reader, stream, &used);
    auto* packet = std::get_if<USBMuxPacket>(&step);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->tag, 3u);
    EXPECT_EQ(packet->message, result);
    EXPECT_TRUE(reader.atBoundary());
    // `used` is where the first packet ended, so the same reader has to start cleanly on the
    // second one.
    step = feedAll(reader, ByteView(stream).subspan(used));
    ASSERT_TRUE(std::holds_alternative<USBMuxPacket>(step));
    EXPECT_EQ(std::get<USBMuxPacket>(step).tag, 0u);
}

TEST(USBMuxPacket, RefusesBadPacketsWithAProtocolError) {
    // A valid payload leaves the version or the type as the one thing wrong in the cases that use
    // it.
    Bytes goodPayload = PropertyList(platform::PropertyList::Dictionary{}).encodeXML();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes tooLong = hex("01001000 01000000 08000000 01000000");  // 1,048,577
    Case cases[] = {
        {"length 15", hex("0f000000 01000000 08000000 01000000")},
        {"length 1,048,577", tooLong},
        {"length 0", hex("00000000")},
        {"version 0", peer::FakeUSBMuxDaemon::packetWithPayload(1, goodPayload, 0, 8)},
        {"version 2", peer::FakeUSBMuxDaemon::packetWithPayload(1, goodPayload, 2, 8)},
        {"type 7", peer::FakeUSBMuxDaemon::packetWithPayload(1, goodPayload, 1, 7)},
        {"empty payload (length 16)", hex("10000000 01000000 08000000 01000000")},
        {"not a property list", peer::FakeUSBMuxDaemon::packetWithPayload(1, viewOf("<plist"), 1, 8)},
        {"top level not a dictionary",
         peer::FakeUSBMuxDaemon::packetWithPayload(1, PropertyList(PropertyList::Array{}).encodeXML(), 1, 8)},
    };
    for (const auto& c : cases) {
        USBMuxPacketReader reader;
        auto step = feedAll(reader, c.bytes);
        auto* error = std::get_if<USBMuxError>(&step);
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->kind(), USBMuxError::Kind::protocol) << c.name;
        EXPECT_TRUE(reader.hasFailed()) << c.name;
        EXPECT_EQ(reader.wanted(), 0u) << c.name;
    }
}

TEST(USBMuxPacket, TheLargestAcceptedLengthPassesTheSizeCheck) {
    USBMuxPacketReader reader;
    // Low byte first this is 0x00100000, or 1,048,576. The length counts its own four bytes, so
    // 1,048,572 are still wanted.
    auto step = reader.feed(hex("00001000"));  // exactly 1 MiB
    EXPECT_TRUE(std::holds_alternative<std::monostate>(step));
    EXPECT_EQ(reader.wanted(), 1024u * 1024u - 4u);
}

TEST(USBMuxError, ResultNumbersCarryTheDaemonsMeaning) {
    // A number without a text of its own, such as 4 or -1, keeps its code and reads "Unspecified
    // error". A reply with no number at all becomes code 0 without a description.
    struct Case {
        std::optional<std::int64_t> number;
        std::int64_t code;
        std::optional<std::string> description;
    } cases[] = {
        {1, 1, "illegal command"},       {2, 2, "unknown device"},    {3, 3, "connection refused"},
        {6, 6, "invalid version"},       {4, 4, "Unspecified error"}, {-1, -1, "Unspecified error"},
        {std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto error = USBMuxError::result(c.number);
        EXPECT_EQ(error.kind(), USBMuxError::Kind::result);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.description(), c.description) << c.code;
    }
}

}  // namespace
}  // namespace quillcast
