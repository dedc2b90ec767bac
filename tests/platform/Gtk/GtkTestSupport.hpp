// What the GTK tests share: GTK started on the test thread with the live executor's main queue on
// GLib's loop, or the reason the test is skipped, and bounded waits that run that loop.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/AppKit/GtkSession.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast::gtktest {

// Starts GTK for `executor` on this thread; the reason to skip when it cannot run.
inline std::optional<std::string> startGtk(platform::LiveExecutor& executor) {
#if defined(__SANITIZE_THREAD__)
    // GLib locks with bare futexes and GTK and WebKit start threads of their own, none of which
    // ThreadSanitizer sees.
    (void)executor;
    return std::string("GTK and WebKit are not instrumented for ThreadSanitizer");
#endif
    if (!platform::GtkSession::isBuilt()) return std::string("built without WebKitGTK");
    executor.adoptMainThread();
    if (!platform::GtkSession::start(executor)) return std::string("no display: GTK cannot start");
    return std::nullopt;
}

// Runs the main loop until `done` holds or `seconds` pass; whether it held.
inline bool runUntil(platform::LiveExecutor& executor, const std::function<bool()>& done,
                     double seconds = quillcast::testing::liveWaitSeconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        executor.runMainUntil(platform::DispatchTime::now() + 0.005);
    }
    return true;
}

// Runs the main loop for `seconds`, for work that must not happen.
inline void runFor(platform::LiveExecutor& executor, double seconds) {
    executor.runMainUntil(platform::DispatchTime::now() + seconds);
}

}  // namespace quillcast::gtktest
