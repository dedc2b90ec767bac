#include "platform/AppKit/SimulatedEventMonitors.hpp"

#include <algorithm>

#include "platform/AppKit/NSWindow.hpp"

namespace quillcast::platform {

std::shared_ptr<SimulatedEventMonitors> SimulatedEventMonitors::make() {
    return std::shared_ptr<SimulatedEventMonitors>(new SimulatedEventMonitors());
}

std::optional<NSEvent> SimulatedEventMonitors::dispatch(const NSEvent& event) {
    // A handler may install or remove monitors, or release whatever owns this object's users: hold the
    // monitors of this event, and each one while it runs.
    const std::vector<std::shared_ptr<Monitor>> present = monitors_;
    std::optional<NSEvent> current = event;
    for (const auto& monitor : present) {
        if (monitor->removed || (monitor->mask & eventMask(current->type)) == 0) continue;
        current = monitor->handler(*current);
        if (!current) return std::nullopt;
    }
    return current;
}

std::vector<NSEventMask> SimulatedEventMonitors::masks() const {
    std::vector<NSEventMask> out;
    for (const auto& monitor : monitors_) out.push_back(monitor->mask);
    return out;
}

std::optional<NSEventMonitors::Token> SimulatedEventMonitors::addLocalMonitor(NSEventMask mask,
                                                                              Handler handler) {
    if (installationFails_) return std::nullopt;
    auto monitor = std::make_shared<Monitor>(Monitor{Token{nextToken_++}, mask, std::move(handler)});
    monitors_.push_back(monitor);
    ++installCount_;
    return monitor->token;
}

void SimulatedEventMonitors::removeMonitor(Token token) {
    auto it = std::find_if(monitors_.begin(), monitors_.end(),
                           [&](const auto& monitor) { return monitor->token == token; });
    if (it == monitors_.end()) return;
    (*it)->removed = true;
    monitors_.erase(it);
    ++removeCount_;
}

std::shared_ptr<NSWindow> SimulatedEventMonitors::keyWindow() const {
    auto window = keyWindow_.lock();
    return window && window->isKeyWindow() ? window : nullptr;
}

}  // namespace quillcast::platform
