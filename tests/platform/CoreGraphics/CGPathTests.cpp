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
    const double t1 = (3 - std::sqrt(3.0)) / 6, t2 = (3 + std::sqrt(3.0)) / 6;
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
    segment.move({50, 50});  // a lone move draws nothing when stroked
    struct Case {
        const char* name;
        CGPathStroke stroke;
        CGRect expected;
    };
    const double r2 = std::sqrt(2.0);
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
        EXPECT_EQ(outline.elements(), segment.elements());
        CGRect box = outline.boundingBox();
        EXPECT_DOUBLE_EQ(box.minX(), c.expected.minX());
        EXPECT_DOUBLE_EQ(box.minY(), c.expected.minY());
        EXPECT_DOUBLE_EQ(box.maxX(), c.expected.maxX());
        EXPECT_DOUBLE_EQ(box.maxY(), c.expected.maxY());
    }
    EXPECT_NE(segment.copyStroking({}), segment);
}

TEST(CGPath, StrokingIsRefusedForBadParametersAndTwice) {
    CGPath path;
    path.addLines(std::array<CGPoint, 2>{{{0, 0}, {1, 1}}});
    EXPECT_DEATH(path.copyStroking({.lineWidth = -1}), "line width");
    EXPECT_DEATH(path.copyStroking({.lineWidth = NAN}), "line width");
    EXPECT_DEATH(path.copyStroking({.miterLimit = INFINITY}), "miter limit");
    EXPECT_DEATH(path.copyStroking({}).copyStroking({}), "already");
}

}  // namespace
