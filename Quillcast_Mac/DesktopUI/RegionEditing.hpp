// The geometry of dragging a mapping region on the settings page, in unit coordinates (0 to 1 both
// ways, y downwards). A move keeps the size and stops at the square's border; a corner drag moves the
// two edges at that corner, keeps each axis at least 0.1 long and stops at the border (the border wins
// over the minimum). Results always fit the unit square in doubles. Plain functions.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "shared/NormalizedRect.hpp"

namespace quillcast {

// The smallest side a corner drag leaves.
inline constexpr double minimumRegionSide = 0.1;

// One axis moved by `delta`: the new origin in [0, the highest origin that keeps the size inside], and
// the size (widened to one step of the origin when it would vanish next to it).
std::pair<double, double> moveRegionAxis(double origin, double size, double delta);

enum class RegionCorner { topLeft, topRight, bottomLeft, bottomRight };

// Exactly "topLeft", "topRight", "bottomLeft" and "bottomRight"; nothing otherwise.
std::optional<RegionCorner> regionCornerFromName(std::string_view name);

NormalizedRect resizeRegionCorner(RegionCorner corner, const NormalizedRect& rect, double dx, double dy);

}  // namespace quillcast
