// The executor of the running application: each serial queue has a thread of its own, and the main
// queue is a run loop on whichever thread calls runMain(): our own, or a foreign one set with
// setMainRunLoop (GLib's main loop once GTK runs, so toolkit callbacks and main-queue blocks share one
// thread). Time is CLOCK_MONOTONIC.
// Lifetime: a queued block keeps its queue running. Once the last reference to a queue goes, its
// thread runs what is still queued (delayed blocks at their deadline, cancelled ones dropped) and then
// ends; no destructor waits for a queue's thread. shutdown() stops and joins them all at exit.
#pragma once

#include <functional>
#include <memory>

#include "platform/Dispatch/Executor.hpp"

namespace quillcast::platform {

class LiveExecutor final : public Executor {
public:
    // A run loop of another library that drains the main queue on the main thread through drainMain().
    class MainRunLoop {
    public:
        virtual ~MainRunLoop() = default;
        // From any thread, also under the executor's locks: a main-queue block arrived or a stop was
        // asked, so the loop should look at the main queue again soon. Must not call back in.
        virtual void wake() = 0;
        // Runs the loop on the calling thread until `stopRequested` answers true or the deadline passes.
        virtual void run(DispatchTime deadline, const std::function<bool()>& stopRequested) = 0;
    };

    LiveExecutor();
    ~LiveExecutor() override;

    // The process-wide live executor.
    static LiveExecutor& shared();

    DispatchClock& clock() override { return clock_; }
    std::shared_ptr<DispatchQueue> mainQueue() override;
    std::shared_ptr<DispatchQueue> makeQueue(std::string label, DispatchQoS qos) override;

    // Runs main-queue blocks on the calling thread until stopMain() is called (from any thread).
    void runMain();
    // Runs main-queue blocks on the calling thread until the deadline; returns early on stopMain().
    void runMainUntil(DispatchTime deadline);
    // Asks runMain() to return; a request made before it runs makes the next run return at once.
    void stopMain();
    // Marks the calling thread as the main thread, so main-queue checks pass on it outside runMain().
    void adoptMainThread();

    // Hands the main queue to `loop` (nothing: back to our own loop). Main thread, outside runMain().
    void setMainRunLoop(std::shared_ptr<MainRunLoop> loop);
    // For a MainRunLoop, on the main thread: runs the main-queue blocks due now (not those they queue
    // for now themselves, which wait for the next call) and answers the earliest deadline still queued
    // (distantFuture when none).
    DispatchTime drainMain();
    // The earliest deadline queued on the main queue (distantFuture when none), from any thread.
    DispatchTime nextMainDeadline() const;

    // At exit: drops every block still queued (the main queue's too), lets the running ones finish and
    // joins every queue thread. Afterwards queues run nothing; a sync onto one returns without running.
    void shutdown();

private:
    class Backend;
    struct Threads;
    LiveClock clock_;
    std::shared_ptr<Threads> threads_;
    std::shared_ptr<DispatchQueue> main_;
    Backend* mainBackend_ = nullptr;
    std::shared_ptr<MainRunLoop> mainRunLoop_;
};

}  // namespace quillcast::platform
