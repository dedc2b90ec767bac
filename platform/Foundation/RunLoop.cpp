/*
 * Performs signalled sources on the thread that calls run(), sleeping on one condition variable in
 * between. One mutex guards the entries and the request flags; adding, signalling, stopping and
 * ending a span each notify under it, so a waiting run wakes and looks at everything again.
 * Perform and cancel handlers run with that mutex released, which lets them call back into the
 * loop. Where both locks are needed, the loop's is taken before the source's.
 */
#include "platform/Foundation/RunLoop.hpp"

#include <chrono>
#include <cmath>

#include "platform/Foundation/RunLoopSource.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {
thread_local std::shared_ptr<RunLoop> currentLoop;
}

std::shared_ptr<RunLoop> RunLoop::make(Spans spans) {
    return std::shared_ptr<RunLoop>(new RunLoop(spans));
}

std::shared_ptr<RunLoop> RunLoop::current() {
    if (!currentLoop) currentLoop = make(Spans::timed);
    return currentLoop;
}

void RunLoop::setCurrent(std::shared_ptr<RunLoop> loop) {
    currentLoop = std::move(loop);
}

// Takes no lock: the last owner is gone, so the sources' weak references can no longer reach this
// loop.
RunLoop::~RunLoop() {
    for (auto& e : entries_) {
        e.source->detach(this);
        e.source->cancelled();
    }
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source, Mode mode) {
    QC_PRECONDITION(source != nullptr, "no source to add");
    std::lock_guard lock(mutex_);
    Entry* entry = nullptr;
    // A source has one entry however often it is added; a second add only sets another mode flag,
    // so one signal is not performed twice here.
    for (auto& e : entries_)
        if (e.source == source) entry = &e;
    if (!entry) {
        if (!source->attach(shared_from_this())) return;  // invalidated sources are not added
        entries_.push_back(Entry{source});
        entry = &entries_.back();
    }
    (mode == Mode::commonModes ? entry->inCommon : entry->inDefault) = true;
    wake_.notify_all();  // a source signalled before it was added is performed now
}

// A source added in both modes stays attached until it is removed from both. The cancel handler
// waits until the mutex, which is not recursive, is released.
void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source, Mode mode) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->source != source) continue;
            (mode == Mode::commonModes ? it->inCommon : it->inDefault) = false;
            if (!it->inCommon && !it->inDefault) {
                source->detach(this);
                entries_.erase(it);
                removed = true;
            }
            break;
        }
    }
    if (removed) source->cancelled();
}

bool RunLoop::containsSource(const std::shared_ptr<RunLoopSource>& source, Mode mode) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.source == source) return mode == Mode::commonModes ? e.inCommon : (e.inDefault || e.inCommon);
    return false;
}

// Serves RunLoopSource::invalidate(), which calls the cancel handler itself; calling it here too
// would run it twice.
void RunLoop::forget(const RunLoopSource* source) {
    std::shared_ptr<RunLoopSource> keep;  // released after the lock
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->source.get() != source) continue;
        keep = std::move(it->source);
        keep->detach(this);
        entries_.erase(it);
        return;
    }
}

RunLoop::RunResult RunLoop::run(Mode mode, double seconds) {
    QC_PRECONDITION(mode == Mode::defaultMode, "only the default mode runs");
    QC_PRECONDITION(currentLoop.get() == this, "a run loop runs only on its own thread");
    std::unique_lock lock(mutex_);
    // A stop() made before the run is used up here, ahead of the empty check, so even an empty
    // loop reports stopped.
    if (stopRequested_) {
        stopRequested_ = false;
        return RunResult::stopped;
    }
    if (entries_.empty()) return RunResult::finished;
    running_ = true;
    ++runsStarted_;
    wake_.notify_all();
    // NaN, infinite and negative spans become 0, which still performs sources already signalled.
    // The cap of 1e9 seconds is 1e18 nanoseconds, which fits a 64-bit count.
    const double span = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 1e9) : 0;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(span));
    RunResult result;
    std::vector<std::shared_ptr<RunLoopSource>> due;
    while (true) {
        if (stopRequested_) {
            result = RunResult::stopped;
            break;
        }
        for (auto& e : entries_)
            if (e.source->takeSignal()) due.push_back(e.source);
        // The strong references in `due` keep a source alive if a handler removes it meanwhile.
        // After the batch the loop starts over, so new signals and stop() come before the deadline
        // check.
        if (!due.empty()) {
            lock.unlock();
            for (auto& s : due) s->perform();
            due.clear();
            lock.lock();
            continue;
        }
        if (spans_ == Spans::manual) {
            if (spanEndRequested_) {
                result = RunResult::timedOut;
                break;
            }
            wake_.wait(lock);
        } else {
            if (std::chrono::steady_clock::now() >= deadline) {
                result = RunResult::timedOut;
                break;
            }
            wake_.wait_until(lock, deadline);
        }
    }
    // Requests that arrived during this run end with it, whichever of them ended it, and do not
    // cut the next run short.
    running_ = false;
    stopRequested_ = false;
    spanEndRequested_ = false;
    return result;
}

void RunLoop::stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
}

bool RunLoop::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void RunLoop::endSpan() {
    std::lock_guard lock(mutex_);
    spanEndRequested_ = true;
    wake_.notify_all();
}

// The count runs over the loop's whole life: pass 1 for the first run, 2 for the second.
void RunLoop::awaitRunsStarted(std::uint64_t count) const {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return runsStarted_ >= count; });
}

std::uint64_t RunLoop::runsStarted() const {
    std::lock_guard lock(mutex_);
    return runsStarted_;
}

// run() holds the mutex from its scan for signals until it waits, so notifying under the mutex
// cannot fall between the two and be lost.
void RunLoop::wakeUp() {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
}

}  // namespace quillcast::platform
