/*
 * Fixes the arithmetic of rectangles: negative sizes, edges, intersection, union, and the special
 * null, infinite and empty values. Most checks rest on standardising, which turns a negative width
 * or height into a positive one by moving the origin. Null stands for "no rectangle" and is
 * distinct from a rectangle of zero size, a difference that union, containment and equality depend
 * on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/CoreGraphics/CGGeometry.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast::platform {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(CGRect, AccessorsReadTheStandardisedRectangle) {
    const CGRect r(10, 20, -4, -6);  // really (6, 14, 4, 6)
    // The width of -4 reaches left from x = 10, so the minimum is 10 - 4 = 6 and the original x
    // becomes the maximum.
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.minY(), 14);
    EXPECT_EQ(r.maxY(), 20);
    EXPECT_EQ(r.midX(), 8);
    EXPECT_EQ(r.midY(), 17);
    EXPECT_EQ(r.width(), 4);
    EXPECT_EQ(r.height(), 6);
    const CGRect s = r.standardized();
    EXPECT_EQ(s.origin, CGPoint(6, 14));
    EXPECT_EQ(s.size, CGSize(4, 6));
}

// With half-open edges, a point on the border between two adjoining rectangles belongs to just one
// of them.
TEST(CGRect, ContainmentIncludesMinimumAndExcludesMaximumEdges) {
    struct Case {
        CGRect rect;
        CGPoint point;
        bool inside;
    };
    // The infinite rectangle has finite edges at plus and minus half the largest double, so it
    // holds 1e300 but not infinity itself. A NaN coordinate is inside nothing here.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {0, 0}, true},
        {{0, 0, 1920, 1080}, {1919.999, 1079.999}, true},
        {{0, 0, 1920, 1080}, {1920, 500}, false},
        {{0, 0, 1920, 1080}, {500, 1080}, false},
        {{0, 0, 1920, 1080}, {-0.001, 500}, false},
        {{10, 10, -10, -10}, {0, 0}, true},  // standardised to (0, 0, 10, 10)
        {{10, 10, -10, -10}, {10, 5}, false},
        {{0, 0, 0, 10}, {0, 5}, false},  // empty
        {{0, 0, 10, 10}, {nan, 5}, false},
        {CGRect::null(), {0, 0}, false},
        {CGRect::infinite(), {-1e300, 1e300}, true},
        {CGRect::infinite(), {inf, 0}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].rect.contains(cases[i].point), cases[i].inside) << "case " << i;
}

TEST(CGRect, TouchingRectanglesDoNotIntersect) {
    struct Case {
        CGRect a, b;
        CGRect expected;  // null when they do not intersect
    };
    // The negative-size case standardises to x and y 0 to 10. Against x 5 to 15 and y -5 to 5 that
    // leaves x 5 to 10 and y 0 to 5.
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{0, 0, 10, 10}, {10, 0, 10, 10}, CGRect::null()},  // shared edge
        {{0, 0, 10, 10}, {10, 10, 5, 5}, CGRect::null()},   // shared corner
        {{0, 0, 10, 10}, {20, 0, 5, 5}, CGRect::null()},
        {{0, 0, 10, 10}, {2, 2, 0, 4}, CGRect::null()},  // no area
        {{10, 10, -10, -10}, {5, -5, 10, 10}, {5, 0, 5, 5}},
        {{0, 0, 10, 10}, CGRect::null(), CGRect::null()},
        {CGRect::infinite(), {-3, 4, 5, 6}, {-3, 4, 5, 6}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Both orders are tried because the result must not depend on which rectangle is asked.
        EXPECT_EQ(c.a.intersection(c.b), c.expected) << "case " << i;
        EXPECT_EQ(c.b.intersection(c.a), c.expected) << "case " << i;
        EXPECT_EQ(c.a.intersects(c.b), !c.expected.isNull()) << "case " << i;
    }
}

TEST(CGRect, UnionIgnoresNullAndKeepsInfinite) {
    // In x, 0 to 10 joined with 20 to 25 gives 0 to 25, gap included; in y, 0 to 10 joined with -5
    // to 0 gives -5 to 10.
    EXPECT_EQ(CGRect(0, 0, 10, 10).unionWith({20, -5, 5, 5}), CGRect(0, -5, 25, 15));
    EXPECT_EQ(CGRect::null().unionWith({1, 2, -3, 4}), CGRect(-2, 2, 3, 4));
    EXPECT_EQ(CGRect(1, 2, 3, 4).unionWith(CGRect::null()), CGRect(1, 2, 3, 4));
    EXPECT_TRUE(CGRect::null().unionWith(CGRect::null()).isNull());
    EXPECT_TRUE(CGRect::infinite().unionWith({0, 0, 1, 1}).isInfinite());
}

TEST(CGRect, NullInfiniteAndEmpty) {
    EXPECT_TRUE(CGRect::null().isNull());
    EXPECT_TRUE(CGRect::null().isEmpty());
    // The sign matters: an origin at plus infinity means null, one at minus infinity does not.
    EXPECT_TRUE(CGRect(inf, 0, 5, 5).isNull());
    EXPECT_FALSE(CGRect(-inf, 0, 5, 5).isNull());
    EXPECT_EQ(CGRect::null().width(), 0);
    EXPECT_TRUE(CGRect::null().standardized().isNull());
    EXPECT_TRUE(CGRect::null().offsetBy(1, 1).isNull());

    const double m = std::numeric_limits<double>::max();
    // Both sizes must be the largest double; halving the height alone is enough to lose the
    // infinite status.
    EXPECT_TRUE(CGRect(-m / 2, -m / 2, m, m).isInfinite());
    EXPECT_FALSE(CGRect(-m / 2, -m / 2, m, m / 2).isInfinite());
    EXPECT_EQ(CGRect::infinite().maxX(), m / 2);
    EXPECT_FALSE(CGRect::infinite().isEmpty());

    EXPECT_TRUE(CGRect(0, 0, 0, 5).isEmpty());
    // Emptiness is judged after standardising, so a width of -1 counts as 1.
    EXPECT_FALSE(CGRect(0, 0, -1, 5).isEmpty());
}

TEST(CGRect, EqualityComparesStandardisedForms) {
    EXPECT_EQ(CGRect(10, 10, -10, -10), CGRect(0, 0, 10, 10));
    EXPECT_NE(CGRect(0, 0, 10, 10), CGRect(0, 0, 10, 11));
    EXPECT_EQ(CGRect::null(), CGRect(inf, 3, 4, 5));  // every null rectangle is the empty set
    EXPECT_NE(CGRect::null(), CGRect::zero());
    // NaN differs from itself, so even identically built rectangles compare unequal.
    EXPECT_NE(CGRect(nan, 0, 1, 1), CGRect(nan, 0, 1, 1));
}

TEST(CGRect, OffsetAndInset) {
    EXPECT_EQ(CGRect(1, 2, 3, 4).offsetBy(-1, 2), CGRect(0, 4, 3, 4));
    EXPECT_EQ(CGRect(0, 0, 10, 10).insetBy(2, 3), CGRect(2, 3, 6, 4));
    // A negative inset grows the rectangle. It is standardised first, then each edge moves out by
    // 1: the origin goes to -1 and the size to 10 + 2 = 12.
    EXPECT_EQ(CGRect(10, 10, -10, -10).insetBy(-1, -1), CGRect(-1, -1, 12, 12));
    // Taking 6 from both sides needs 12 of a width of 10, which gives null and not a negative
    // width.
    EXPECT_TRUE(CGRect(0, 0, 10, 10).insetBy(6, 0).isNull());
}

TEST(CGRect, ContainsRectIncludesEdges) {
    EXPECT_TRUE(CGRect(0, 0, 10, 10).contains(CGRect(0, 0, 10, 10)));
    // A rectangle without area still has a position and can be contained, unlike null.
    EXPECT_TRUE(CGRect(0, 0, 10, 10).contains(CGRect(2, 2, 0, 0)));
    // The right edge is at 5 + 6 = 11, past 10.
    EXPECT_FALSE(CGRect(0, 0, 10, 10).contains(CGRect(5, 5, 6, 1)));
    EXPECT_FALSE(CGRect(0, 0, 10, 10).contains(CGRect::null()));
}

}  // namespace
}  // namespace quillcast::platform
