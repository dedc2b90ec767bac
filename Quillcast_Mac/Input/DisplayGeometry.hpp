// The clamping rules shared by the absolute and relative mappers, the pipeline and the injector: a
// point is kept on a display pixel-inclusively (the last column of a 1920-wide display at x = 0 is
// 1919), and a point off every display goes to the nearest one. Pure functions.
#pragma once

#include <optional>
#include <span>

#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast {

// Per axis: into min ... min + size - 1 (just min when size - 1 is not positive). A NaN coordinate
// stays NaN.
platform::CGPoint clampPoint(platform::CGPoint point, const platform::CGRect& rect);

// Nothing when a coordinate is not finite or there are no bounds; the point itself when a rectangle
// contains it; else the clampPoint candidate nearest to it (Euclidean), the earlier rectangle on a tie.
std::optional<platform::CGPoint> clampToDisplays(std::span<const platform::CGRect> bounds,
                                                 platform::CGPoint point);

// A rectangle a display can have: not the infinite rectangle, finite origin and far corner, positive
// width and height, and a minimum below the maximum on both axes (so the size did not vanish in the
// rounding of a huge origin).
bool isUsableDisplayBounds(const platform::CGRect& rect);

}  // namespace quillcast
