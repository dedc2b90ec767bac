/*
 * Checks the menu-bar icons in two ways: by the drawing steps they issue and by the pixels they
 * leave. The step tests draw into a recording context and compare the record with hand-written
 * lists given at u = 1, multiplied by the scale under test. Several checks address steps by fixed
 * index, so the step list, its length check and those indices have to change together. The raster
 * tests draw the icon once per test through Cairo, write a PNG, read it back and sample it at
 * points given in icon units.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Quillcast_Mac/MenuBar/MenuBarIcon.hpp"
#include "platform/CoreGraphics/CairoCGContext.hpp"
#include "platform/CoreGraphics/RecordingCGContext.hpp"
#include "shared/BluetoothMark.hpp"
#include "tests/support/PNGPixels.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast {
namespace {

using platform::CGColor;
using platform::CGContextStep;
using platform::CGPath;
using platform::CGPathElement;
using platform::CGPoint;
using platform::CGRect;
using Kind = CGContextStep::Kind;
using Type = CGPathElement::Type;

// Used where the reference coordinates are rounded to four decimals; those comparisons allow an
// error of 1e-4 in icon units, scaled by u.
double distance(CGPoint a, CGPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// One expected step: its kind and, where it has them, its numbers (line widths, or an ellipse's
// rectangle as x, y, width, height), all at u = 1.
struct Expected {
    Kind kind;
    // Left empty for a step without numbers, and then the recorded step must have none either,
    // because the sizes are compared first.
    std::vector<double> numbers = {};
};

// Builds 38 steps: 0 to 8 set up the state and stroke the frame, 9 to 21 fill the dots, and 22 to
// 37 draw the pencil and close the layer. The drawing test relies on these positions, so a step
// added here shifts the indices it uses.
std::vector<Expected> iconSteps() {
    std::vector<Expected> steps{
        {Kind::saveGState},     {Kind::beginTransparencyLayer},
        {Kind::setStrokeColor}, {Kind::setFillColor},
        {Kind::setLineCap},     {Kind::setLineJoin},
        {Kind::addPath},        {Kind::setLineWidth, {1.24}},
        {Kind::strokePath},
    };
    // The thirteen dots in their order, each a circle of radius 0.72 about its centre.
    const std::vector<std::pair<double, double>> centres{
        {4.7, 4.7},  {7.3, 4.7}, {9.9, 4.7}, {12.5, 4.7}, {4.7, 7.3},  {7.3, 7.3},  {9.9, 7.3},
        {12.5, 7.3}, {4.7, 9.9}, {7.3, 9.9}, {9.9, 9.9},  {4.7, 12.5}, {7.3, 12.5},
    };
    // The centres lie on a four by four grid with a pitch of 2.6, without the three places under
    // the pencil: (12.5, 9.9), (9.9, 12.5) and (12.5, 12.5). A centre at 4.7 gives a rectangle
    // that starts at 3.98 and is 1.44 wide.
    for (auto [x, y] : centres) steps.push_back({Kind::fillEllipse, {x - 0.72, y - 0.72, 1.44, 1.44}});
    const std::vector<Expected> pencil{
        {Kind::saveGState},
        {Kind::setBlendMode},
        {Kind::addPath},
        {Kind::fillPath},
        {Kind::addPath},
        {Kind::setLineWidth, {2.86}},
        {Kind::strokePath},
        {Kind::restoreGState},
        {Kind::addPath},
        {Kind::setLineWidth, {1.1}},
        {Kind::strokePath},
        {Kind::addPath},
        {Kind::setLineWidth, {0.84}},
        {Kind::strokePath},
        {Kind::endTransparencyLayer},
        {Kind::restoreGState},
    };
    steps.insert(steps.end(), pencil.begin(), pencil.end());
    return steps;
}

// A step with a rectangle is reduced to four numbers so that ellipses and line widths can be
// compared by the same loop.
std::vector<double> numbersOf(const CGContextStep& step) {
    if (step.rect) return {step.rect->minX(), step.rect->minY(), step.rect->width(), step.rect->height()};
    return step.numbers;
}

// The outline's element types and end points (with the controls of its quadratic curves), in icon
// coordinates at u = 1, as the drawing's reference lists them.
struct OutlinePoint {
    Type type;
    CGPoint end;
    // Set for the quadratic curves and empty for the lines, which makes the test skip the control
    // point check.
    std::optional<CGPoint> control = std::nullopt;
};
// These eight elements follow the move and the two cubic pieces of the tip, so entry i is compared
// with outline element 3 + i.
const std::vector<OutlinePoint> outlineAfterTheTip{
    {Type::addLineToPoint, {12.5902, 13.9877}},
    {Type::addQuadCurveToPoint, {13.3116, 14.8271}, CGPoint(12.9094, 14.4520)},
    {Type::addLineToPoint, {14.5741, 16.0043}},
    {Type::addQuadCurveToPoint, {15.3090, 15.9787}, CGPoint(14.9544, 16.3590)},
    {Type::addLineToPoint, {16.2911, 14.9255}},
    {Type::addQuadCurveToPoint, {16.2654, 14.1906}, CGPoint(16.6457, 14.5452)},
    {Type::addLineToPoint, {15.0030, 13.0133}},
    {Type::addQuadCurveToPoint, {14.1153, 12.3523}, CGPoint(14.6007, 12.6382)},
};
const CGPoint tipCentre(10.9146, 10.8963);

// The parameter is u, the length of one icon unit; the icon is 18 units wide, so u = 2 draws into
// a 36 by 36 rectangle.
class MenuBarIconDrawing : public ::testing::TestWithParam<double> {};

TEST_P(MenuBarIconDrawing, StepsMatchTheDrawingAtEveryScale) {
    const double u = GetParam();
    platform::RecordingCGContext context;
    ASSERT_TRUE(menuBarIcon()->draw(context, CGRect(0, 0, 18 * u, 18 * u)));
    // The image's own frame: a saved state moved to the destination's origin around the handler.
    const auto& all = context.steps();
    // The slice below drops two steps at the start and one at the end, so it needs at least three
    // to be a valid range.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front().kind, Kind::saveGState);
    EXPECT_EQ(all[1].kind, Kind::translateBy);
    EXPECT_EQ(all.back().kind, Kind::restoreGState);
    const std::vector<CGContextStep> steps(all.begin() + 2, all.end() - 1);

    const std::vector<Expected> expected = iconSteps();
    // A fatal check, because the loop and the fixed indices after it read up to this length.
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ": " + steps[i].description());
        EXPECT_EQ(steps[i].kind, expected[i].kind);
        const std::vector<double> numbers = numbersOf(steps[i]);
        ASSERT_EQ(numbers.size(), expected[i].numbers.size());
        for (std::size_t n = 0; n < numbers.size(); ++n)
            EXPECT_NEAR(numbers[n], expected[i].numbers[n] * u, 1e-12);
    }
    // From here on, indices count in the sliced list, without the image's own frame steps. Steps 2
    // to 5 set state for the whole icon, 23 is the pencil's clear mode and 25 its fill.
    EXPECT_EQ(steps[2].color, CGColor::black());
    EXPECT_EQ(steps[3].color, CGColor::black());
    EXPECT_EQ(steps[4].cap, platform::CGLineCap::round);
    EXPECT_EQ(steps[5].join, platform::CGLineJoin::round);
    EXPECT_EQ(steps[23].blend, platform::CGBlendMode::clear);
    EXPECT_EQ(steps[25].rule, platform::CGPathFillRule::winding);

    // The frame: a rounded square at 1.3 of side 14.6 with corner radius 3.65.
    CGPath frame;
    frame.addRoundedRect(CGRect(1.3 * u, 1.3 * u, 14.6 * u, 14.6 * u), 3.65 * u, 3.65 * u);
    EXPECT_EQ(steps[6].path, frame);

    // The pencil: one outline filled, stroked wide and stroked again.
    const CGPath& outline = *steps[24].path;
    EXPECT_EQ(steps[26].path, outline);
    EXPECT_EQ(steps[30].path, outline);
    const auto& e = outline.elements();
    // One move, two cubic pieces, eight listed elements and the closing element make 12.
    ASSERT_EQ(e.size(), 1 + 2 + outlineAfterTheTip.size() + 1);
    // The rounded tip: a move and two cubic pieces on the circle of radius 0.37, from 300.5° to 145.5°.
    const CGPoint centre(tipCentre.x * u, tipCentre.y * u);
    // Turns an angle in degrees into a point on the tip's circle. The arc covers 155°, and its two
    // pieces meet at the middle angle, (300.5 + 145.5) / 2 = 223.
    auto onTip = [&](double degrees) {
        return CGPoint(centre.x + 0.37 * u * std::cos(degrees * M_PI / 180),
                       centre.y + 0.37 * u * std::sin(degrees * M_PI / 180));
    };
    EXPECT_EQ(e[0].type, Type::moveToPoint);
    EXPECT_LT(distance(e[0].points[0], onTip(300.5)), 1e-4 * u);
    EXPECT_EQ(e[1].type, Type::addCurveToPoint);
    EXPECT_LT(distance(e[1].points[2], onTip(223)), 1e-4 * u) << "through the backward direction";
    EXPECT_EQ(e[2].type, Type::addCurveToPoint);
    EXPECT_LT(distance(e[2].points[2], onTip(145.5)), 1e-4 * u);
    for (std::size_t i = 0; i < outlineAfterTheTip.size(); ++i) {
        const OutlinePoint& want = outlineAfterTheTip[i];
        const CGPathElement& got = e[3 + i];
        SCOPED_TRACE("outline element " + std::to_string(3 + i));
        ASSERT_EQ(got.type, want.type);
        // A quadratic element stores its control point first and its end point second; a line has
        // just the end point.
        const CGPoint end = got.type == Type::addQuadCurveToPoint ? got.points[1] : got.points[0];
        EXPECT_LT(distance(end, {want.end.x * u, want.end.y * u}), 1e-4 * u);
        if (want.control) {
            EXPECT_LT(distance(got.points[0], {want.control->x * u, want.control->y * u}), 1e-4 * u);
        }
    }
    EXPECT_EQ(e.back().type, Type::closeSubpath);

    // The sharpened-wood line.
    const auto& wood = steps[33].path->elements();
    ASSERT_EQ(wood.size(), 2u);
    EXPECT_LT(distance(wood[0].points[0], {11.8083 * u, 12.8500 * u}), 1e-4 * u);
    EXPECT_LT(distance(wood[1].points[0], {12.9258 * u, 11.6516 * u}), 1e-4 * u);
}

INSTANTIATE_TEST_SUITE_P(Scales, MenuBarIconDrawing, ::testing::Values(1.0, 2.0));

// Calls the drawing function directly, so there are no image frame steps to strip and the indices
// match those of iconSteps.
TEST(MenuBarIcon, DrawingIntoADoubleRectangleDoublesEveryLength) {
    platform::RecordingCGContext one, two;
    drawMenuBarIcon(one, CGRect(0, 0, 18, 18));
    drawMenuBarIcon(two, CGRect(0, 0, 36, 36));
    ASSERT_EQ(one.steps().size(), two.steps().size());
    // Frame stroke 2.48, dot radius 1.44, tip radius 0.74.
    EXPECT_DOUBLE_EQ(two.steps()[7].numbers[0], 2.48);
    EXPECT_DOUBLE_EQ(two.steps()[9].rect->width() / 2, 1.44);
    const auto& tip = two.steps()[24].path->elements();
    // The path starts on the tip's circle, so its distance from the doubled centre is the doubled
    // radius, 2 × 0.37 = 0.74.
    EXPECT_NEAR(distance(tip[0].points[0], {tipCentre.x * 2, tipCentre.y * 2}), 0.74, 2e-4);
    // The shorter side sets the unit; the rectangle's origin is not added.
    platform::RecordingCGContext wide;
    drawMenuBarIcon(wide, CGRect(5, 7, 72, 36));
    // The shorter side of 36 gives u = 36 / 18 = 2, the same as the square, so the two records
    // must be equal.
    EXPECT_EQ(wide.steps(), two.steps());
}

TEST(MenuBarIcon, ImagesAreTemplatesMadeOnceAndDrawNothingWithoutAContext) {
    struct Case {
        const char* name;
        const std::shared_ptr<const platform::NSImage>& image;
        double size;
        bool flipped;
    };
    const std::vector<Case> cases{{"menuBarIcon", menuBarIcon(), 18, false},
                                  {"menuBarBluetoothIcon", menuBarBluetoothIcon(), 14, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.image);
        EXPECT_TRUE(c.image->isTemplate());
        EXPECT_EQ(c.image->size(), platform::CGSize(c.size, c.size));
        EXPECT_EQ(c.image->isFlipped(), c.flipped);
        // The handler is run by hand, outside a draw call, and has to report false.
        EXPECT_FALSE(c.image->drawingHandler()(CGRect(0, 0, c.size, c.size)));
    }
    EXPECT_EQ(menuBarIcon().get(), cases[0].image.get());
    EXPECT_EQ(menuBarBluetoothIcon().get(), cases[1].image.get());
}

TEST(MenuBarIcon, TheBluetoothMarkIsFilledBlackWithTheWindingRule) {
    platform::RecordingCGContext context;
    ASSERT_TRUE(menuBarBluetoothIcon()->draw(context, CGRect(0, 0, 14, 14)));
    std::vector<Kind> kinds;
    for (const auto& step : context.steps()) kinds.push_back(step.kind);
    // Saved and flipped by the image; then the handler's three steps.
    const std::vector<Kind> expected{Kind::saveGState, Kind::translateBy,  Kind::translateBy,
                                     Kind::scaleBy,    Kind::addPath,      Kind::setFillColor,
                                     Kind::fillPath,   Kind::restoreGState};
    // Fatal, because the checks below pick steps by index.
    ASSERT_EQ(kinds, expected);
    // Scaling by 1 and -1 turns the y axis over, which this image needs because it is flipped; the
    // menu-bar icon's record has no such step.
    EXPECT_EQ(context.steps()[3].numbers, (std::vector<double>{1, -1}));
    EXPECT_EQ(context.steps()[4].path, BluetoothMark::path(CGRect(0, 0, 14, 14)));
    EXPECT_EQ(context.steps()[5].color, CGColor::black());
    EXPECT_EQ(context.steps()[6].rule, platform::CGPathFillRule::winding);
}

// The icon rendered at 4 pixels per point, read back from its PNG file.
class MenuBarIconRaster : public ::testing::Test {
  protected:
    static constexpr double scale = 4;

    // A failed assertion in SetUp keeps the test body from running, so the tests can rely on png
    // being set. The 72 pixel side is 18 points at 4 pixels each.
    void SetUp() override {
        platform::CairoCGContext context(72, 72);
        ASSERT_TRUE(menuBarIcon()->draw(context, CGRect(0, 0, 72, 72)));
        const std::string path = folder.path() + "/icon.png";
        ASSERT_TRUE(context.writePNG(path));
        // When the variable is set, a second copy goes to the path it names. The result is
        // ignored, so a failed write there does not fail the test.
        if (const char* keep = std::getenv("QUILLCAST_KEEP_ICON")) context.writePNG(keep);
        png = std::make_unique<testing::PNGPixels>(path);
        ASSERT_TRUE(png->isValid());
    }
    int alpha(double x, double y) const { return png->atPoint(x, y, scale).alpha; }

    // Declared before png and therefore destroyed after it.
    testing::TemporaryDirectory folder;
    std::unique_ptr<testing::PNGPixels> png;
};

TEST_F(MenuBarIconRaster, TheFrameOpensAroundThePencilsEndAndNoDotLiesUnderThePencil) {
    struct Point {
        const char* what;
        double x, y;
        bool opaque;
    };
    // The points follow from the step geometry. The frame's corner arc has its centre at 12.25 and
    // radius 3.65, so its diagonal point is 12.25 + 3.65 × cos 45° = 14.83. The point for dot
    // (3,3) is about 0.58 from (12.5, 12.5), so a dot of radius 0.72 would cover it. The wood line
    // is sampled at its midpoint. Dot pairs give column, then row.
    const std::vector<Point> points{
        {"frame, left side", 1.3, 9.0, true},
        {"frame, top side away from the pencil", 8.0, 15.9, true},
        {"frame, right side away from the pencil", 15.9, 6.0, true},
        {"gap in the top-right corner, above the pencil", 12.98, 15.83, false},
        {"gap in the top-right corner, right of the pencil", 15.89, 12.53, false},
        {"corner of the frame under the pencil's end", 14.83, 14.83, false},
        {"outside the frame", 0.3, 0.3, false},
        {"dot (0,0)", 4.7, 4.7, true},
        {"dot (3,1)", 12.5, 7.3, true},
        {"dot (1,3)", 7.3, 12.5, true},
        {"between dots", 6.0, 6.0, false},
        {"inside the pencil where dot (3,3) would be", 12.98, 12.83, false},
        {"inside the pencil's body", 14.667, 14.395, false},
        {"the pencil's lower side", 15.512, 13.488, true},
        {"the sharpened-wood line", 12.367, 12.251, true},
    };
    // The limits of 200 and 30 out of 255 leave room for antialiased edges, while a missing or
    // misplaced stroke still fails.
    for (const Point& p : points) {
        const int a = alpha(p.x, p.y);
        if (p.opaque)
            EXPECT_GE(a, 200) << p.what;
        else
            EXPECT_LE(a, 30) << p.what;
    }
}

TEST_F(MenuBarIconRaster, TheTemplateIsBlackWhereverItIsDrawn) {
    for (int row = 0; row < png->height(); ++row)
        for (int column = 0; column < png->width(); ++column) {
            // The combined value is zero just when all three channels are, and transparent pixels
            // are checked as well.
            const auto p = png->at(column, row);
            ASSERT_EQ(p.red | p.green | p.blue, 0) << column << "," << row;
        }
}

}  // namespace
}  // namespace quillcast
