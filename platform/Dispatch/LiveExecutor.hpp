// The executor of the running application: each serial queue has a thread of its own, and the main
// queue is a run loop on whichever thread calls runMain(). Time is CLOCK_MONOTONIC.
// Lifetime: a queued block keeps its queue running. Once the last reference to a queue goes, its
// thread runs what is still queued (delayed blocks at their deadline, cancelled ones dropped) and then
// ends; no destructor waits for a queue's thread. shutdown() stops and joins them all at exit.
#pragma once

#include <memory>

#include "platform/Dispatch/Executor.hpp"

namespace quillcast::platform {

class LiveExecutor final : public Executor {
public:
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
};

}  // namespace quillcast::platform
