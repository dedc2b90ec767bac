#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Quillcast_Mac/Input/DisplayCrossing.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast {
namespace {

using platform::CGPoint;
using platform::CGRect;

struct Case {
    std::string name;
    std::vector<CGRect> displays;
    std::optional<CGPoint> from;
    CGPoint to;
    std::optional<CGPoint> expected;
};

// Expected points are worked out by hand: where the segment meets the shared edge, and the clamp onto
// the display it ends on (last pixel column and row = min + size - 1).
std::vector<Case> cases() {
    const CGRect main{0, 0, 1920, 1080};
    const CGRect rightSame{1920, 0, 1920, 1080};
    const CGRect rightLow{1920, 500, 1280, 1024};
    const CGRect left{-1440, 0, 1440, 900};
    const CGRect above{200, -900, 1440, 900};
    const CGRect beyondGap{2000, 0, 1920, 1080};
    const CGRect q1{0, 0, 100, 100}, q2{100, 0, 100, 100}, q3{0, 100, 100, 100}, q4{100, 100, 100, 100};
    return {
        {"lands on the neighbour", {main, rightSame}, CGPoint(1900, 500), {1950, 520}, CGPoint(1950, 520)},
        // Meets x = 1920 at y = 780, inside the shared 0 ... 1080, then clamps on the right display.
        {"crosses then clamps", {main, rightSame}, CGPoint(1900, 500), {1950, 1200}, CGPoint(1950, 1079)},
        // Meets x = 1920 at y = 104, above the shared 500 ... 1080: stopped on the left display.
        {"misses the shared stretch", {main, rightLow}, CGPoint(1900, 100), {2000, 120}, CGPoint(1919, 120)},
        {"crosses to the left", {main, left}, CGPoint(100, 500), {-1500, 600}, CGPoint(-1440, 600)},
        {"crosses upwards", {main, above}, CGPoint(1000, 100), {1100, -1000}, CGPoint(1100, -900)},
        {"upwards beside the shared stretch", {main, above}, CGPoint(100, 100), {120, -50}, CGPoint(120, 0)},
        // No shared edge across the gap: stopped at the edge; a point on a display is taken as it is.
        {"gap stops the cursor", {main, beyondGap}, CGPoint(1900, 500), {1950, 500}, CGPoint(1919, 500)},
        {"point on a display across a gap",
         {main, beyondGap},
         CGPoint(1900, 500),
         {2100, 500},
         CGPoint(2100, 500)},
        // Exactly through the corner where four displays meet: each edge ends at the corner (the maximum
        // is excluded) or has no shared stretch, so the cursor stays on its display.
        {"through a four-way corner", {q1, q2, q3, q4}, CGPoint(50, 50), {250, 250}, CGPoint(99, 99)},
        // Just below that corner: meets y = 100 at x = 99.75 (into q3), then x = 100 at y = 100.25 (into q4).
        {"two crossings in one move", {q1, q2, q3, q4}, CGPoint(50, 50), {250, 251}, CGPoint(199, 199)},
        {"no start: nearest display", {main, rightLow}, std::nullopt, {1950, 300}, CGPoint(1919, 300)},
        {"start off every display", {main, rightLow}, CGPoint(5000, 5000), {1950, 300}, CGPoint(1919, 300)},
        {"one display", {main}, CGPoint(10, 10), {-30, 2000}, CGPoint(0, 1079)},
        {"no displays", {}, CGPoint(10, 10), {20, 20}, std::nullopt},
        {"target not finite",
         {main},
         CGPoint(10, 10),
         {std::numeric_limits<double>::infinity(), 20},
         std::nullopt},
    };
}

TEST(MoveThroughDisplays, PointsInPointsOut) {
    for (const Case& c : cases())
        EXPECT_EQ(moveThroughDisplays(c.displays, c.from, c.to), c.expected) << c.name;
}

// Segments through the top corner of a shared edge, chosen so that evaluating the crossing in plain
// double arithmetic rounds to the wrong side (checked in exact rational arithmetic): the segment from F
// passes exactly through (1920, 500), and T = F + k * ((1920, 500) - F) is exact.
TEST(MoveThroughDisplays, ExactlyThroughTheUpperCornerOfASharedEdge) {
    const CGRect leftTall{0, 0, 1920, 1080};
    const CGRect rightLow{1920, 500, 1280, 1024};  // its edge starts at the corner
    const CGRect leftLow{0, 500, 1920, 580};
    const CGRect rightTall{1920, 0, 1280, 1024};  // its edge runs on past the corner
    const CGPoint upFrom(1915.2, 713.6), upTo(1939.1999999999998, -354.4000000000001);  // k = 5

    // Upward through a corner the neighbour does not extend beyond: stopped.
    EXPECT_EQ(moveThroughDisplays(std::vector{leftTall, rightLow}, upFrom, upTo), CGPoint(1919, 0));
    // Upward, but the neighbour's edge continues above the corner: crosses.
    EXPECT_EQ(moveThroughDisplays(std::vector{leftLow, rightTall}, upFrom, upTo),
              CGPoint(1939.1999999999998, 0));
    // Downward through the corner at the start of the neighbour's edge: crosses.
    const CGPoint downFrom(1906.7, 328.2), downTo(1946.6, 843.6);  // k = 3
    EXPECT_EQ(moveThroughDisplays(std::vector{leftTall, rightLow}, downFrom, downTo), CGPoint(1946.6, 843.6));
}

// The bottom end of a shared edge belongs to neither side (maximum edges are excluded).
TEST(MoveThroughDisplays, ExactlyThroughTheLowerCornerOfASharedEdge) {
    const CGRect leftTall{0, 0, 1920, 1080};
    const CGRect rightShort{1920, 0, 1280, 500};
    const CGPoint from(1907.8, 319.8), to(1944.4, 860.4);  // through (1920, 500), k = 3
    EXPECT_EQ(moveThroughDisplays(std::vector{leftTall, rightShort}, from, to), CGPoint(1919, 860.4));
}

TEST(MoveThroughDisplays, OverlappingDisplaysEndWithoutCycling) {
    // Two displays share both edges of a strip: any crossing leads back to the other.
    const std::vector<CGRect> overlapping{{0, 0, 100, 100}, {100, 0, 100, 100}, {0, 0, 200, 100}};
    const auto result = moveThroughDisplays(overlapping, CGPoint(50, 50), {500, 60});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->y, 60);
}

}  // namespace
}  // namespace quillcast
