/*
 * Checks the fixed tables behind three input settings: the clutch keys with their key codes and
 * modifier bits, and the raw strings of the two mapping modes. Raw strings are matched exactly, so
 * a wrong case or an unknown name gives nullopt. The clutch key tests also fix how a flags word is
 * read to decide that one particular key is held.
 */
#include <gtest/gtest.h>

#include "Quillcast_Mac/Input/DisplayMappingMode.hpp"
#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/PencilMappingMode.hpp"

namespace quillcast {
namespace {

TEST(DrawClutchKey, TableOfKeys) {
    struct Row {
        DrawClutchKey key;
        const char* raw;
        std::uint16_t code;
        std::uint64_t mask, side;
    };
    // The rows stand in enum order, because the loop compares the index with both the enum's value
    // and its place in allDrawClutchKeys. A left and right pair shares its mask, so only the side
    // bit tells them apart.
    const Row rows[] = {
        {DrawClutchKey::leftShift, "leftShift", 56, 0x20000, 0x2},
        {DrawClutchKey::rightShift, "rightShift", 60, 0x20000, 0x4},
        {DrawClutchKey::leftControl, "leftControl", 59, 0x40000, 0x1},
        {DrawClutchKey::rightControl, "rightControl", 62, 0x40000, 0x2000},
        {DrawClutchKey::leftOption, "leftOption", 58, 0x80000, 0x20},
        {DrawClutchKey::rightOption, "rightOption", 61, 0x80000, 0x40},
    };
    // This must be an ASSERT: the loop indexes allDrawClutchKeys by row, and a shorter list would
    // be read past its end.
    ASSERT_EQ(std::size(rows), allDrawClutchKeys.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(allDrawClutchKeys[i], r.key);
        EXPECT_EQ(static_cast<size_t>(r.key), i);
        EXPECT_EQ(rawValue(r.key), r.raw);
        EXPECT_EQ(drawClutchKeyFromRaw(r.raw), r.key);
        EXPECT_EQ(virtualKeyCode(r.key), r.code);
        EXPECT_EQ(modifierMask(r.key), r.mask);
        EXPECT_EQ(sideBit(r.key), r.side);
    }
    EXPECT_EQ(drawClutchKeyFromRaw("LeftShift"), std::nullopt);
    EXPECT_EQ(drawClutchKeyFromRaw("shift"), std::nullopt);
}

TEST(DrawClutchKey, DownNeedsBothTheMaskAndTheSideBit) {
    // The extra 0x100 belongs to neither value and must not disturb the answer.
    EXPECT_TRUE(isDown(DrawClutchKey::rightShift, 0x20000 | 0x4 | 0x100));
    EXPECT_FALSE(isDown(DrawClutchKey::rightShift, 0x20000 | 0x2));  // left shift held
    EXPECT_FALSE(isDown(DrawClutchKey::rightShift, 0x4));            // side bit without the mask
    EXPECT_TRUE(isDown(DrawClutchKey::rightControl, 0x40000 | 0x2000));
    EXPECT_FALSE(isDown(DrawClutchKey::leftOption, 0x80000 | 0x40));
}

TEST(PencilMappingMode, RawValues) {
    EXPECT_EQ(rawValue(PencilMappingMode::absolute), "absolute");
    EXPECT_EQ(pencilMappingModeFromRaw("relative"), PencilMappingMode::relative);
    EXPECT_EQ(pencilMappingModeFromRaw("Relative"), std::nullopt);
}

TEST(DisplayMappingMode, RawValues) {
    EXPECT_EQ(rawValue(DisplayMappingMode::matchAspect), "matchAspect");
    EXPECT_EQ(displayMappingModeFromRaw("custom"), DisplayMappingMode::custom);
    EXPECT_EQ(displayMappingModeFromRaw("full"), DisplayMappingMode::full);
    EXPECT_EQ(displayMappingModeFromRaw("lockAspect"), std::nullopt);
}

}  // namespace
}  // namespace quillcast
