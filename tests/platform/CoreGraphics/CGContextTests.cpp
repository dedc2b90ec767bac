/*
 * Draws small pictures through the Cairo-backed context, writes them as PNG files and checks
 * single pixels read back from those files, so drawing and file output are tested together. The
 * fixture supplies a temporary folder and the write-then-read step. Further tests cover images
 * drawn by handlers through the current context, and the recording context, which keeps drawing
 * calls as text steps instead of pixels. Misuse such as a zero size or an unmatched restore is
 * expected to end the process.
 */
#include <gtest/gtest.h>

#include "platform/AppKit/NSImage.hpp"
#include "platform/CoreGraphics/CairoCGContext.hpp"
#include "platform/CoreGraphics/RecordingCGContext.hpp"
#include "tests/support/PNGPixels.hpp"
#include "tests/support/TemporaryDirectory.hpp"

using namespace quillcast::platform;
using quillcast::testing::PNGPixels;
using quillcast::testing::TemporaryDirectory;

namespace {

// Zero corner radii make the rounded rectangle a plain one with four straight sides.
CGPath rectPath(CGRect rect) {
    CGPath path;
    path.addRoundedRect(rect, 0, 0);
    return path;
}

class CairoContext : public ::testing::Test {
  protected:
    // Writes the context's pixels and reads them back from the file.
    std::unique_ptr<PNGPixels> pixels(CairoCGContext& context) {
        // Each call writes to the same name, so a later picture replaces the earlier file within
        // one test.
        const std::string path = folder.path() + "/out.png";
        EXPECT_TRUE(context.writePNG(path));
        auto read = std::make_unique<PNGPixels>(path);
        EXPECT_TRUE(read->isValid());
        return read;
    }

    TemporaryDirectory folder;
};

// The probes use two ways of counting: at() takes file rows from the top, while atPoint() takes
// drawing coordinates with y upward. In an 8 high picture the rectangle spans y 0 to 2, which is
// rows 6 and 7, so row 7 is filled and row 0 is not.
TEST_F(CairoContext, TheOriginIsAtTheLowerLeftWithYUpward) {
    CairoCGContext context(8, 8);
    context.setFillColor({0, 0, 1, 1});
    context.addPath(rectPath(CGRect(0, 0, 4, 2)));
    context.fillPath(CGPathFillRule::winding);
    const auto png = pixels(context);
    ASSERT_EQ(png->width(), 8);
    // Bottom rows of the file hold the filled rectangle; the top stays transparent.
    EXPECT_EQ(png->at(1, 7).alpha, 255);
    EXPECT_EQ(png->at(1, 7).blue, 255);
    EXPECT_EQ(png->at(1, 7).red, 0);
    EXPECT_EQ(png->at(1, 0).alpha, 0);
    EXPECT_EQ(png->at(5, 7).alpha, 0);
    EXPECT_EQ(png->atPoint(3.5, 1.5).alpha, 255);
}

TEST_F(CairoContext, AClearBlendInsideALayerErasesOnlyWhatTheLayerDrew) {
    CairoCGContext context(10, 10);
    context.setFillColor({1, 0, 0, 1});
    context.addPath(rectPath(CGRect(0, 0, 10, 10)));
    context.fillPath(CGPathFillRule::winding);  // red everywhere, below the layer

    context.saveGState();
    context.beginTransparencyLayer();
    context.setFillColor({0, 0, 1, 1});
    context.addPath(rectPath(CGRect(0, 0, 6, 10)));
    context.fillPath(CGPathFillRule::winding);  // blue on the left
    // The inner save confines the clear blend to one fill. Were it still in force after the
    // restore, the small rectangle at (0, 4) would erase blue and the last probe would read red.
    context.saveGState();
    context.setBlendMode(CGBlendMode::clear);
    context.addPath(rectPath(CGRect(0, 0, 10, 3)));
    context.fillPath(CGPathFillRule::winding);  // erase the bottom strip of the layer
    context.restoreGState();
    context.addPath(rectPath(CGRect(0, 4, 2, 2)));
    context.fillPath(CGPathFillRule::winding);  // normal blend again after the restore
    context.endTransparencyLayer();
    context.restoreGState();

    const auto png = pixels(context);
    // Only fully opaque pixels get a name, so a half-erased or blended pixel reads "?" and fails
    // the comparison.
    auto colour = [&](double x, double y) {
        const auto p = png->atPoint(x, y);
        return std::string(p.alpha == 255 && p.red == 255    ? "red"
                           : p.alpha == 255 && p.blue == 255 ? "blue"
                                                             : "?");
    };
    EXPECT_EQ(colour(1.5, 8.5), "blue");
    EXPECT_EQ(colour(8.5, 8.5), "red");
    EXPECT_EQ(colour(1.5, 1.5), "red") << "the erased layer shows what lies below it";
    EXPECT_EQ(colour(8.5, 1.5), "red");
    EXPECT_EQ(colour(1.5, 4.5), "blue");
}

TEST_F(CairoContext, FillRulesAndStrokeOutlines) {
    CairoCGContext context(20, 10);
    // Two nested squares drawn the same way: even-odd leaves the inner one empty, winding fills it.
    for (auto [dx, rule] :
         {std::pair{0.0, CGPathFillRule::evenOdd}, std::pair{10.0, CGPathFillRule::winding}}) {
        CGPath path;
        path.addRoundedRect(CGRect(dx, 0, 10, 10), 0, 0);
        path.addRoundedRect(CGRect(dx + 3, 3, 4, 4), 0, 0);
        context.addPath(path);
        context.fillPath(rule);
    }
    const auto rules = pixels(context);
    EXPECT_EQ(rules->atPoint(5.5, 5.5).alpha, 0);
    EXPECT_EQ(rules->atPoint(1.5, 5.5).alpha, 255);
    EXPECT_EQ(rules->atPoint(15.5, 5.5).alpha, 255);

    CairoCGContext strokes(20, 10);
    CGPath line;
    line.move({2, 5});
    line.addLine({18, 5});
    // The line at y = 5 becomes a band from y 3 to 7, so 6.5 is inside and 8.5 outside. The cap
    // has radius 2 around (2, 5), which takes in (1.5, 4.5) although the line begins at x = 2.
    strokes.addPath(line.copyStroking({.lineWidth = 4, .lineCap = CGLineCap::round}));
    strokes.fillPath(CGPathFillRule::winding);  // the outline: a band 4 wide with round ends
    const auto band = pixels(strokes);
    EXPECT_EQ(band->atPoint(10.5, 6.5).alpha, 255);
    EXPECT_EQ(band->atPoint(10.5, 8.5).alpha, 0);
    EXPECT_EQ(band->atPoint(1.5, 4.5).alpha, 255) << "a round cap reaches past the end";
}

TEST_F(CairoContext, UnwritablePathsAnswerFalse) {
    CairoCGContext context(2, 2);
    // A missing parent folder is an ordinary failure reported by the result, whereas a zero width
    // is a caller error that ends the process.
    EXPECT_FALSE(context.writePNG(folder.path() + "/missing/out.png"));
    EXPECT_DEATH(CairoCGContext(0, 5), "bad size");
}

TEST_F(CairoContext, ImagesDrawAtTheirDestinationAndFlippedOnesFromTheTop) {
    // Each handler fills the lower half of its own rectangle.
    auto lowerHalf = [](CGRect rect) {
        CGContext* context = currentCGContext();
        if (!context) return false;
        context->addPath(rectPath(CGRect(0, 0, rect.width(), rect.height() / 2)));
        context->fillPath(CGPathFillRule::winding);
        return true;
    };
    // The two images share one handler and differ just in the flipped flag, so any difference in
    // the pixels comes from that flag. Both are 4 by 4 and drawn into 8 by 8, so the filled half
    // is 4 high.
    const NSImage upright(CGSize(4, 4), false, lowerHalf);
    const NSImage flipped(CGSize(4, 4), true, lowerHalf);
    CairoCGContext context(16, 8);
    EXPECT_TRUE(upright.draw(context, CGRect(0, 0, 8, 8)));
    EXPECT_TRUE(flipped.draw(context, CGRect(8, 0, 8, 8)));
    EXPECT_EQ(currentCGContext(), nullptr) << "the current context is restored";
    const auto png = pixels(context);
    EXPECT_EQ(png->atPoint(4, 1).alpha, 255);
    EXPECT_EQ(png->atPoint(4, 7).alpha, 0);
    EXPECT_EQ(png->atPoint(12, 7).alpha, 255) << "a flipped image's y runs down from its top";
    EXPECT_EQ(png->atPoint(12, 1).alpha, 0);

    EXPECT_FALSE(upright.drawingHandler()(CGRect(0, 0, 4, 4))) << "no current context: nothing drawn";
    // An image with an empty handler has nothing to call and answers false.
    EXPECT_FALSE(NSImage(CGSize(1, 1), false, {}).draw(context, CGRect(0, 0, 1, 1)));
}

TEST(RecordingCGContext, KeepsEveryStepAndChecksBalance) {
    RecordingCGContext context;
    context.saveGState();
    context.setLineWidth(1.5);
    context.fillEllipse(CGRect(1, 2, 3, 4));
    context.restoreGState();
    ASSERT_EQ(context.steps().size(), 4u);
    EXPECT_EQ(context.steps()[1].description(), "setLineWidth 1.5");
    EXPECT_EQ(context.steps()[2].description(), "fillEllipse 1,2 3x4");
    EXPECT_EQ(context.openStates(), 0);
    // Death tests run their statement in a child process, so the context here stays balanced for
    // the next check.
    EXPECT_DEATH(context.restoreGState(), "restore without save");
    EXPECT_DEATH(context.endTransparencyLayer(), "never begun");
}

}  // namespace
