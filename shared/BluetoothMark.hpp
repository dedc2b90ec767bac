// The Bluetooth glyph of the menu bar as a vector path: a six-point polyline on a 24 by 24 grid,
// centred in the given rectangle and scaled by its shorter side, recorded as the outline of a round
// stroke 2.4 grid units wide (a shape to fill). Pure; any thread.
#pragma once

#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/CoreGraphics/CGPath.hpp"

namespace quillcast::BluetoothMark {

inline constexpr double gridSize = 24;
inline constexpr double lineWidthInGridUnits = 2.4;

platform::CGPath path(const platform::CGRect& rect);

}  // namespace quillcast::BluetoothMark
