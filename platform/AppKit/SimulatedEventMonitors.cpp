/*
 * Wraps a monitor list with counters and a switch for failed installation, so that dispatch runs
 * events through whatever addLocalMonitor put there.
 */
#include "platform/AppKit/SimulatedEventMonitors.hpp"

#include "platform/AppKit/NSWindow.hpp"

namespace quillcast::platform {

std::shared_ptr<SimulatedEventMonitors> SimulatedEventMonitors::make() {
    return std::shared_ptr<SimulatedEventMonitors>(new SimulatedEventMonitors());
}

std::optional<NSEvent> SimulatedEventMonitors::dispatch(const NSEvent& event) {
    return monitors_.dispatch(event);
}

std::optional<NSEventMonitors::Token> SimulatedEventMonitors::addLocalMonitor(NSEventMask mask,
                                                                              Handler handler) {
    // A refused installation is not counted, and its handler is not kept.
    if (installationFails_) return std::nullopt;
    ++installCount_;
    return monitors_.add(mask, std::move(handler));
}

void SimulatedEventMonitors::removeMonitor(Token token) {
    // Only a token the list actually removed counts.
    if (monitors_.remove(token)) ++removeCount_;
}

std::shared_ptr<NSWindow> SimulatedEventMonitors::keyWindow() const {
    // Locking once keeps the window alive through the key check and for the caller.
    auto window = keyWindow_.lock();
    return window && window->isKeyWindow() ? window : nullptr;
}

}  // namespace quillcast::platform
