// A run-loop source that other threads signal: once signalled, every run loop holding it in the mode it
// runs performs it on the run loop's own thread (signals that arrive before it performs coalesce). It
// may sit in several run loops; removal from one, or invalidation, calls its cancel handler (on the
// thread that removed it) after it has left that loop. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillcast::platform {

class RunLoop;

class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
  public:
    // `perform` runs on a holding run loop's thread after a signal; `cancel`, when given, runs after the
    // source left a run loop (removed, or invalidated).
    static std::shared_ptr<RunLoopSource> make(std::function<void()> perform,
                                               std::function<void()> cancel = {});

    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

    // Marks the source and wakes the run loops that hold it. Nothing once invalidated.
    void signal();
    // Removes the source from every run loop; it never performs again.
    void invalidate();
    bool isValid() const;
    // True while at least one run loop holds it.
    bool isScheduled() const;

  private:
    friend class RunLoop;
    RunLoopSource(std::function<void()> perform, std::function<void()> cancel);

    // Called by RunLoop under its own lock (run loop before source, never the other way round).
    bool attach(const std::shared_ptr<RunLoop>& loop);
    void detach(const RunLoop* loop);
    bool takeSignal();
    void perform();
    void cancelled();

    std::function<void()> perform_;
    std::function<void()> cancel_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    bool signalled_ = false;
    std::vector<std::weak_ptr<RunLoop>> loops_;
    std::vector<const RunLoop*> loopIDs_;
};

}  // namespace quillcast::platform
