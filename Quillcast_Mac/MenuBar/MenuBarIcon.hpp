// The two pictures of the menu bar, drawn in code at any size: the tablet with a pencil of the
// menu-bar item (18 by 18 points, y upward) and the Bluetooth mark of the menu's status line (14 by 14,
// flipped). Both are template images made once per process (thread-safe) and kept for its life; their
// handlers draw black into the current graphics context and answer false when there is none. The
// drawing routines take every length in the unit u = min(width, height) / 18.
#pragma once

#include <memory>

#include "platform/AppKit/NSImage.hpp"
#include "platform/CoreGraphics/CGContext.hpp"

namespace quillcast {

const std::shared_ptr<const platform::NSImage>& menuBarIcon();
const std::shared_ptr<const platform::NSImage>& menuBarBluetoothIcon();

namespace MenuBarIcon {

inline constexpr double iconSize = 18;
inline constexpr double bluetoothIconSize = 14;

inline constexpr double frameOrigin = 1.3;
inline constexpr double frameSize = 14.6;
inline constexpr double frameCornerRadius = 3.65;
inline constexpr double frameLineWidth = 1.24;
inline constexpr double gridSpan = 7.8;
inline constexpr double dotRadius = 0.72;
inline constexpr double pencilLineWidth = 1.1;
inline constexpr double haloLineWidth = 2.86;  // the pencil's line and a 0.88 clearing on each side
inline constexpr double woodLineWidth = 0.84;
inline constexpr double pencilAngleDegrees = 43;

}  // namespace MenuBarIcon

// Draws the tablet, its dot grid and the pencil into `rect` (its origin is not added).
void drawMenuBarIcon(platform::CGContext& context, platform::CGRect rect);
// Draws the pencil whose tip lies at (x + 0.64 size, y + 0.64 size), erasing around it first.
void drawMenuBarPencil(platform::CGContext& context, double x, double y, double size, double unit);

}  // namespace quillcast
