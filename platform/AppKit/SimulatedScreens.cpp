/*
 * Derives a screen list and display modes from the simulated displays, overlaid with names, modes
 * and hidden screens set by the caller. The mutex guards those overlays, while activity, mirroring
 * and bounds are asked of displays_ on each call, so changes there show up in the next answer.
 */
#include "platform/AppKit/SimulatedScreens.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillcast::platform {

SimulatedScreens::SimulatedScreens(std::shared_ptr<const SimulatedDisplays> displays)
    : displays_(std::move(displays)) {}

void SimulatedScreens::setName(CGDirectDisplayID display, std::string name) {
    std::lock_guard lock(mutex_);
    names_[display] = std::move(name);
}

void SimulatedScreens::setMode(CGDirectDisplayID display, CGDisplayMode mode) {
    std::lock_guard lock(mutex_);
    modes_[display] = mode;
}

void SimulatedScreens::removeMode(CGDirectDisplayID display) {
    std::lock_guard lock(mutex_);
    // An empty entry differs from none: copyDisplayMode then answers nothing instead of falling
    // back to the bounds.
    modes_[display] = std::nullopt;
}

void SimulatedScreens::hideScreen(CGDirectDisplayID display) {
    std::lock_guard lock(mutex_);
    hidden_.insert(display);
}

bool SimulatedScreens::isShown(CGDirectDisplayID display) const {
    return displays_->isActive(display) && displays_->mirrorsDisplay(display) == kCGNullDirectDisplay;
}

std::vector<NSScreen> SimulatedScreens::screens() const {
    std::vector<NSScreen> out;
    const auto list = displays_->activeDisplayList();
    if (!list) return out;
    std::lock_guard lock(mutex_);
    for (CGDirectDisplayID id : *list) {
        if (!isShown(id) || hidden_.contains(id)) continue;
        // A display id listed twice yields one screen, at its first position.
        if (std::any_of(out.begin(), out.end(), [&](const NSScreen& s) { return s.screenNumber == id; }))
            continue;
        auto name = names_.find(id);
        std::string text;
        if (name != names_.end()) {
            text = name->second;
        } else {
            text = "Display ";
            text.append(std::to_string(id));
        }
        out.push_back({id, std::move(text), displays_->bounds(id)});
    }
    return out;
}

std::optional<CGDisplayMode> SimulatedScreens::copyDisplayMode(CGDirectDisplayID display) const {
    {
        std::lock_guard lock(mutex_);
        // An entry wins even for a display that is not shown. The inner scope releases the lock
        // before displays_ is asked.
        if (auto mode = modes_.find(display); mode != modes_.end()) return mode->second;
    }
    if (!isShown(display)) return std::nullopt;
    const CGRect bounds = displays_->bounds(display);
    // Rounded to whole numbers, so 1439.6 gives 1440; negatives become 0 first, since converting
    // them to an unsigned type would be undefined.
    return CGDisplayMode{static_cast<std::size_t>(std::max(0.0, std::round(bounds.size.width))),
                         static_cast<std::size_t>(std::max(0.0, std::round(bounds.size.height)))};
}

}  // namespace quillcast::platform
