// What the GTK tests share: GTK started on the test thread with the live executor's main queue on
// GLib's loop, or the reason the test cannot run, and bounded waits that run that loop.
//
// A test that cannot run skips, except in CI (CI=true): there a missing display or a web process that
// does not start fails the test, so a machine whose engine is broken never reports the suite green.
// A build without WebKitGTK and a ThreadSanitizer build skip everywhere.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AppKit/GtkSession.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast::gtktest {

// Whether a test that cannot reach its display or engine fails rather than skips.
inline bool mustRun() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

// Why a test cannot run, and whether that is a fault of the machine (no display, no web process) that
// CI must not pass over.
struct Unavailable {
    std::string reason;
    bool missingDisplayOrEngine = false;
};

// Starts GTK for `executor` on this thread; why it cannot run when it cannot.
inline std::optional<Unavailable> startGtk(platform::LiveExecutor& executor) {
#if defined(__SANITIZE_THREAD__)
    // GLib locks with bare futexes and GTK and WebKit start threads of their own, none of which
    // ThreadSanitizer sees.
    (void)executor;
    return Unavailable{"GTK and WebKit are not instrumented for ThreadSanitizer"};
#endif
    if (!platform::GtkSession::isBuilt()) return Unavailable{"built without WebKitGTK"};
    executor.adoptMainThread();
    if (!platform::GtkSession::start(executor)) return Unavailable{"no display: GTK cannot start", true};
    return std::nullopt;
}

// Where the page tests keep their PNGs: the build folder's settings-page-snapshots/.
inline std::string snapshotFolder() {
#ifdef QUILLCAST_SNAPSHOT_DIR
    return QUILLCAST_SNAPSHOT_DIR;
#else
    return "settings-page-snapshots";
#endif
}

inline Unavailable webProcessDidNotStart() {
    return {"the web process did not start", true};
}

}  // namespace quillcast::gtktest

// Skips the test, or in CI fails it when the display or the engine is missing. Returns from the
// calling function, like GTEST_SKIP.
#define QC_GTK_UNAVAILABLE(unavailable)                                               \
    do {                                                                              \
        const ::quillcast::gtktest::Unavailable qcUnavailable = (unavailable);        \
        if (qcUnavailable.missingDisplayOrEngine && ::quillcast::gtktest::mustRun())  \
            GTEST_FAIL() << qcUnavailable.reason << " (CI=true: this test must run)"; \
        GTEST_SKIP() << qcUnavailable.reason;                                         \
    } while (0)

namespace quillcast::gtktest {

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
