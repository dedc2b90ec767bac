#include "shared/PencilEvent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillcast;

namespace {

PencilEvent event(EventType type, std::uint8_t flags) {
    return PencilEvent(type, EventFlags(flags), 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0);
}

TEST(EventType, RawValuesInDeclarationOrderFromZero) {
    EXPECT_EQ(eventTypeFromRaw(0), EventType::move);
    EXPECT_EQ(eventTypeFromRaw(3), EventType::pencilButton);
    EXPECT_EQ(eventTypeFromRaw(5), EventType::hoverExit);
    EXPECT_EQ(eventTypeFromRaw(8), EventType::pencilBarrelRoll);
    EXPECT_EQ(eventTypeFromRaw(11), EventType::fingerScrollEnd);
    EXPECT_EQ(eventTypeFromRaw(12), std::nullopt);
    EXPECT_EQ(eventTypeFromRaw(255), std::nullopt);
}

TEST(PencilEvent, FingerPredicates) {
    struct Case {
        EventType type;
        std::uint8_t flags;
        bool fingerSample, fingerScroll, hoverExit64, hoverExit128;
    };
    const Case cases[] = {
        {EventType::move, 0, true, false, false, false},
        {EventType::move, 8, true, false, false, false},
        {EventType::move, 1, false, false, false, false},
        {EventType::move, 2, false, false, false, false},
        {EventType::move, 4, true, false, false, false},
        {EventType::tipDown, 0xFC, true, false, false, false},
        {EventType::cancel, 0, true, false, false, false},
        {EventType::pencilButton, 0, false, false, false, false},
        {EventType::pencilDoubleTap, 0, false, false, false, false},
        {EventType::pencilBarrelRoll, 0, false, false, false, false},
        {EventType::fingerScrollBegin, 0, true, true, false, false},
        {EventType::fingerScroll, 1, false, true, false, false},
        {EventType::fingerScrollEnd, 0, true, true, false, false},
        {EventType::hoverExit, 64, true, false, true, false},
        {EventType::hoverExit, 64 | 8, true, false, false, false},
        {EventType::hoverExit, 128, true, false, false, true},
        {EventType::hoverExit, 128 | 64, true, false, false, false},
        {EventType::hoverEnter, 64, true, false, false, false},
        {EventType::move, 128, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(rawValue(c.type)) << " flags " << int(c.flags));
        const PencilEvent e = event(c.type, c.flags);
        EXPECT_EQ(e.isFingerSample(), c.fingerSample);
        EXPECT_EQ(e.isFingerScroll(), c.fingerScroll);
        EXPECT_EQ(e.isFlag64HoverExit(), c.hoverExit64);
        EXPECT_EQ(e.isFlag128HoverExit(), c.hoverExit128);
    }
}

TEST(PencilEvent, CreationLeavesFingerPortraitOff) {
    PencilEvent e(EventType::tipDown, EventFlags::flag1, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 77);
    EXPECT_FALSE(e.fingerPortrait);
    EXPECT_EQ(e.timestampMs, 77u);
    EXPECT_EQ(e.azimuth, 0.5f);
}

TEST(PencilEvent, EqualityComparesFloatsAsNumbers) {
    const PencilEvent a(EventType::move, EventFlags(), 0.0f, 0.5f, 0.25f, 1.0f, 2.0f, 9);
    PencilEvent b = a;
    EXPECT_EQ(a, b);
    b.x = -0.0f;
    EXPECT_EQ(a, b);  // 0 equals -0
    b.fingerPortrait = true;
    EXPECT_NE(a, b);
    b = a;
    b.timestampMs = 10;
    EXPECT_NE(a, b);
    b = a;
    b.altitude = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(b, b);  // a NaN field never equals, not even itself
}

}  // namespace
