// The one-byte vocabulary of the Hello and the frame header: FrameType, Side, PencilType, HelloFlags.
#include "shared/FrameType.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "shared/HelloFlags.hpp"
#include "shared/PencilType.hpp"
#include "shared/Side.hpp"

using namespace quillcast;

namespace {

// The position in this list fixes the wire value, so a type inserted in the middle would shift the
// bytes of those after it.
TEST(FrameType, WireValuesInDeclarationOrderFromOne) {
    const FrameType order[] = {
        FrameType::hello,          FrameType::events,         FrameType::deviceInfo,
        FrameType::ping,           FrameType::pong,           FrameType::revoke,
        FrameType::activeArea,     FrameType::pairingRequest, FrameType::pairingResponse,
        FrameType::pairingConfirm, FrameType::pairingAck,     FrameType::secure,
        FrameType::eventAck,       FrameType::close,          FrameType::usbTrust,
    };
    // Checks both directions, so an enumerator whose value changed without the parser, or the
    // reverse, is noticed.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(rawValue(order[i]), i + 1);
        EXPECT_EQ(frameTypeFromRaw(static_cast<std::uint8_t>(i + 1)), order[i]);
    }
}

TEST(FrameType, UnknownBytesGiveNothing) {
    EXPECT_EQ(frameTypeFromRaw(0), std::nullopt);
    // The highest known byte, next to the first refused one, marks the edge exactly.
    EXPECT_EQ(frameTypeFromRaw(15), FrameType::usbTrust);
    EXPECT_EQ(frameTypeFromRaw(16), std::nullopt);
    EXPECT_EQ(frameTypeFromRaw(255), std::nullopt);
    // Counts distinct results over all 256 byte values: 15 means that no byte yields a type beyond
    // those in the list above.
    std::unordered_set<FrameType> seen;
    for (int raw = 0; raw < 256; ++raw)
        if (auto t = frameTypeFromRaw(static_cast<std::uint8_t>(raw))) seen.insert(*t);
    EXPECT_EQ(seen.size(), 15u);
}

TEST(Side, RawValues) {
    // Zero is a real side here, whereas a zero byte gives nothing for FrameType and PencilType.
    EXPECT_EQ(sideFromRaw(0), Side::iPad);
    EXPECT_EQ(sideFromRaw(1), Side::mac);
    EXPECT_EQ(sideFromRaw(2), Side::windows);
    EXPECT_EQ(sideFromRaw(3), std::nullopt);
    EXPECT_EQ(sideFromRaw(255), std::nullopt);
}

TEST(PencilType, RawValues) {
    // A zero byte must not turn into a pencil; known values run from 1 to 4.
    EXPECT_EQ(pencilTypeFromRaw(0), std::nullopt);
    EXPECT_EQ(pencilTypeFromRaw(1), PencilType::pencil1);
    EXPECT_EQ(pencilTypeFromRaw(2), PencilType::pencil2);
    EXPECT_EQ(pencilTypeFromRaw(3), PencilType::pro);
    EXPECT_EQ(pencilTypeFromRaw(4), PencilType::usbc);
    EXPECT_EQ(pencilTypeFromRaw(5), std::nullopt);
}

TEST(HelloFlags, SetOperationsAreBitwiseAndKeepUnnamedBits) {
    const HelloFlags usb{HelloFlags::flag1, HelloFlags::flag2, HelloFlags::flag4};
    EXPECT_EQ(usb.rawValue(), 7);
    // Bits 0x20, 0x40 and 0x80 together, used as bits without a name that the set has to carry
    // along unchanged.
    const HelloFlags unnamed(0xE0);
    const HelloFlags mixed = usb | unnamed | HelloFlags::flag16;
    // 0x07, 0xE0 and 0x10 together leave bit 8 as the one clear bit, so the XOR with 0xFF below
    // gives 0x08.
    EXPECT_EQ(mixed.rawValue(), 0xF7);
    EXPECT_EQ((mixed & HelloFlags(0x0F)).rawValue(), 0x07);
    EXPECT_EQ((mixed ^ HelloFlags(0xFF)).rawValue(), 0x08);
    EXPECT_EQ(mixed.subtracting(usb).rawValue(), 0xF0);
    EXPECT_TRUE(mixed.contains(HelloFlags(0x80)));
    EXPECT_FALSE(mixed.contains(HelloFlags::flag8));
    // contains needs all the bits asked for: flag1 is present, but the missing flag8 makes the
    // answer false.
    EXPECT_FALSE(mixed.contains(HelloFlags::flag8 | HelloFlags::flag1));
    EXPECT_TRUE(usb.isSubset(mixed));
    EXPECT_FALSE(mixed.isSubset(usb));
    EXPECT_TRUE(usb.isDisjoint(unnamed));
    EXPECT_FALSE(usb.isDisjoint(HelloFlags::flag4));
    EXPECT_TRUE(HelloFlags().isEmpty());
    // An empty set is a subset of any set, since it has no bit that could be missing.
    EXPECT_TRUE(HelloFlags{}.isSubset(usb));

    HelloFlags f;
    f.insert(HelloFlags::flag8);
    f.insert(HelloFlags(0x40));
    f.remove(HelloFlags::flag1);  // not present: no change
    // 0x08 and 0x40 remain; removing the absent flag1 must clear a bit, not toggle it, or the
    // value would be 0x49.
    EXPECT_EQ(f.rawValue(), 0x48);
    f.remove(HelloFlags::flag8);
    EXPECT_EQ(f, HelloFlags(0x40));
}

}  // namespace
