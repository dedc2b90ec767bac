// The process's termination signals: SIGINT (Ctrl-C), SIGTERM (kill, the session manager at logout)
// and SIGHUP (the terminal or the session hanging up). Blocked before anything else runs, so every
// thread made afterwards has them blocked and one that arrives early stays pending (also when the shell
// started the process with SIGINT ignored); then taken by one waiting thread, which hands the first
// one on. Threads that started with them unblocked hand theirs to the waiting thread through a
// handler. Process-wide; block() and the waiting thread's start and stop belong to the main thread.
#pragma once

#include <functional>

namespace quillcast {

class TerminationSignals {
  public:
    // Blocks the signals on the calling thread and replaces their actions (default or ignored) by the
    // hand-on handler. Safe before static initializers run; idempotent.
    static void block();
    // Starts the waiting thread, blocking the signals first if block() has not run. `received` runs
    // on that thread, once, with the first signal (also one that arrived before this call).
    static void startWaiting(std::function<void(int signal)> received);
    // Ends the waiting thread without calling `received` (when no signal came) and joins it.
    static void stopWaiting();
};

}  // namespace quillcast
