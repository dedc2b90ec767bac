/*
 * Checks how a frame type and payload become bytes for each endpoint and back. Production frames
 * are one type byte and then the payload; lab frames put the four-byte mark in front of that. The
 * tests compare encode with fixed bytes, encodeHead with encode, decodeView with decode, and
 * finally encode with decode. The endpoint is never deduced from the bytes, so the caller must
 * decode with the endpoint that the frame was encoded for.
 */
#include <gtest/gtest.h>

#include "ReaderBounds.hpp"
#include "shared/BluetoothEndpointWire.hpp"
#include "tests/support/Hex.hpp"

using namespace quillcast;
using BluetoothEndpointWire::Frame;

namespace {

using quillcast::testing::hex;

constexpr std::string_view mark = "51434c31";  // "QCL1"

TEST(BluetoothEndpointWire, EncodesByteForByte) {
    using BluetoothEndpointWire::encode;
    EXPECT_EQ(hexString(encode(FrameType::events, hex("aabb"), BluetoothEndpoint::production)), "02aabb");
    EXPECT_EQ(hexString(encode(FrameType::secure, hex("aabb"), BluetoothEndpoint::lab)),
              "51434c310c"
              "aabb");
    EXPECT_EQ(hexString(encode(FrameType::ping, {}, BluetoothEndpoint::production)), "04");
    EXPECT_EQ(hexString(encode(FrameType::ping, {}, BluetoothEndpoint::lab)), "51434c3104");
}

// The head alone is the frame of an empty payload, with room kept for the payload to come.
TEST(BluetoothEndpointWire, TheHeadIsTheFrameOfAnEmptyPayload) {
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints) {
        // The 40 is a payload size to reserve for and must not change the bytes: a lab head stays
        // 5 bytes long but needs a capacity of at least 45, so the payload can be appended without
        // moving the buffer.
        const Bytes head = BluetoothEndpointWire::encodeHead(FrameType::secure, endpoint, 40);
        EXPECT_EQ(head, BluetoothEndpointWire::encode(FrameType::secure, {}, endpoint));
        EXPECT_EQ(head.size(), BluetoothEndpointWire::headSize(endpoint));
        EXPECT_GE(head.capacity(), head.size() + 40);
    }
    EXPECT_EQ(BluetoothEndpointWire::headSize(BluetoothEndpoint::production), 1u);
    EXPECT_EQ(BluetoothEndpointWire::headSize(BluetoothEndpoint::lab), 5u);
}

TEST(BluetoothEndpointWire, DecodeCases) {
    struct Case {
        const char* name;
        BluetoothEndpoint endpoint;
        std::string hex;
        std::optional<Frame> expected;
    };
    using E = BluetoothEndpoint;
    // Lab input is the mark followed by a production frame, so m + "0c0102" decodes to the same
    // Frame as "0c0102" does on production.
    const std::string m(mark);
    const Case cases[] = {
        {"production events, empty payload", E::production, "02", Frame{FrameType::events, {}}},
        {"production with payload", E::production, "0c0102", Frame{FrameType::secure, {1, 2}}},
        {"lab with mark", E::lab, m + "0c0102", Frame{FrameType::secure, {1, 2}}},
        {"lab ping, empty payload", E::lab, m + "04", Frame{FrameType::ping, {}}},
        {"lab: only the mark", E::lab, m, std::nullopt},
        {"lab: no mark", E::lab, "0c0102", std::nullopt},
        {"lab: partial mark", E::lab, "51434c", std::nullopt},
        {"lab: wrong mark", E::lab, "51434c320c", std::nullopt},
        {"production: lab mark read as type 0x51", E::production, m + "0c", std::nullopt},
        {"empty", E::production, "", std::nullopt},
        {"eventAck accepted", E::production, "0d", Frame{FrameType::eventAck, {}}},
        {"hello accepted", E::production, "01", Frame{FrameType::hello, {}}},
        {"close refused", E::production, "0e", std::nullopt},
        {"usbTrust refused", E::production, "0f00", std::nullopt},
        {"usbTrust refused on lab", E::lab, m + "0f", std::nullopt},
        {"type 0", E::production, "00", std::nullopt},
        {"type 16", E::production, "10", std::nullopt},
        {"type 255", E::lab, m + "ff", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view points into these bytes, so they are held in a named variable that outlives it
        // rather than passed as a temporary.
        const Bytes bytes = hex(c.hex);
        EXPECT_EQ(BluetoothEndpointWire::decode(bytes, c.endpoint), c.expected);
        // The view takes the same frames and leaves the payload where it lies: at the end of the input.
        const auto view = BluetoothEndpointWire::decodeView(bytes, c.endpoint);
        // An assertion, because the lines below dereference both optionals and rely on them being
        // filled or empty together.
        ASSERT_EQ(view.has_value(), c.expected.has_value());
        if (!view) continue;
        EXPECT_EQ(view->type, c.expected->type);
        // Comparing end pointers proves that the payload was not copied. It holds for an empty
        // payload too: for "02" the view ends one past the type byte.
        EXPECT_EQ(view->payload.data() + view->payload.size(), bytes.data() + bytes.size());
        EXPECT_EQ(Bytes(view->payload.begin(), view->payload.end()), c.expected->payload);
    }
}

TEST(BluetoothEndpointWire, EveryAcceptedTypeRoundTripsOnBothEndpoints) {
    const Bytes payload{0, 1, 0xfe, 0xff};
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints) {
        // Raw values 1 to 13 are the types decode accepts; 14 and 15 name types too, but the cases
        // above show them refused. Raising the bound would therefore break the comparison below.
        for (std::uint8_t raw = 1; raw <= 13; ++raw) {
            // The dereference needs a value in the optional, which the loop's range has to
            // guarantee.
            FrameType type = *frameTypeFromRaw(raw);
            SCOPED_TRACE(int(raw));
            Bytes frame = BluetoothEndpointWire::encode(type, payload, endpoint);
            EXPECT_EQ(BluetoothEndpointWire::decode(frame, endpoint), (Frame{type, payload}));
        }
    }
}

TEST(BluetoothEndpointWire, NeverReadsPastItsInput) {
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints) {
        Bytes valid = BluetoothEndpointWire::encode(FrameType::secure, Bytes{1, 2, 3}, endpoint);
        // decode is run on inputs cut from a valid frame and its result is dropped, since what
        // matters here is which bytes it touches. The lab pass also covers cuts inside the mark.
        quillcast::testing::readEveryLength(
            valid, [&](ByteView bytes) { (void)BluetoothEndpointWire::decode(bytes, endpoint); });
    }
}

}  // namespace
