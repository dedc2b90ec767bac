#include <gtest/gtest.h>

#include <limits>

#include "Quillcast_Mac/Input/RelativePointerMapper.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast {
namespace {

using platform::CGPoint;
using platform::CGRect;

PencilEvent sample(EventType type, std::uint32_t timestampMs, EventFlags flags = {}) {
    return PencilEvent(type, flags, 0, 0, 0, 0, 0, timestampMs);
}

const EventFlags hovering = EventFlags::flag1 | EventFlags::flag8;
const EventFlags touching = EventFlags::flag1;

// One 1920 x 1080 display, the cursor at (500, 500), and an iPad of 1000 x 1000 points, so that a
// unit step of 0.01 is 10 iPad points.
class RelativePointerMapperTest : public ::testing::Test {
protected:
    static constexpr double side = 1000;

    RelativePointerMapperTest() : mapper([this] { return cursor; }) {
        mapper.setDisplayBounds({CGRect(0, 0, 1920, 1080)});
    }

    std::optional<CGPoint> finger(EventType type, std::uint32_t t, double x, double y, double speed = 1) {
        return mapper.mapFinger(sample(type, t), x, y, side, side, speed);
    }
    std::optional<CGPoint> pencil(EventType type, std::uint32_t t, double x, double y, EventFlags flags,
                                  double speed = 1) {
        return mapper.mapPencil(sample(type, t, flags), x, y, side, side, speed);
    }

    std::optional<CGPoint> cursor = CGPoint(500, 500);
    RelativePointerMapper mapper;
};

// Each row: a finger moves 0.5 -> 0.5 + step on x after `elapsedMs`; the cursor moves by
// 1000 * step * gain, gain = 1 + min(v / 900, 1.75), v = 1000 * step / max(dt, 1/240).
TEST_F(RelativePointerMapperTest, FingerGainFollowsSpeed) {
    struct Row {
        std::uint32_t first, second;
        double step;
        double expectedX;
    };
    const Row rows[] = {
        {100, 100, 0.01, 500 + 10 * (1 + 1200.0 / 900)},  // equal stamps: dt = 1/120, v = 1200
        {100, 101, 0.01, 500 + 10 * 2.75},                // 1 ms: dt floored to 1/240, v = 2400, capped
        {100, 110, 0.01, 500 + 10 * (1 + 1000.0 / 900)},  // v = 1000: gain 2.111
        {100, 110, 0.03, 500 + 30 * 2.75},                // v = 3000: capped at 2.75
        {4294967290u, 5, 0.01, 500 + 10 * (1 + (10 / 0.011) / 900)},  // wrapped: dt = 0.011
        {100, 110, 0, 500},                                           // no motion: gain 1, nothing moves
    };
    for (const Row& r : rows) {
        mapper.clearTracking();
        ASSERT_EQ(finger(EventType::hoverEnter, r.first, 0.5, 0.5), CGPoint(500, 500));
        const auto out = finger(EventType::move, r.second, 0.5 + r.step, 0.5);
        ASSERT_TRUE(out.has_value());
        EXPECT_NEAR(out->x, r.expectedX, 1e-9) << r.first << " -> " << r.second << " step " << r.step;
        EXPECT_NEAR(out->y, 500, 1e-9);
    }
}

TEST_F(RelativePointerMapperTest, FingerSpeedScalesTheGain) {
    finger(EventType::hoverEnter, 0, 0.5, 0.5);
    const auto out = finger(EventType::move, 10, 0.5, 0.49, 2.0);  // 10 points up in 10 ms
    ASSERT_TRUE(out.has_value());
    EXPECT_NEAR(out->y, 500 - 10 * 2.0 * (1 + 1000.0 / 900), 1e-9);
}

TEST_F(RelativePointerMapperTest, FingerTouchDownDoesNotJump) {
    finger(EventType::hoverEnter, 0, 0.5, 0.5);
    const double afterMove = 500 + 10 * (1 + 1000.0 / 900);
    ASSERT_NEAR(finger(EventType::move, 10, 0.51, 0.5)->x, afterMove, 1e-9);
    const auto down = finger(EventType::tipDown, 20, 0.9, 0.9);  // far away on the iPad
    ASSERT_TRUE(down.has_value());
    EXPECT_NEAR(down->x, afterMove, 1e-9);
    const auto next = finger(EventType::move, 30, 0.91, 0.9);  // continues from the output point
    EXPECT_NEAR(next->x, afterMove + 10 * (1 + 1000.0 / 900), 1e-9);
    EXPECT_NEAR(next->y, 500, 1e-9);
}

TEST_F(RelativePointerMapperTest, FingerRefusesBadInputWithoutTouchingTheState) {
    finger(EventType::hoverEnter, 0, 0.5, 0.5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(finger(EventType::move, 10, nan, 0.5), std::nullopt);
    EXPECT_EQ(mapper.mapFinger(sample(EventType::move, 10), 0.6, 0.5, 0, side, 1), std::nullopt);
    EXPECT_EQ(mapper.mapFinger(sample(EventType::move, 10), 0.6, 0.5, std::numeric_limits<double>::infinity(),
                               side, 1),
              std::nullopt);
    EXPECT_EQ(mapper.previousInputPoint(), CGPoint(0.5, 0.5));
    EXPECT_EQ(mapper.previousTimestampMs(), 0u);
    EXPECT_EQ(finger(EventType::pencilBarrelRoll, 10, 0.6, 0.5), std::nullopt);
}

TEST_F(RelativePointerMapperTest, FingerHoverExitReleasesAtTheOutputPoint) {
    finger(EventType::hoverEnter, 0, 0.5, 0.5);
    finger(EventType::move, 10, 0.5, 0.51);
    const double y = 500 + 10 * (1 + 1000.0 / 900);
    cursor = CGPoint(1, 1);  // not read: the output point wins
    const auto out = finger(EventType::hoverExit, 20, 0.5, 0.51);
    ASSERT_TRUE(out.has_value());
    EXPECT_NEAR(out->y, y, 1e-9);
    EXPECT_FALSE(mapper.isTrackingComplete());
    EXPECT_EQ(mapper.previousInputPoint(), std::nullopt);
    // Without an output point, cancel answers the cursor kept on the display.
    cursor = CGPoint(5000, -20);
    EXPECT_EQ(finger(EventType::cancel, 30, 0.5, 0.5), CGPoint(1919, 0));
}

TEST_F(RelativePointerMapperTest, PencilIgnoresTiming) {
    for (std::uint32_t gap : {1u, 10u, 500u}) {
        mapper.clearTracking();
        ASSERT_EQ(pencil(EventType::hoverEnter, 0, 0.5, 0.5, hovering), CGPoint(500, 500));
        const auto out = pencil(EventType::move, gap, 0.52, 0.49, hovering, 1.5);
        ASSERT_TRUE(out.has_value());
        EXPECT_NEAR(out->x, 500 + 20 * 1.5, 1e-9) << gap;
        EXPECT_NEAR(out->y, 500 - 10 * 1.5, 1e-9) << gap;
    }
}

TEST_F(RelativePointerMapperTest, PencilChangeBetweenHoverAndContactRestartsAtTheCursor) {
    pencil(EventType::hoverEnter, 0, 0.5, 0.5, hovering);
    pencil(EventType::move, 10, 0.6, 0.5, hovering);  // output (600, 500)
    cursor = CGPoint(800, 300);
    EXPECT_EQ(pencil(EventType::move, 20, 0.7, 0.5, touching), CGPoint(800, 300));
    EXPECT_EQ(mapper.pencilTouching(), true);
    EXPECT_EQ(mapper.previousInputPoint(), CGPoint(0.7, 0.5));
    const auto next = pencil(EventType::move, 30, 0.71, 0.5, touching);
    EXPECT_NEAR(next->x, 810, 1e-9);
}

TEST_F(RelativePointerMapperTest, PencilLift) {
    // While touching: the moved point, not stored, and the tracking ends.
    pencil(EventType::tipDown, 0, 0.5, 0.5, touching);
    const auto up = pencil(EventType::tipUp, 10, 0.53, 0.5, touching);
    ASSERT_TRUE(up.has_value());
    EXPECT_NEAR(up->x, 530, 1e-9);
    EXPECT_EQ(mapper.outputPoint(), std::nullopt);
    EXPECT_EQ(mapper.pencilTouching(), std::nullopt);

    // While hovering: nothing, and the tracking is cleared.
    pencil(EventType::hoverEnter, 20, 0.5, 0.5, hovering);
    EXPECT_EQ(pencil(EventType::tipUp, 30, 0.5, 0.5, hovering), std::nullopt);
    EXPECT_FALSE(mapper.isTrackingComplete());
    EXPECT_EQ(mapper.previousInputPoint(), std::nullopt);
}

TEST_F(RelativePointerMapperTest, PencilButtonAnswersTheCursorAndKeepsTheState) {
    pencil(EventType::hoverEnter, 0, 0.5, 0.5, hovering);
    cursor = CGPoint(2500, 10);
    EXPECT_EQ(pencil(EventType::pencilButton, 5, 0.9, 0.9, hovering), CGPoint(1919, 10));
    EXPECT_EQ(pencil(EventType::pencilDoubleTap, 5, 0.9, 0.9, hovering), CGPoint(1919, 10));
    EXPECT_EQ(mapper.outputPoint(), CGPoint(500, 500));
    EXPECT_EQ(mapper.previousInputPoint(), CGPoint(0.5, 0.5));
    EXPECT_EQ(pencil(EventType::fingerScroll, 5, 0.9, 0.9, hovering), std::nullopt);
}

TEST_F(RelativePointerMapperTest, MovesCrossOnlyThroughSharedEdges) {
    mapper.setDisplayBounds({CGRect(0, 0, 1920, 1080), CGRect(1920, 500, 1280, 1024)});
    // An iPad of 800 x 160 points: a step of 0.125 on both axes moves the cursor by (100, 20).
    const auto move = [&](std::uint32_t t, double x, double y) {
        return mapper.mapPencil(sample(EventType::move, t, hovering), x, y, 800, 160, 1);
    };
    cursor = CGPoint(1900, 100);
    pencil(EventType::hoverEnter, 0, 0.5, 0.5, hovering);
    EXPECT_EQ(move(10, 0.625, 0.625), CGPoint(1919, 120));  // meets x = 1920 above the shared stretch
    mapper.clearTracking();
    cursor = CGPoint(1900, 600);
    pencil(EventType::hoverEnter, 20, 0.5, 0.5, hovering);
    EXPECT_EQ(move(30, 0.625, 0.625), CGPoint(2000, 620));
}

// When the anchor itself fails (no cursor, or no display), a move has no point to move from: it answers
// the anchor's nothing and tries again on the next sample.
TEST_F(RelativePointerMapperTest, FailedAnchorAnswersNothingUntilTheCursorIsBack) {
    cursor = std::nullopt;
    EXPECT_EQ(finger(EventType::hoverEnter, 0, 0.5, 0.5), std::nullopt);
    EXPECT_EQ(finger(EventType::move, 10, 0.6, 0.5), std::nullopt);
    EXPECT_EQ(mapper.outputPoint(), std::nullopt);
    EXPECT_EQ(pencil(EventType::move, 10, 0.6, 0.5, hovering), std::nullopt);  // restart: anchor fails
    EXPECT_EQ(pencil(EventType::move, 20, 0.7, 0.5, hovering), std::nullopt);
    pencil(EventType::tipDown, 30, 0.5, 0.5, touching);
    EXPECT_EQ(pencil(EventType::tipUp, 40, 0.6, 0.5, touching), std::nullopt);

    cursor = CGPoint(700, 700);
    EXPECT_EQ(finger(EventType::move, 50, 0.6, 0.5), CGPoint(700, 700));  // anchors, moves by nothing
    EXPECT_TRUE(mapper.isTrackingComplete());
    const auto next = finger(EventType::move, 60, 0.61, 0.5);
    EXPECT_NEAR(next->x, 700 + 10 * (1 + 1000.0 / 900), 1e-9);
}

TEST_F(RelativePointerMapperTest, NoDisplaysMeansNothingEverywhere) {
    mapper.setDisplayBounds({});
    EXPECT_EQ(finger(EventType::hoverEnter, 0, 0.5, 0.5), std::nullopt);
    EXPECT_EQ(finger(EventType::move, 10, 0.6, 0.5), std::nullopt);
    EXPECT_EQ(finger(EventType::tipDown, 20, 0.6, 0.5), std::nullopt);
    EXPECT_EQ(finger(EventType::hoverExit, 30, 0.6, 0.5), std::nullopt);
    EXPECT_EQ(pencil(EventType::hoverEnter, 40, 0.5, 0.5, hovering), std::nullopt);
    EXPECT_EQ(pencil(EventType::move, 50, 0.6, 0.5, hovering), std::nullopt);
    EXPECT_EQ(pencil(EventType::pencilButton, 60, 0.6, 0.5, hovering), std::nullopt);
    EXPECT_EQ(pencil(EventType::cancel, 70, 0.6, 0.5, hovering), std::nullopt);
}

TEST_F(RelativePointerMapperTest, AnchorRefusesNonFinitePoints) {
    EXPECT_EQ(mapper.anchor(5, std::numeric_limits<double>::infinity(), 0.5), std::nullopt);
    EXPECT_EQ(mapper.previousTimestampMs(), std::nullopt);
    cursor = CGPoint(std::numeric_limits<double>::quiet_NaN(), 5);
    EXPECT_EQ(mapper.anchor(5, 0.5, 0.5), std::nullopt);
    EXPECT_EQ(mapper.previousTimestampMs(), 5u);  // the input side is taken; only the output is missing
    EXPECT_FALSE(mapper.isTrackingComplete());
}

}  // namespace
}  // namespace quillcast
