/*
 * Draws the tablet picture in stages on one transparency layer: frame outline, dots, then the
 * pencil, which first clears a margin out of what is already there. Both cached images draw
 * through handlers that receive a rectangle, so each picture is rebuilt from geometry at whatever
 * size is asked for. The pencil has its own rotated coordinates on top of the shared unit.
 */
#include "Quillcast_Mac/MenuBar/MenuBarIcon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "shared/BluetoothMark.hpp"

namespace quillcast {

namespace {

using platform::CGBlendMode;
using platform::CGColor;
using platform::CGContext;
using platform::CGLineCap;
using platform::CGLineJoin;
using platform::CGPath;
using platform::CGPathFillRule;
using platform::CGPoint;
using platform::CGRect;
using namespace MenuBarIcon;

double radians(double degrees) {
    return degrees * M_PI / 180;
}

// The dots drawn, as (column, row) from the lower left; the top-right three are left for the pencil.
constexpr std::array<std::pair<int, int>, 13> filledDots{{
    {0, 0},
    {1, 0},
    {2, 0},
    {3, 0},
    {0, 1},
    {1, 1},
    {2, 1},
    {3, 1},
    {0, 2},
    {1, 2},
    {2, 2},
    {0, 3},
    {1, 3},
}};

// Points given along (s) and across (t) the pencil's axis, in units, from its tip.
class PencilFrame {
  public:
    PencilFrame(CGPoint anchor, double unit)
        : anchor_(anchor),
          unit_(unit),
          cos_(std::cos(radians(pencilAngleDegrees))),
          sin_(std::sin(radians(pencilAngleDegrees))) {}

    // Rotates by the pencil angle, scales by the unit, then shifts to the tip. At 43 degrees, (1,
    // 0) lands about 0.73 units right of the tip and 0.68 above it, so growing s runs up and to
    // the right.
    CGPoint operator()(double s, double t) const {
        return {anchor_.x + unit_ * (s * cos_ - t * sin_), anchor_.y + unit_ * (s * sin_ + t * cos_)};
    }

  private:
    CGPoint anchor_;
    double unit_, cos_, sin_;
};

CGPath pencilOutline(const PencilFrame& p, double unit) {
    CGPath path;
    // The rounded tip: about the point 0.37 along the axis, through the backward direction.
    path.addArc(p(0.37, 0), 0.37 * unit, radians(300.5), radians(145.5), true);
    path.addLine(p(3.7038, 1.1181));
    path.addQuadCurve(p(4.8038, 1.24), p(4.2538, 1.24));
    path.addLine(p(6.53, 1.24));
    path.addQuadCurve(p(7.05, 0.72), p(7.05, 1.24));
    path.addLine(p(7.05, -0.72));
    path.addQuadCurve(p(6.53, -1.24), p(7.05, -1.24));
    path.addLine(p(4.8038, -1.24));
    path.addQuadCurve(p(3.7038, -1.1181), p(4.2538, -1.24));
    path.closeSubpath();
    return path;
}

}  // namespace

void drawMenuBarPencil(CGContext& context, double x, double y, double size, double unit) {
    const PencilFrame p({x + 0.64 * size, y + 0.64 * size}, unit);
    const CGPath outline = pencilOutline(p, unit);

    // Erase what lies under the pencil and a margin around it, so the pencil stands apart.
    context.saveGState();
    // Clear mode removes ink instead of adding it, so this has to follow the frame and dots;
    // restoring the state brings the former blend mode back for the strokes below.
    context.setBlendMode(CGBlendMode::clear);
    context.addPath(outline);
    context.fillPath(CGPathFillRule::winding);
    // Filling used up the current path, so the outline is added again. The stroke straddles it:
    // 2.86 units wide reaches 1.43 outward, 0.88 past the 0.55 of the pencil's own line.
    context.addPath(outline);
    context.setLineWidth(haloLineWidth * unit);
    context.strokePath();
    context.restoreGState();

    context.addPath(outline);
    context.setLineWidth(pencilLineWidth * unit);
    context.strokePath();

    // Where the sharpened wood begins.
    CGPath wood;
    // Both ends sit on the tapered sides: at s = 2.356 the side has widened to t = 0.8193.
    wood.move(p(2.356, 0.8193));
    wood.addLine(p(2.356, -0.8193));
    context.addPath(wood);
    context.setLineWidth(woodLineWidth * unit);
    context.strokePath();
}

void drawMenuBarIcon(CGContext& context, CGRect rect) {
    const double u = std::min(rect.width(), rect.height()) / iconSize;
    context.saveGState();
    // The layer confines the pencil's erasing to this picture; without it, clear mode would also
    // remove whatever the context held behind the icon.
    context.beginTransparencyLayer();
    context.setStrokeColor(CGColor::black());
    context.setFillColor(CGColor::black());
    context.setLineCap(CGLineCap::round);
    context.setLineJoin(CGLineJoin::round);

    CGPath frame;
    frame.addRoundedRect(CGRect(frameOrigin * u, frameOrigin * u, frameSize * u, frameSize * u),
                         frameCornerRadius * u, frameCornerRadius * u);
    context.addPath(frame);
    context.setLineWidth(frameLineWidth * u);
    context.strokePath();

    // Centres the grid in the frame: 1.3 + (14.6 - 7.8) / 2 = 4.7, and four dots across 7.8 are
    // 2.6 apart, at 4.7, 7.3, 9.9 and 12.5.
    const double first = frameOrigin + (frameSize - gridSpan) / 2;
    const double step = gridSpan / 3;
    for (const auto& [column, row] : filledDots) {
        const double cx = (first + column * step) * u, cy = (first + row * step) * u;
        context.fillEllipse(
            CGRect(cx - dotRadius * u, cy - dotRadius * u, 2 * dotRadius * u, 2 * dotRadius * u));
    }

    drawMenuBarPencil(context, frameOrigin * u, frameOrigin * u, frameSize * u, u);
    context.endTransparencyLayer();
    context.restoreGState();
}

const std::shared_ptr<const platform::NSImage>& menuBarIcon() {
    static const std::shared_ptr<const platform::NSImage> image = [] {
        auto made =
            std::make_shared<platform::NSImage>(platform::CGSize(iconSize, iconSize), false, [](CGRect rect) {
                CGContext* context = platform::currentCGContext();
                if (!context) return false;
                drawMenuBarIcon(*context, rect);
                return true;
            });
        // The system recolours a template image from its alpha alone, so the black drawn above
        // acts only as coverage.
        made->setTemplate(true);
        return std::shared_ptr<const platform::NSImage>(std::move(made));
    }();
    return image;
}

const std::shared_ptr<const platform::NSImage>& menuBarBluetoothIcon() {
    static const std::shared_ptr<const platform::NSImage> image = [] {
        auto made = std::make_shared<platform::NSImage>(
            platform::CGSize(bluetoothIconSize, bluetoothIconSize), true, [](CGRect rect) {
                CGContext* context = platform::currentCGContext();
                if (!context) return false;
                context->addPath(BluetoothMark::path(rect));
                context->setFillColor(CGColor::black());
                context->fillPath(CGPathFillRule::winding);
                return true;
            });
        made->setTemplate(true);
        return std::shared_ptr<const platform::NSImage>(std::move(made));
    }();
    return image;
}

}  // namespace quillcast
