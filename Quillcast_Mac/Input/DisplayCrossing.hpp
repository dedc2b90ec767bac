// Keeps one relative cursor move on the displays: the cursor passes from a display to a neighbour only
// through the stretch of edge the two share, and is otherwise stopped at the edge of the display it is
// on. Used by RelativePointerMapper on the input-realtime queue; pure, allocates nothing.
#pragma once

#include <optional>
#include <span>

#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast {

// The point where a move from `from` (nothing: no known start) towards `to` ends on the displays:
// - nothing when `to` is not finite or there are no displays;
// - `to` itself when a display contains it;
// - the nearest display's clamped point when there is no start or no display contains it;
// - else, starting on the first display holding `from`, the move crosses every shared edge it meets
//   (decided exactly at the corners) and ends clamped onto the last display reached.
std::optional<platform::CGPoint> moveThroughDisplays(std::span<const platform::CGRect> bounds,
                                                     std::optional<platform::CGPoint> from,
                                                     platform::CGPoint to);

}  // namespace quillcast
