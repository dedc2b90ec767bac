// The displays the pencil can reach, in display order (primary first, then left to right, top to
// bottom), with their bounds in the same order and the id of the main display. The coordinator reads it
// from the system and hands it to the input pipeline; the mappers clamp onto `bounds`. Plain value.
#pragma once

#include <optional>
#include <vector>

#include "Quillcast_Mac/Input/ActiveDisplay.hpp"
#include "platform/CoreGraphics/CGDisplays.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast {

class ActiveDisplaySnapshot {
public:
    ActiveDisplaySnapshot() = default;
    // Keeps the displays with a non-zero id and usable bounds (isUsableDisplayBounds), sorted stably by
    // ActiveDisplay::displayOrder. `primaryID` stays as given even when no kept display has it.
    ActiveDisplaySnapshot(std::vector<ActiveDisplay> displays, platform::CGDirectDisplayID primaryID);

    // The system's displays: the main display (or the display it mirrors) as primary; the listed
    // displays that are active and mirror nothing, each with its UUID, bounds, built-in flag and
    // rotation. When the list cannot be read, no displays with that primary id.
    static ActiveDisplaySnapshot fromSystem(const platform::CGDisplays& system);

    const std::vector<ActiveDisplay>& displays() const { return displays_; }
    const std::vector<platform::CGRect>& bounds() const { return bounds_; }
    platform::CGDirectDisplayID primaryID() const { return primaryID_; }

    // clampToDisplays (DisplayGeometry.hpp) over `bounds`.
    std::optional<platform::CGPoint> clampToDisplays(platform::CGPoint point) const;

    friend bool operator==(const ActiveDisplaySnapshot&, const ActiveDisplaySnapshot&) = default;

private:
    std::vector<ActiveDisplay> displays_;
    std::vector<platform::CGRect> bounds_;
    platform::CGDirectDisplayID primaryID_ = platform::kCGNullDirectDisplay;
};

}  // namespace quillcast
