// One Mac display as the input pipeline sees it: its CoreGraphics id, its stable UUID (when the system
// gives one), its bounds in global display coordinates, whether it is built in, and its rotation.
// Plain value.
#pragma once

#include <optional>

#include "platform/CoreGraphics/CGDisplays.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast {

struct ActiveDisplay {
    platform::CGDirectDisplayID id = platform::kCGNullDirectDisplay;
    std::optional<platform::UUID> uuid;
    platform::CGRect bounds;
    bool isBuiltIn = false;
    double rotation = 0;  // degrees, as the system reports it

    // True when `a` comes before `b`: the primary display first, then by minimum x, then minimum y of
    // the bounds, then by UUID text (a missing UUID counts as ""), then by id.
    static bool displayOrder(const ActiveDisplay& a, const ActiveDisplay& b,
                             platform::CGDirectDisplayID primaryID);

    // Bounds compare with the platform's rectangle equality.
    friend bool operator==(const ActiveDisplay&, const ActiveDisplay&) = default;
};

}  // namespace quillcast
