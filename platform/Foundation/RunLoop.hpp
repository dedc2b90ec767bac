// A thread's run loop: it holds sources per mode and, while its thread runs it in a mode for a span,
// performs the sources signalled in that mode. Each thread has one (`current()`, made on first use);
// only its own thread runs it, any thread may stop it or add and remove sources.
//
// Spans are timed (the live default: CLOCK_MONOTONIC) or manual: a manual loop's span lasts until
// someone calls endSpan(), so tests end a live thread's waits without sleeping. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quillcast::platform {

class RunLoopSource;

class RunLoop : public std::enable_shared_from_this<RunLoop> {
  public:
    // A source added in the common modes is also in the default mode; only the default mode runs.
    enum class Mode { defaultMode, commonModes };
    enum class RunResult {
        finished,  // the mode held no source, so the run returned at once
        stopped,   // stop() was called during the run, or before it
        timedOut,  // the span ended
    };
    enum class Spans { timed, manual };

    static std::shared_ptr<RunLoop> make(Spans spans = Spans::timed);
    // This thread's run loop, made (timed) on first use unless a thread starter installed one.
    static std::shared_ptr<RunLoop> current();
    // Installs `loop` as this thread's run loop, for thread starters, before the thread's body runs.
    static void setCurrent(std::shared_ptr<RunLoop> loop);

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    // The sources still held leave it (their cancel handlers run), as when its thread ends.
    ~RunLoop();

    void addSource(const std::shared_ptr<RunLoopSource>& source, Mode mode);
    // Calls the source's cancel handler once it is out of every mode of this loop.
    void removeSource(const std::shared_ptr<RunLoopSource>& source, Mode mode);
    bool containsSource(const std::shared_ptr<RunLoopSource>& source, Mode mode) const;

    // Performs signalled sources of `mode` until the span of `seconds` ends or stop() is called.
    // REQUIRES: on this loop's thread; mode is defaultMode.
    RunResult run(Mode mode, double seconds);
    // Ends the current run with `stopped`; when no run is in progress, the next run returns at once.
    void stop();
    bool isRunning() const;

    // Manual spans. endSpan() ends the current run's span, or the next run's when none is running.
    void endSpan();
    // Blocks until `count` runs have started waiting on this loop (runs that returned at once with
    // `finished` or `stopped` do not count).
    void awaitRunsStarted(std::uint64_t count) const;
    std::uint64_t runsStarted() const;

  private:
    friend class RunLoopSource;
    explicit RunLoop(Spans spans) : spans_(spans) {}

    void wakeUp();
    void forget(const RunLoopSource* source);

    struct Entry {
        std::shared_ptr<RunLoopSource> source;
        bool inDefault = false;
        bool inCommon = false;
    };

    const Spans spans_;
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    std::vector<Entry> entries_;
    bool running_ = false;
    bool stopRequested_ = false;
    bool spanEndRequested_ = false;
    std::uint64_t runsStarted_ = 0;
};

}  // namespace quillcast::platform
