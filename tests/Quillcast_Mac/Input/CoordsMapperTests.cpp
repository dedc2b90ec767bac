/*
 * Checks how a normalized iPad point becomes a display point, or nothing, using one table of cases
 * run through a fresh mapper each time.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Quillcast_Mac/Input/CoordsMapper.hpp"
#include "Quillcast_Mac/Input/UnitRegion.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast {
namespace {

using platform::CGPoint;
using platform::CGRect;

// The point is first taken relative to the iPad region, then placed in the display region, then
// scaled to the bounds. For the left display, x = 0 lands halfway along a 1440 wide display
// starting at -1440, which gives -720.
TEST(CoordsMapper, PointsInPointsOut) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CGRect hd{0, 0, 1920, 1080};
    struct Case {
        std::string name;
        CGRect iPad, display;
        std::optional<CGRect> bounds;
        double x, y;
        std::optional<CGPoint> out;
    };
    // Region edges count as inside, and the far edge is held to the last pixel, 1919 and not 1920.
    // A region reaching past 1 (0.5 + 0.6) is replaced by the whole iPad, so 0.1 maps to 192. A
    // NaN coordinate, or bounds that are absent, zero-width or infinite, give no point.
    const Case cases[] = {
        {"origin", unitRect, unitRect, hd, 0, 0, CGPoint(0, 0)},
        {"far corner lands on the last pixel", unitRect, unitRect, hd, 1, 1, CGPoint(1919, 1079)},
        {"centre", unitRect, unitRect, hd, 0.5, 0.5, CGPoint(960, 540)},
        {"outside the iPad region", {0.25, 0.25, 0.5, 0.5}, unitRect, hd, 0.1, 0.5, std::nullopt},
        {"edge of the iPad region is inside",
         {0.25, 0.25, 0.5, 0.5},
         {0.5, 0.5, 0.5, 0.5},
         hd,
         0.25,
         0.25,
         CGPoint(960, 540)},
        {"far edge of the iPad region",
         {0.25, 0.25, 0.5, 0.5},
         unitRect,
         hd,
         0.75,
         0.75,
         CGPoint(1919, 1079)},
        {"display region on a left display",
         unitRect,
         {0.5, 0, 0.5, 1},
         CGRect(-1440, 0, 1440, 900),
         0,
         0,
         CGPoint(-720, 0)},
        {"overflowing iPad region is the whole iPad",
         {0.5, 0.5, 0.6, 0.6},
         unitRect,
         hd,
         0.1,
         0.1,
         CGPoint(192, 108)},
        {"negative y above the main display", unitRect, unitRect, CGRect(1920, -200, 1280, 1024), 0.5, 0,
         CGPoint(2560, -200)},
        {"NaN", unitRect, unitRect, hd, nan, 0.5, std::nullopt},
        {"no display", unitRect, unitRect, std::nullopt, 0.5, 0.5, std::nullopt},
        {"zero-width display", unitRect, unitRect, CGRect(0, 0, 0, 1080), 0.5, 0.5, std::nullopt},
        {"infinite origin", unitRect, unitRect, CGRect(-inf, 0, 1920, 1080), 0.5, 0.5, std::nullopt},
        {"infinite rectangle", unitRect, unitRect, CGRect::infinite(), 0.5, 0.5, std::nullopt},
    };
    for (const Case& c : cases) {
        const CoordsMapper mapper{ActiveArea(c.iPad, c.display, 1), c.bounds};
        // Comparing optionals covers both outcomes, a point and no point, in one check.
        EXPECT_EQ(mapper.map(c.x, c.y), c.out) << c.name;
    }
}

}  // namespace
}  // namespace quillcast
