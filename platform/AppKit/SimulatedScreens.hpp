// Screens and display modes over a `SimulatedDisplays`: every active display that mirrors nothing has
// a screen named "Display <id>", visible over the display's bounds, and a mode of its bounds' size in pixels,
// until a test names it, gives it another mode, takes its mode away or hides its screen. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/AppKit/NSScreen.hpp"
#include "platform/CoreGraphics/CGDisplayModes.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"

namespace quillcast::platform {

class SimulatedScreens final : public NSScreenList, public CGDisplayModes {
  public:
    explicit SimulatedScreens(std::shared_ptr<const SimulatedDisplays> displays);

    void setName(CGDirectDisplayID display, std::string name);
    void setMode(CGDirectDisplayID display, CGDisplayMode mode);
    // The display's mode can no longer be read.
    void removeMode(CGDirectDisplayID display);
    // The display has no screen (its mode stays readable).
    void hideScreen(CGDirectDisplayID display);

    std::vector<NSScreen> screens() const override;
    std::optional<CGDisplayMode> copyDisplayMode(CGDirectDisplayID display) const override;

  private:
    // REQUIRES: nothing held. Whether the display lists as active and mirrors nothing.
    bool isShown(CGDirectDisplayID display) const;

    std::shared_ptr<const SimulatedDisplays> displays_;
    mutable std::mutex mutex_;
    std::map<CGDirectDisplayID, std::string> names_;
    std::map<CGDirectDisplayID, std::optional<CGDisplayMode>> modes_;
    std::set<CGDirectDisplayID> hidden_;
};

}  // namespace quillcast::platform
