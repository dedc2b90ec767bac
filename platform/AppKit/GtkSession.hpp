// The GTK session of the live application: GTK started on the main thread, and the live executor's
// main queue drained by GLib's default main context, so GTK and WebKit callbacks and main-queue blocks
// run on that one thread and timers keep the executor's clock. Without a display (or in a build without
// GTK) nothing starts and the executor keeps its own loop. Main thread only.
#pragma once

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

}  // namespace quillcast::platform::GtkSession
