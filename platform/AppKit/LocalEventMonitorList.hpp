// The installed local monitors of an NSEventMonitors, in installation order, and the run of one event
// through them. A handler may install or remove monitors, or release the list's owner and the list:
// each event holds the monitors present when it arrived and touches nothing else. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/AppKit/NSEventMonitors.hpp"

namespace quillcast::platform {

class LocalEventMonitorList {
  public:
    NSEventMonitors::Token add(NSEventMask mask, NSEventMonitors::Handler handler);
    // Whether the token was installed; its handler is not called again.
    bool remove(NSEventMonitors::Token token);
    // Runs the event through the monitors whose mask holds its kind, each seeing what the one before
    // passed on; a monitor removed meanwhile is skipped. Nothing when a handler swallowed it.
    std::optional<NSEvent> dispatch(const NSEvent& event) const;

    std::size_t count() const { return monitors_.size(); }
    // The mask of each monitor, in installation order.
    std::vector<NSEventMask> masks() const;

  private:
    struct Monitor {
        NSEventMonitors::Token token;
        NSEventMask mask = 0;
        NSEventMonitors::Handler handler;
        bool removed = false;
    };

    std::vector<std::shared_ptr<Monitor>> monitors_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace quillcast::platform
