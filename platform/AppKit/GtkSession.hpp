// The GTK session of the live application: GTK started on the main thread, and the live executor's
// main queue drained by GLib's default main context, so GTK and WebKit callbacks and main-queue blocks
// run on that one thread and timers keep the executor's clock. Without a display (or in a build without
// GTK) nothing starts and the executor keeps its own loop. Main thread only.
#pragma once

#include <functional>

#include "platform/Dispatch/LiveExecutor.hpp"

namespace quillcast::platform::GtkSession {

// Whether this build has the GTK backends (tray, web view).
bool isBuilt();
// Starts GTK once per process (gtk_init_check) and hands `executor`'s main queue to GLib's loop, after
// which runMain() runs GLib's loop and stopMain() leaves it. Answers whether GTK runs; false without a
// display, and then nothing changes.
bool start(LiveExecutor& executor);
// Whether GTK runs in this process (start succeeded on this thread).
bool isRunning();
// Runs `ended` on the main queue, once, when the session bus closes under the running GTK (the end of
// the desktop session), where the bus would otherwise end the process by SIGTERM or not at all. A lost
// display (the X server went away) ends the process at once with status 0 from then on, instead of
// GDK's status 1: GTK cannot run without it. After start() succeeded.
void setSessionEndHandler(std::function<void()> ended);

}  // namespace quillcast::platform::GtkSession
