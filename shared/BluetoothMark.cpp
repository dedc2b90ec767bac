/*
 * Fits the fixed grid polyline into the rectangle, then converts its stroke to an outline.
 */
#include "shared/BluetoothMark.hpp"

#include <algorithm>
#include <array>

namespace quillcast::BluetoothMark {

using platform::CGPoint;

namespace {
// The glyph's polyline in grid units, drawn in this order.
constexpr std::array<CGPoint, 6> gridPoints{{{7, 7}, {17, 17}, {12, 22}, {12, 2}, {17, 7}, {7, 17}}};
}  // namespace

platform::CGPath path(const platform::CGRect& rect) {
    // A 48 by 36 rectangle at the origin gives unit 36 / 24 = 1.5, originX 24 - 18 = 6 and originY
    // 0, so grid point (12, 2) lands on (24, 3).
    const double unit = std::min(rect.width(), rect.height()) / gridSize;
    const double originX = rect.midX() - gridSize / 2 * unit;
    const double originY = rect.midY() - gridSize / 2 * unit;
    std::array<CGPoint, gridPoints.size()> points;
    std::ranges::transform(gridPoints, points.begin(),
                           [&](CGPoint g) { return CGPoint(originX + g.x * unit, originY + g.y * unit); });
    platform::CGPath polyline;
    polyline.addLines(points);
    // The width scales with the glyph, keeping its proportions: at unit 1.5 it is 3.6.
    return polyline.copyStroking({.lineWidth = lineWidthInGridUnits * unit,
                                  .lineCap = platform::CGLineCap::round,
                                  .lineJoin = platform::CGLineJoin::round,
                                  .miterLimit = 1});
}

}  // namespace quillcast::BluetoothMark
