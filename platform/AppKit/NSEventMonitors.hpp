// Local event monitors: handlers that see this application's events before its windows do, and may pass
// each one on (possibly changed) or swallow it; and the application's key window, to which key events
// without a window of their own go. On Linux `GtkEventMonitors` delivers the settings window's keys;
// tests drive `SimulatedEventMonitors`. Main thread only; handlers run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/AppKit/NSEvent.hpp"

namespace quillcast::platform {

class NSWindow;

class NSEventMonitors {
  public:
    // The event to pass on, or nothing to swallow it.
    using Handler = std::function<std::optional<NSEvent>(const NSEvent& event)>;
    struct Token {
        std::uint64_t id = 0;
        friend bool operator==(const Token&, const Token&) = default;
    };

    virtual ~NSEventMonitors() = default;
    // NSEvent addLocalMonitorForEventsMatchingMask:handler:. The handler sees every event of a kind in
    // `mask` from now on, after the monitors installed before it. Nothing when the monitor cannot be
    // installed.
    virtual std::optional<Token> addLocalMonitor(NSEventMask mask, Handler handler) = 0;
    // NSEvent removeMonitor:. The handler is not called again; an unknown or removed token is ignored.
    // May be called from inside any handler, that monitor's own included.
    virtual void removeMonitor(Token token) = 0;
    // NSApp keyWindow: the window that receives key events, or none.
    virtual std::shared_ptr<NSWindow> keyWindow() const = 0;
};

}  // namespace quillcast::platform
