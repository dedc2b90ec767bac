// The displays as the window server reports them: the main display, the active display list, and for
// each display its mirroring, UUID, bounds, built-in flag and rotation. The coordinator reads them into
// the input pipeline's display snapshot. No live Linux implementation: tests and the demo drive
// `SimulatedDisplays`. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

using CGDirectDisplayID = std::uint32_t;
// The id no display has: "no display", "mirrors nothing".
inline constexpr CGDirectDisplayID kCGNullDirectDisplay = 0;

class CGDisplays {
public:
    virtual ~CGDisplays() = default;

    // The display that holds the menu bar (its bounds start at the global origin).
    virtual CGDirectDisplayID mainDisplayID() const = 0;
    // The displays the system lists as active, in its order; nothing when the list cannot be read.
    // The list may still hold a display that is mirrored or going inactive: callers filter.
    virtual std::optional<std::vector<CGDirectDisplayID>> activeDisplayList() const = 0;
    // The display that `display` mirrors, kCGNullDirectDisplay when it mirrors none or is unknown.
    virtual CGDirectDisplayID mirrorsDisplay(CGDirectDisplayID display) const = 0;
    // False for an unknown display.
    virtual bool isActive(CGDirectDisplayID display) const = 0;
    // The display's UUID as the system writes it, or nothing when it has none or is unknown.
    virtual std::optional<std::string> uuidString(CGDirectDisplayID display) const = 0;
    // Global display coordinates in points; the zero rectangle for an unknown display.
    virtual CGRect bounds(CGDirectDisplayID display) const = 0;
    // False for an unknown display.
    virtual bool isBuiltin(CGDirectDisplayID display) const = 0;
    // Degrees (0, 90, 180, 270); 0 for an unknown display.
    virtual double rotation(CGDirectDisplayID display) const = 0;
};

}  // namespace quillcast::platform
