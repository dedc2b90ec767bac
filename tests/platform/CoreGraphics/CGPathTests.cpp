/*
 * Checks how paths are built, measured and stroked. Builder calls append elements in order and
 * move the current point, which lines and curves need before they can begin. Arcs and rounded
 * corners are turned into cubic curves, so their tests compare control points or sample the curves
 * against the true circle. Stroking gives a path with the same elements plus stroke settings, and
 * those settings widen its bounding box. Invalid arguments are caller errors that end the process.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/CoreGraphics/CGPath.hpp"

using namespace quillcast::platform;

namespace {

using Type = CGPathElement::Type;

TEST(CGPath, RecordsElementsInOrder) {
    CGPath path;
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(path.currentPoint(), std::nullopt);
    path.move({1, 2});
    path.addLine({3, 4});
    // The call takes the end point first and then the two controls, but the stored element lists
    // the controls first and the end last.
    path.addCurve({9, 9}, {5, 6}, {7, 8});
    path.closeSubpath();
    const std::vector<CGPathElement> expected{
        {Type::moveToPoint, {CGPoint(1, 2)}},
        {Type::addLineToPoint, {CGPoint(3, 4)}},
        {Type::addCurveToPoint, {CGPoint(5, 6), CGPoint(7, 8), CGPoint(9, 9)}},
        {Type::closeSubpath, {}},
    };
    EXPECT_EQ(path.elements(), expected);
    EXPECT_EQ(path.currentPoint(), CGPoint(1, 2));  // back at the subpath's start
    EXPECT_FALSE(path.stroke());
}

// The first point becomes a move and the others lines. An empty list adds no element, not even a
// move.
TEST(CGPath, AddLinesMovesThenLines) {
    const CGPoint points[] = {{0, 0}, {1, 0}, {1, 1}};
    CGPath viaLines;
    viaLines.addLines(points);
    CGPath byHand;
    byHand.move({0, 0});
    byHand.addLine({1, 0});
    byHand.addLine({1, 1});
    EXPECT_EQ(viaLines, byHand);
    CGPath none;
    none.addLines({});
    EXPECT_TRUE(none.isEmpty());
    none.closeSubpath();  // nothing to close
    EXPECT_TRUE(none.isEmpty());
}

TEST(CGPath, ALineWithoutACurrentPointIsACallerFault) {
    EXPECT_DEATH(CGPath().addLine({1, 1}), "current point");
}

TEST(CGPath, BoundingBoxOfLinesAndMoves) {
    CGPath path;
    EXPECT_TRUE(path.boundingBox().isNull());
    // The points span x -1 to 10 and y -2 to 5, hence a box 11 wide and 7 high; both the 10 and
    // the -2 come from the final move.
    path.addLines(std::array<CGPoint, 3>{{{2, 3}, {-1, 5}, {4, 4}}});
    path.move({10, -2});  // a lone move still counts for the path itself
    EXPECT_EQ(path.boundingBox(), CGRect(-1, -2, 11, 7));
}

TEST(CGPath, BoundingBoxOfACurveHoldsTheCurveNotItsControlPoints) {
    // B(t) from (0,0) with controls (0,1), (1,1) to (1,0): y peaks at t = 1/2 with
    // 3 (1/4)(1/2) + 3 (1/2)(1/4) = 3/4; x runs monotonically from 0 to 1.
    CGPath path;
    path.move({0, 0});
    path.addCurve({1, 0}, {0, 1}, {1, 1});
    CGRect box = path.boundingBox();
    EXPECT_DOUBLE_EQ(box.minX(), 0);
    EXPECT_DOUBLE_EQ(box.maxX(), 1);
    EXPECT_DOUBLE_EQ(box.minY(), 0);
    EXPECT_DOUBLE_EQ(box.maxY(), 0.75);

    // An S-curve overshooting both ends in x: x(t) = 6t(1-t)(1-2t) turns at t = (3 ± sqrt 3)/6.
    CGPath s;
    s.move({0, 0});
    s.addCurve({0, 3}, {2, 1}, {-2, 2});
    box = s.boundingBox();
    // The turning points solve 6t² - 6t + 1 = 0. At t1, about 0.211, x is about 0.577, far inside
    // the control's 2, so a box built from control points would fail.
    const double t1 = (3 - std::sqrt(3.0)) / 6, t2 = (3 + std::sqrt(3.0)) / 6;
    // The cubic's x with its end terms left out, as both ends have x = 0; the controls contribute
    // 2 and -2.
    auto x = [](double t) { return 3 * (1 - t) * (1 - t) * t * 2 + 3 * (1 - t) * t * t * -2; };
    EXPECT_NEAR(box.maxX(), x(t1), 1e-12);
    EXPECT_NEAR(box.minX(), x(t2), 1e-12);
    EXPECT_DOUBLE_EQ(box.minY(), 0);
    EXPECT_DOUBLE_EQ(box.maxY(), 3);
}

TEST(CGPath, StrokeOutlineBoundingBoxes) {
    CGPath segment;
    segment.move({0, 0});
    segment.addLine({10, 0});
    // The point would stretch an unstroked box to 50, so every expected box below also shows that
    // stroking leaves it out.
    segment.move({50, 50});  // a lone move draws nothing when stroked
    struct Case {
        const char* name;
        CGPathStroke stroke;
        CGRect expected;
    };
    const double r2 = std::sqrt(2.0);
    // Width 2 gives a half width of 1, which each style multiplies: by 1 for round, by the square
    // root of 2 for square caps, by the limit of 4 for miters. The miter box is thus x -4 to 14,
    // 18 wide. It is an outer bound, since it applies even to this single segment, which has no
    // join.
    const Case cases[] = {
        {"round: exactly half the width around the line",
         {2, CGLineCap::round, CGLineJoin::round, 1},
         CGRect(-1, -1, 12, 2)},
        {"square caps reach the corner of the half-width square",
         {2, CGLineCap::square, CGLineJoin::bevel, 1},
         CGRect(-r2, -r2, 10 + 2 * r2, 2 * r2)},
        {"miter joins reach the miter limit",
         {2, CGLineCap::butt, CGLineJoin::miter, 4},
         CGRect(-4, -4, 18, 8)},
        {"a miter limit below 1 bevels", {2, CGLineCap::butt, CGLineJoin::miter, 0.5}, CGRect(-1, -1, 12, 2)},
        {"zero width", {0, CGLineCap::round, CGLineJoin::round, 1}, CGRect(0, 0, 10, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGPath outline = segment.copyStroking(c.stroke);
        EXPECT_EQ(outline.stroke(), c.stroke);
        // The outline is not computed into new elements; the path keeps its own and carries the
        // stroke beside them.
        EXPECT_EQ(outline.elements(), segment.elements());
        CGRect box = outline.boundingBox();
        EXPECT_DOUBLE_EQ(box.minX(), c.expected.minX());
        EXPECT_DOUBLE_EQ(box.minY(), c.expected.minY());
        EXPECT_DOUBLE_EQ(box.maxX(), c.expected.maxX());
        EXPECT_DOUBLE_EQ(box.maxY(), c.expected.maxY());
    }
    // Equality takes the stroke into account, so a stroked path differs from its source even
    // though the elements match.
    EXPECT_NE(segment.copyStroking({}), segment);
}

// Width must be neither negative nor NaN, and the miter limit must be finite. A path that already
// has a stroke cannot take a second one.
TEST(CGPath, StrokingIsRefusedForBadParametersAndTwice) {
    CGPath path;
    path.addLines(std::array<CGPoint, 2>{{{0, 0}, {1, 1}}});
    EXPECT_DEATH(path.copyStroking({.lineWidth = -1}), "line width");
    EXPECT_DEATH(path.copyStroking({.lineWidth = NAN}), "line width");
    EXPECT_DEATH(path.copyStroking({.miterLimit = INFINITY}), "miter limit");
    EXPECT_DEATH(path.copyStroking({}).copyStroking({}), "already");
}

}  // namespace

namespace {

// The distance of the control points along the tangent for a quarter circle of radius 1.
constexpr double kappa = 0.5522847498307936;

double distance(CGPoint a, CGPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Evaluates one cubic element at t from 0 to 1. The element does not hold its own start, so the
// caller passes the end of the previous element as p0.
CGPoint cubicPoint(CGPoint p0, const CGPathElement& c, double t) {
    const double u = 1 - t;
    // The four weights add up to 1: at t = 0 the result is p0, at t = 1 the element's last point.
    auto mix = [&](double a, double b, double cc, double d) {
        return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * cc + t * t * t * d;
    };
    return {mix(p0.x, c.points[0].x, c.points[1].x, c.points[2].x),
            mix(p0.y, c.points[0].y, c.points[1].y, c.points[2].y)};
}

TEST(CGPath, QuadraticCurvesAreKeptAndBoundedByTheCurve) {
    CGPath path;
    path.move({0, 0});
    // As with cubics, the end comes first in the call and last in the element.
    path.addQuadCurve({2, 0}, {1, 2});
    ASSERT_EQ(path.elements().size(), 2u);
    EXPECT_EQ(path.elements()[1], (CGPathElement{Type::addQuadCurveToPoint, {CGPoint(1, 2), CGPoint(2, 0)}}));
    EXPECT_EQ(path.currentPoint(), CGPoint(2, 0));
    // The top of the curve is at t = 1/2: y = 1, not the control's 2.
    const CGRect box = path.boundingBox();
    EXPECT_DOUBLE_EQ(box.maxY(), 1);
    EXPECT_DOUBLE_EQ(box.minX(), 0);
    EXPECT_DOUBLE_EQ(box.maxX(), 2);
    // Each cubic control lies two thirds of the way from an end to the quadratic control. From (0,
    // 0) towards (1, 2) that is (2/3, 4/3); from (2, 0) it is (2 - 2/3, 4/3) = (4/3, 4/3). The
    // start is passed in because the element lacks it.
    const CGPathElement cubic = CGPath::quadAsCubic({0, 0}, path.elements()[1]);
    EXPECT_EQ(cubic.type, Type::addCurveToPoint);
    EXPECT_DOUBLE_EQ(cubic.points[0].x, 2.0 / 3);
    EXPECT_DOUBLE_EQ(cubic.points[0].y, 4.0 / 3);
    EXPECT_DOUBLE_EQ(cubic.points[1].x, 4.0 / 3);
    EXPECT_DOUBLE_EQ(cubic.points[1].y, 4.0 / 3);
    EXPECT_EQ(cubic.points[2], CGPoint(2, 0));
    CGPath none;
    EXPECT_DEATH(none.addQuadCurve({1, 1}, {0, 1}), "current point");
}

TEST(CGPath, AQuarterArcIsOneCubicWithTheStandardControls) {
    CGPath path;
    // The path is empty, so the arc opens with a move to its start, the point at angle 0.
    path.addArc({0, 0}, 1, 0, M_PI / 2, false);
    ASSERT_EQ(path.elements().size(), 2u);
    EXPECT_EQ(path.elements()[0], (CGPathElement{Type::moveToPoint, {CGPoint(1, 0)}}));
    const CGPathElement& c = path.elements()[1];
    ASSERT_EQ(c.type, Type::addCurveToPoint);
    EXPECT_NEAR(c.points[0].x, 1, 1e-15);
    EXPECT_NEAR(c.points[0].y, kappa, 1e-15);
    EXPECT_NEAR(c.points[1].x, kappa, 1e-15);
    EXPECT_NEAR(c.points[1].y, 1, 1e-15);
    EXPECT_NEAR(c.points[2].x, 0, 1e-15);
    EXPECT_NEAR(c.points[2].y, 1, 1e-15);
}

TEST(CGPath, ArcsRunTheWayAskedInPiecesOfAtMostAQuarterTurn) {
    struct Case {
        const char* name;
        double start, end;  // degrees
        bool clockwise;
        std::size_t pieces;
        double midAngle;  // degrees, an angle the arc passes through halfway
    };
    // The piece count is the sweep divided by 90 degrees, rounded up. Clockwise from 300.5 to
    // 145.5 sweeps 155 degrees, so 2 pieces, halfway at 300.5 - 77.5 = 223. Counter-clockwise from
    // 0 to -90 has to go 270 degrees, so 3 pieces, halfway at 135.
    const std::vector<Case> cases{
        {"clockwise through the bottom", 300.5, 145.5, true, 2, 223},
        {"counter-clockwise the long way", 0, -90, false, 3, 135},
        {"clockwise the long way", 0, 90, true, 3, -135},
        {"a full turn", 0, 360, false, 4, 180},
        {"a small clockwise step", 10, 5, true, 1, 7.5},
    };
    const CGPoint centre(3, -2);
    const double radius = 0.37;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGPath path;
        path.addArc(centre, radius, c.start * M_PI / 180, c.end * M_PI / 180, c.clockwise);
        // The extra element is the opening move.
        ASSERT_EQ(path.elements().size(), c.pieces + 1);
        auto at = [&](double degrees) {
            return CGPoint(centre.x + radius * std::cos(degrees * M_PI / 180),
                           centre.y + radius * std::sin(degrees * M_PI / 180));
        };
        EXPECT_LT(distance(path.elements()[0].points[0], at(c.start)), 1e-12);
        EXPECT_LT(distance(*path.currentPoint(), at(c.end)), 1e-12);
        // Every piece stays on the circle (a cubic strays by less than 3e-4 of the radius).
        CGPoint from = path.elements()[0].points[0];
        bool passesMid = false;
        for (std::size_t i = 1; i < path.elements().size(); ++i) {
            const CGPathElement& piece = path.elements()[i];
            ASSERT_EQ(piece.type, Type::addCurveToPoint);
            // The step is an exact binary fraction, so t reaches 1 precisely. The samples include
            // t = 0.5 and both ends, and the arc's halfway point falls on one of these whether the
            // number of pieces is odd or even.
            for (double t = 0; t <= 1; t += 0.125) {
                const CGPoint p = cubicPoint(from, piece, t);
                EXPECT_NEAR(distance(p, centre), radius, 3e-4 * radius);
                // End points alone could not tell the short way round from the long way; passing
                // near the middle angle does.
                if (distance(p, at(c.midAngle)) < 0.01 * radius) passesMid = true;
            }
            // The next piece starts where this one ended.
            from = piece.points[2];
        }
        EXPECT_TRUE(passesMid);
    }
}

TEST(CGPath, AnArcAfterAPointBeginsWithALineAndEqualAnglesAddOnlyThat) {
    CGPath path;
    path.move({0, 0});
    // Angle pi on a circle of radius 1 around (5, 0) is the point (4, 0). The current point is
    // elsewhere, so a line joins them, and the zero sweep adds no curve.
    path.addArc({5, 0}, 1, M_PI, M_PI, false);
    ASSERT_EQ(path.elements().size(), 2u);
    EXPECT_EQ(path.elements()[1].type, Type::addLineToPoint);
    EXPECT_LT(distance(path.elements()[1].points[0], {4, 0}), 1e-15);
    EXPECT_DEATH(path.addArc({0, 0}, -1, 0, 1, false), "bad arc");
    EXPECT_DEATH(path.addArc({0, 0}, 1, NAN, 1, false), "bad arc");
}

TEST(CGPath, RoundedRectanglesRunCounterClockwiseFromTheBottomEdge) {
    const double k = kappa;
    struct Case {
        const char* name;
        CGRect rect;
        double rx, ry;
        std::vector<CGPathElement> expected;
    };
    // Every corner starts and ends one radius from the rectangle's corner, with controls kappa
    // times the radius along each side: from (8, 0) the first is 8 + 2k. With zero radius the four
    // curves are dropped, leaving 6 elements instead of 10, including an explicit line back to the
    // start before the close.
    const std::vector<Case> cases{
        {"radius 2 on 10 by 6",
         CGRect(0, 0, 10, 6),
         2,
         2,
         {{Type::moveToPoint, {CGPoint(2, 0)}},
          {Type::addLineToPoint, {CGPoint(8, 0)}},
          {Type::addCurveToPoint, {CGPoint(8 + 2 * k, 0), CGPoint(10, 2 - 2 * k), CGPoint(10, 2)}},
          {Type::addLineToPoint, {CGPoint(10, 4)}},
          {Type::addCurveToPoint, {CGPoint(10, 4 + 2 * k), CGPoint(8 + 2 * k, 6), CGPoint(8, 6)}},
          {Type::addLineToPoint, {CGPoint(2, 6)}},
          {Type::addCurveToPoint, {CGPoint(2 - 2 * k, 6), CGPoint(0, 4 + 2 * k), CGPoint(0, 4)}},
          {Type::addLineToPoint, {CGPoint(0, 2)}},
          {Type::addCurveToPoint, {CGPoint(0, 2 - 2 * k), CGPoint(2 - 2 * k, 0), CGPoint(2, 0)}},
          {Type::closeSubpath, {}}}},
        {"no radius, negative size standardized",
         CGRect(4, 3, -4, -3),
         0,
         0,
         {{Type::moveToPoint, {CGPoint(0, 0)}},
          {Type::addLineToPoint, {CGPoint(4, 0)}},
          {Type::addLineToPoint, {CGPoint(4, 3)}},
          {Type::addLineToPoint, {CGPoint(0, 3)}},
          {Type::addLineToPoint, {CGPoint(0, 0)}},
          {Type::closeSubpath, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGPath path;
        path.addRoundedRect(c.rect, c.rx, c.ry);
        ASSERT_EQ(path.elements().size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(path.elements()[i].type, c.expected[i].type) << i;
            // All three slots are compared whatever the element type, so slots that a type does
            // not use must match too.
            for (int p = 0; p < 3; ++p)
                EXPECT_LT(distance(path.elements()[i].points[p], c.expected[i].points[p]), 1e-12)
                    << i << "/" << p;
        }
        const CGRect box = path.boundingBox();
        EXPECT_DOUBLE_EQ(box.width(), c.rect.standardized().width());
        EXPECT_DOUBLE_EQ(box.height(), c.rect.standardized().height());
    }
    // Radii larger than half a side are clamped: 10 by 6 with 9 and 9 is a stadium of radii 5 and 3.
    CGPath clamped;
    // With the horizontal radius cut to 5, the two bottom corners meet at x = 5. The bottom line
    // is kept with zero length, so the element order stays the same.
    clamped.addRoundedRect(CGRect(0, 0, 10, 6), 9, 9);
    EXPECT_EQ(clamped.elements()[0].points[0], CGPoint(5, 0));
    EXPECT_EQ(clamped.elements()[1].points[0], CGPoint(5, 0));
    EXPECT_DEATH(clamped.addRoundedRect(CGRect(0, 0, 1, 1), -1, 0), "corner radii");
}

}  // namespace
