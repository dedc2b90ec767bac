// The screens AppKit lists: each with the display number of its device description ("NSScreenNumber")
// and its localized name. Linux has no screen list: code runs against `SimulatedScreens`. Main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGDisplays.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

struct NSScreen {
    // The device description's "NSScreenNumber" read as a display id; nothing when the entry is missing
    // or not a number.
    std::optional<CGDirectDisplayID> screenNumber;
    std::string localizedName;
    // The part of the screen windows may use (without the menu bar and the Dock), screen coordinates.
    CGRect visibleFrame{};

    friend bool operator==(const NSScreen&, const NSScreen&) = default;
};

class NSScreenList {
  public:
    virtual ~NSScreenList() = default;
    // The screens in the system's order; empty when there are none.
    virtual std::vector<NSScreen> screens() const = 0;
};

}  // namespace quillcast::platform
