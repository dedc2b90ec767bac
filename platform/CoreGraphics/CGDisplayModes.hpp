// A display's current mode as CGDisplayCopyDisplayMode reports it: its size in pixels, which on a
// scaled or rotated display differs from its bounds in points. Linux has none: code runs against
// `SimulatedScreens`. Implementations are thread-safe.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/CoreGraphics/CGDisplays.hpp"

namespace quillcast::platform {

struct CGDisplayMode {
    std::size_t pixelWidth = 0;
    std::size_t pixelHeight = 0;

    friend bool operator==(const CGDisplayMode&, const CGDisplayMode&) = default;
};

class CGDisplayModes {
  public:
    virtual ~CGDisplayModes() = default;
    // The display's current mode; nothing when the display is unknown or its mode cannot be read.
    virtual std::optional<CGDisplayMode> copyDisplayMode(CGDirectDisplayID display) const = 0;
};

}  // namespace quillcast::platform
