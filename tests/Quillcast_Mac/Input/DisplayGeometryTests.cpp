/*
 * Checks three functions on display rectangles with tables of worked cases: clampPoint onto one
 * rectangle, clampToDisplays onto the nearest of several, and isUsableDisplayBounds, which accepts
 * or refuses a rectangle. An axis clamps to min + size - 1, so a display 1920 wide stops a point
 * at 1919.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Quillcast_Mac/Input/DisplayGeometry.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast {
namespace {

using platform::CGPoint;
using platform::CGRect;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The minimum wins over the maximum: at size 0.5 the upper limit would be 10 + 0.5 - 1 = 9.5,
// below the minimum 10, and the result is still 10.
TEST(ClampPoint, ClampsEachAxisPixelInclusively) {
    struct Case {
        CGPoint in;
        CGRect rect;
        CGPoint out;
    };
    const Case cases[] = {
        {{5000, -3}, {0, 0, 1920, 1080}, {1919, 0}},
        {{1920, 1080}, {0, 0, 1920, 1080}, {1919, 1079}},
        {{960.5, 540.25}, {0, 0, 1920, 1080}, {960.5, 540.25}},
        {{-5000, 5000}, {-1440, 0, 1440, 900}, {-1440, 899}},
        {{50, 50}, {10, 10, 1, 0.5}, {10, 10}},   // size 1 and below collapse to the minimum
        {{-50, -50}, {10, 20, -5, -5}, {5, 15}},  // read from the standardised rectangle
        {{1e300, -1e300}, {0, 0, 1920, 1080}, {1919, 0}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CGPoint p = clampPoint(cases[i].in, cases[i].rect);
        EXPECT_EQ(p, cases[i].out) << "case " << i;
    }
}

// The axes are independent: a NaN x passes through while y still clamps to 99. NaN never equals
// itself, hence isnan.
TEST(ClampPoint, NaNStaysNaN) {
    const CGPoint p = clampPoint({nan, 5000}, {0, 0, 100, 100});
    EXPECT_TRUE(std::isnan(p.x));
    EXPECT_EQ(p.y, 99);
}

// Distance runs to the clamped point, not to the edge, which puts the tie at 1969.5: 1969.5 - 1919
// = 50.5 and 2020 - 1969.5 = 50.5.
TEST(ClampToDisplays, PicksTheNearestDisplayAndTheFirstOnATie) {
    const std::vector<CGRect> twoWithGap{{0, 0, 1920, 1080}, {2020, 0, 1920, 1080}};
    struct Case {
        CGPoint in;
        std::optional<CGPoint> out;
    };
    const Case cases[] = {
        {{100, 100}, CGPoint(100, 100)},        // on a display: unchanged
        {{1919.5, 100}, CGPoint(1919.5, 100)},  // still inside (maximum edge excluded at 1920)
        {{1950, 500}, CGPoint(1919, 500)},      // 31 from the left display, 70 from the right
        {{2000, 500}, CGPoint(2020, 500)},      // 81 against 20
        {{1969.5, 500}, CGPoint(1919, 500)},    // half-way: the first display wins
        {{4000, -100}, CGPoint(3939, 0)},      {{inf, 0}, std::nullopt}, {{0, nan}, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(clampToDisplays(twoWithGap, cases[i].in), cases[i].out) << "case " << i;
    // With no displays there is nothing to clamp onto, so even a finite point gives no result.
    EXPECT_EQ(clampToDisplays({}, {0, 0}), std::nullopt);
}

// Finite members are not enough: max + max overflows to infinity, and near 1e17 doubles lie 16
// apart, so adding a width of 1 changes nothing.
TEST(IsUsableDisplayBounds, RefusesEveryRectangleADisplayCannotHave) {
    const double m = std::numeric_limits<double>::max();
    struct Case {
        CGRect rect;
        bool usable;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, true},    {{-1440, -200, 1440, 900}, true},
        {{100, 100, -50, 50}, true},  // standardised: (50, 100, 50, 50)
        {{0, 0, 0, 1080}, false},      {{0, 0, 1920, 0}, false},
        {{inf, 0, 1920, 1080}, false}, {{-inf, 0, 1920, 1080}, false},
        {{0, nan, 1920, 1080}, false}, {{0, 0, nan, 1080}, false},
        {CGRect::infinite(), false},   {CGRect::null(), false},
        {{m, 0, m, 1080}, false},     // maximum x overflows
        {{1e17, 0, 1, 1080}, false},  // the width vanishes in the rounding: min x == max x
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(isUsableDisplayBounds(cases[i].rect), cases[i].usable) << "case " << i;
}

}  // namespace
}  // namespace quillcast
