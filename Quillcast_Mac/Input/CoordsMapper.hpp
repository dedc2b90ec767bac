// Absolute mapping of one pencil sample: every point of the live iPad region lands on exactly one point
// of the display region, like a graphics tablet. Built by the input pipeline for each sample from its
// current snapshot; holds no state between samples. Plain value.
#pragma once

#include <optional>

#include "Quillcast_Mac/Input/ActiveArea.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast {

struct CoordsMapper {
    ActiveArea activeArea;
    std::optional<platform::CGRect> displayBounds;  // the target display, global display coordinates

    // (x, y): a unit point of the iPad screen, already in the landscape frame. The display point,
    // clamped onto the display's last pixel column and row; nothing when the point is outside the iPad
    // region (edges inclusive; a NaN is outside) or the display bounds are absent or unusable.
    std::optional<platform::CGPoint> map(double x, double y) const;
};

}  // namespace quillcast
