/*
 * Monitors live in shared records owned by the list and, during a run, by that run too, so a
 * removal reaches a dispatch already under way through the record's flag.
 */
#include "platform/AppKit/LocalEventMonitorList.hpp"

#include <algorithm>

namespace quillcast::platform {

NSEventMonitors::Token LocalEventMonitorList::add(NSEventMask mask, NSEventMonitors::Handler handler) {
    // Ids start at 1 and only count up, so a default token (id 0) matches no monitor.
    auto monitor = std::make_shared<Monitor>(Monitor{{nextToken_++}, mask, std::move(handler)});
    monitors_.push_back(monitor);
    return monitor->token;
}

bool LocalEventMonitorList::remove(NSEventMonitors::Token token) {
    auto it = std::find_if(monitors_.begin(), monitors_.end(),
                           [&](const auto& monitor) { return monitor->token == token; });
    if (it == monitors_.end()) return false;
    (*it)->removed = true;
    monitors_.erase(it);
    return true;
}

std::optional<NSEvent> LocalEventMonitorList::dispatch(const NSEvent& event) const {
    const std::vector<std::shared_ptr<Monitor>> present = monitors_;
    std::optional<NSEvent> current = event;
    for (const auto& monitor : present) {
        // The mask is tested against the event as last passed on: if one handler turns a keyDown
        // into a keyUp, later monitors need bit 11, not bit 10.
        if (monitor->removed || (monitor->mask & eventMask(current->type)) == 0) continue;
        current = monitor->handler(*current);
        if (!current) return std::nullopt;
    }
    return current;
}

std::vector<NSEventMask> LocalEventMonitorList::masks() const {
    std::vector<NSEventMask> out;
    for (const auto& monitor : monitors_) out.push_back(monitor->mask);
    return out;
}

}  // namespace quillcast::platform
