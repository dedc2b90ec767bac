/*
 * Drives the frame reader by hand, with no socket: each test feeds it bytes and checks the step
 * that comes back. A full 16-byte header that announces a frame yields a question, decide() then
 * keeps or skips the payload, and finish() tells whether the stream stopped at a frame boundary.
 * The reader carries its place from call to call, so the order of calls in a test matters.
 */
#include <gtest/gtest.h>

#include "Quillcast_Mac/Transports/USB/USBChannelFrame.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using testing::hex;
using Kind = USBChannelFrameReader::Step::Kind;

TEST(USBChannelFrameHeader, IsFourBigEndianWords) {
    // The version word 1 is not a field: encode() puts it before the other three, so {1, 0, 16}
    // becomes 1, 1, 0, 0x10.
    USBChannelFrameHeader hello{1, 0, 16};
    auto bytes = hello.encode();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), hex("00000001 00000001 00000000 00000010"));
    EXPECT_EQ(USBChannelFrameHeader::decode(bytes), hello);
    EXPECT_EQ(USBChannelFrameHeader::decode(hex("00000002 00000001 00000000 00000010")), std::nullopt);
    // One byte short (15 of 16): a partial header decodes to nothing.
    EXPECT_EQ(USBChannelFrameHeader::decode(hex("00000001 00000001 00000000 000000")), std::nullopt);
}

TEST(USBChannelFrameReader, ReadsAnEventsFrameOfTwoRecords) {
    USBChannelFrameReader reader;
    EXPECT_EQ(reader.wanted(), 16u);
    // The last word, 0x30, declares 48 payload bytes.
    auto step = reader.feed(hex("00000001 00000002 00000000 00000030"));
    ASSERT_EQ(step.kind, Kind::question);
    EXPECT_EQ(step.header, (USBChannelFrameHeader{2, 0, 48}));
    // No bytes are wanted while the question is open; the payload's size is asked for only once
    // decide() has settled its fate.
    EXPECT_EQ(reader.wanted(), 0u);
    EXPECT_EQ(reader.decide(true).kind, Kind::more);
    EXPECT_EQ(reader.wanted(), 48u);
    Bytes payload(48, 0xAB);
    step = reader.feed(Bytes(payload.begin(), payload.begin() + 20));
    EXPECT_EQ(step.kind, Kind::more);
    step = reader.feed(Bytes(payload.begin() + 20, payload.end()));
    ASSERT_EQ(step.kind, Kind::frame);
    EXPECT_EQ(copyPayload(step.payload), payload);
    EXPECT_EQ(reader.finish().kind, Kind::ended);  // a clean end right after a frame
}

TEST(USBChannelFrameReader, DeliversAnAcceptedEmptyFrameWithNoPayload) {
    USBChannelFrameReader reader;
    ASSERT_EQ(reader.feed(hex("00000001 00000003 00000000 00000000")).kind, Kind::question);
    // No feed would follow a size of 0, so decide() itself must deliver the frame.
    auto step = reader.decide(true);
    ASSERT_EQ(step.kind, Kind::frame);
    EXPECT_EQ(step.header.type, 3u);
    EXPECT_EQ(step.payload, std::nullopt);
    EXPECT_EQ(reader.wanted(), 16u);

    ASSERT_EQ(reader.feed(hex("00000001 00000003 00000000 00000000")).kind, Kind::question);
    EXPECT_EQ(reader.decide(false).kind, Kind::more);  // refused: nothing delivered
    EXPECT_EQ(reader.wanted(), 16u);
}

TEST(USBChannelFrameReader, SkipsARefusedFrameInChunksAndReadsTheNextOne) {
    USBChannelFrameReader reader;
    auto head = USBChannelFrameHeader{6, 9, 70'000}.encode();
    ASSERT_EQ(reader.feed(Bytes(head.begin(), head.end())).kind, Kind::question);
    reader.decide(false);
    std::vector<std::size_t> pieces;
    // Ends when the reader wants 16 bytes again, the size of a header. The 70,000 refused bytes
    // are asked for as 65,536 and then 4,464, neither of which can be mistaken for it.
    while (!reader.awaitingDecision() && reader.wanted() != 16) {
        pieces.push_back(reader.wanted());
        ASSERT_EQ(reader.feed(Bytes(reader.wanted(), 0)).kind, Kind::more);
    }
    EXPECT_EQ(pieces, (std::vector<std::size_t>{65'536, 4'464}));
    auto next = USBChannelFrameHeader{2, 0, 24}.encode();
    auto step = reader.feed(Bytes(next.begin(), next.end()));
    ASSERT_EQ(step.kind, Kind::question);
    EXPECT_EQ(step.header.payloadSize, 24u);
}

TEST(USBChannelFrameReader, ALargestDeclaredSizeAsksForOneChunkAtATime) {
    for (bool accept : {false, true}) {
        USBChannelFrameReader reader;
        // The largest size the 32-bit field can declare, one byte under 4 GiB. Accepted or
        // refused, the reader still asks for a chunk at a time, also after a feed of only 100
        // bytes.
        auto head = USBChannelFrameHeader{2, 0, 0xFFFFFFFFu}.encode();
        reader.feed(Bytes(head.begin(), head.end()));
        reader.decide(accept);
        EXPECT_EQ(reader.wanted(), USBChannelFrameReader::chunk);
        EXPECT_EQ(reader.feed(Bytes(100, 0)).kind, Kind::more);
        EXPECT_EQ(reader.wanted(), USBChannelFrameReader::chunk);
        EXPECT_EQ(reader.finish().kind, Kind::protocolError);
    }
}

TEST(USBChannelFrameReader, EndsOnTypeZeroAndFailsOnBadOrTruncatedInput) {
    {
        USBChannelFrameReader reader;
        // Type 0 ends the stream whatever size it declares: the 5 here leads to no question and no
        // payload.
        EXPECT_EQ(reader.feed(hex("00000001 00000000 00000000 00000005")).kind, Kind::ended);
        EXPECT_TRUE(reader.isDone());
    }
    {
        USBChannelFrameReader reader;
        auto step = reader.feed(hex("00000002 00000001 00000000 00000010"));
        EXPECT_EQ(step.kind, Kind::protocolError);
        EXPECT_STREQ(step.reason, "bad frame version");
    }
    {
        USBChannelFrameReader reader;
        EXPECT_EQ(reader.feed(hex("00000001 00000001 0000")).kind, Kind::more);  // 10 header bytes
        EXPECT_EQ(reader.finish().kind, Kind::protocolError);
    }
    {
        USBChannelFrameReader reader;
        reader.feed(hex("00000001 00000002 00000000 00000030"));
        reader.decide(true);
        reader.feed(Bytes(10, 1));
        EXPECT_EQ(reader.finish().kind, Kind::protocolError);  // the stream stopped inside a payload
    }
    {
        USBChannelFrameReader reader;
        EXPECT_EQ(reader.finish().kind, Kind::ended);  // nothing at all: a quiet end
    }
}

}  // namespace
}  // namespace quillcast
