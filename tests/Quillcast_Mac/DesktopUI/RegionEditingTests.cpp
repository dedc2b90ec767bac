// The geometry of region drags at the unit square's borders, where doubles round.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quillcast_Mac/DesktopUI/RegionEditing.hpp"

namespace quillcast {
namespace {

// The size comes back bit for bit, so the origin alone absorbs the rounding; origin + size may not
// pass 1.0 even by one rounding step, or the region would no longer lie in the unit square.
TEST(RegionEditingTest, AMoveStopsAtTheBorderAndKeepsTheSize) {
    struct Case {
        double origin, size, delta, expectedOrigin;
    };
    // With origin 0.2 and size 0.5, a delta of 0.6 would put the far edge at 1.3, so the origin
    // stops at 1 - 0.5 = 0.5. A NaN delta gives origin 0 and does not leave the region at 0.2. A
    // full-size region has no room, so its origin stays 0.
    const Case cases[] = {
        {0.2, 0.5, 0.1, 0.30000000000000004},
        {0.2, 0.5, 0.6, 0.5},
        {0.2, 0.5, -0.6, 0},
        {0.2, 0.5, std::numeric_limits<double>::quiet_NaN(), 0},
        {0, 1, 0.5, 0},
    };
    for (const auto& c : cases) {
        const auto [origin, size] = moveRegionAxis(c.origin, c.size, c.delta);
        EXPECT_DOUBLE_EQ(origin, c.expectedOrigin) << c.origin << " " << c.delta;
        EXPECT_EQ(size, c.size);
        EXPECT_LE(origin + size, 1.0);
    }
}

TEST(RegionEditingTest, ATinyRegionStaysInsideAndNonEmpty) {
    // The smallest positive double vanishes when added to 0.5 or to any origin near 1, which would
    // make both edges equal. The checks therefore ask for a far edge truly greater than the
    // origin, and leave the returned size free to differ from the one passed in.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const auto [origin, size] = moveRegionAxis(0.5, tiny, 1.0);
    EXPECT_LT(origin, 1.0);
    EXPECT_GT(origin + size, origin);
    EXPECT_LE(origin + size, 1.0);
    EXPECT_TRUE((NormalizedRect{origin, 0, size, 1}.isValid()));
}

TEST(RegionEditingTest, CornerNamesAreExact) {
    EXPECT_EQ(regionCornerFromName("topLeft"), RegionCorner::topLeft);
    EXPECT_EQ(regionCornerFromName("bottomRight"), RegionCorner::bottomRight);
    // Matching is exact and case-sensitive: an unknown name, a wrong capital or empty text gives
    // nullopt and no default corner.
    EXPECT_EQ(regionCornerFromName("center"), std::nullopt);
    EXPECT_EQ(regionCornerFromName("topleft"), std::nullopt);
    EXPECT_EQ(regionCornerFromName(""), std::nullopt);
}

TEST(RegionEditingTest, NearTheBorderTheBorderWinsOverTheMinimum) {
    // The left edge stays at 0.95, which leaves 0.05 of room up to the border. The width therefore
    // ends below minimumRegionSide: widening to the minimum would cross 1.0.
    const NormalizedRect near{0.95, 0.0, 0.05, 0.5};
    const NormalizedRect result = resizeRegionCorner(RegionCorner::bottomRight, near, -0.5, 0);
    EXPECT_DOUBLE_EQ(result.x, 0.95);
    EXPECT_LE(result.x + result.width, 1.0);
    EXPECT_LT(result.width, minimumRegionSide);
    EXPECT_TRUE(result.isValid());
}

TEST(RegionEditingTest, TheUntouchedEdgesStay) {
    // Dragging the top right corner by (0.1, 0.1) moves the right edge from 0.6 to 0.7 and the top
    // from 0.3 to 0.4. The left edge 0.2 and the bottom edge 0.8 stay, so the height shrinks to
    // 0.4.
    const NormalizedRect start{0.2, 0.3, 0.4, 0.5};
    const NormalizedRect r = resizeRegionCorner(RegionCorner::topRight, start, 0.1, 0.1);
    EXPECT_DOUBLE_EQ(r.x, 0.2);
    EXPECT_DOUBLE_EQ(r.y + r.height, 0.8);
    EXPECT_NEAR(r.width, 0.5, 1e-12);
    EXPECT_NEAR(r.y, 0.4, 1e-12);
}

}  // namespace
}  // namespace quillcast
