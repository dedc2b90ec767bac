// A thread starter for tests of live threads: each thread is a real, named thread, but its run loop has
// manual spans, so a test ends the thread's timed waits with endSpan() instead of sleeping. The starter
// keeps every thread's run loop and lets the test wait for a thread to start or finish. A fault switch
// makes starting fail. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Foundation/RunLoop.hpp"
#include "platform/Foundation/Thread.hpp"

namespace quillcast::platform {

class ManualSpanThreadStarter final : public ThreadStarter {
  public:
    bool detachNewThread(std::string name, std::function<void()> body) override;

    // When set, detachNewThread answers false and starts nothing.
    void setStartFails(bool fails);
    // Threads started so far.
    std::size_t startedCount() const;
    // The run loop of the index-th thread started (from 0). REQUIRES: index < startedCount().
    std::shared_ptr<RunLoop> runLoop(std::size_t index) const;
    // The name the index-th thread reported for itself from inside (Thread::currentName), once it ran.
    std::string reportedName(std::size_t index) const;
    // Blocks until the index-th thread's body has returned. REQUIRES: index < startedCount().
    void awaitFinished(std::size_t index) const;

  private:
    struct Started {
        std::shared_ptr<RunLoop> loop;
        std::string reportedName;
        bool finished = false;
    };
    // Shared with the threads, which may outlive the starter.
    struct Registry {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::shared_ptr<Started>> threads;
        bool startFails = false;
    };
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace quillcast::platform
