/*
 * Keeps a signal flag and a validity flag under the source's own mutex, along with weak references
 * to the loops that hold it. signal() sets the flag and wakes those loops; a running loop then
 * takes the flag with takeSignal() and calls perform() outside its lock.
 */
#include "platform/Foundation/RunLoopSource.hpp"

#include <algorithm>

#include "platform/Foundation/RunLoop.hpp"

namespace quillcast::platform {

std::shared_ptr<RunLoopSource> RunLoopSource::make(std::function<void()> perform,
                                                   std::function<void()> cancel) {
    return std::shared_ptr<RunLoopSource>(new RunLoopSource(std::move(perform), std::move(cancel)));
}

RunLoopSource::RunLoopSource(std::function<void()> perform, std::function<void()> cancel)
    : perform_(std::move(perform)), cancel_(std::move(cancel)) {}

void RunLoopSource::signal() {
    std::vector<std::weak_ptr<RunLoop>> loops;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        signalled_ = true;
        loops = loops_;
    }
    // The source's lock is released by now: wakeUp() takes the loop's lock, and a loop calls
    // takeSignal() while holding its own, so nesting them here could deadlock.
    for (auto& weak : loops)
        if (auto loop = weak.lock()) loop->wakeUp();
}

void RunLoopSource::invalidate() {
    auto self = shared_from_this();  // the loops drop their references below
    std::vector<std::weak_ptr<RunLoop>> loops;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        signalled_ = false;
        loops = loops_;
    }
    // Works through the copy because forget() detaches from `loops_` along the way. The cancel
    // handler runs once per loop in the copy.
    for (auto& weak : loops) {
        if (auto loop = weak.lock()) {
            loop->forget(this);
        } else {
            detach(nullptr);
        }
        cancelled();
    }
}

bool RunLoopSource::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

bool RunLoopSource::isScheduled() const {
    std::lock_guard lock(mutex_);
    return !loopIDs_.empty();
}

bool RunLoopSource::attach(const std::shared_ptr<RunLoop>& loop) {
    std::lock_guard lock(mutex_);
    if (!valid_) return false;
    loops_.push_back(loop);
    loopIDs_.push_back(loop.get());
    return true;
}

void RunLoopSource::detach(const RunLoop* loop) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < loopIDs_.size(); ++i) {
        // A null loop detaches an entry whose loop is already gone.
        if (loopIDs_[i] == loop || (loop == nullptr && loops_[i].expired())) {
            // The two vectors are parallel, so both lose the same index. The raw pointer is what
            // ~RunLoop() matches by, since its weak reference has already expired.
            loopIDs_.erase(loopIDs_.begin() + static_cast<std::ptrdiff_t>(i));
            loops_.erase(loops_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

bool RunLoopSource::takeSignal() {
    std::lock_guard lock(mutex_);
    bool was = signalled_ && valid_;
    signalled_ = false;
    return was;
}

void RunLoopSource::perform() {
    // Checks validity again because the source may be invalidated after its signal was taken. No
    // lock is held during the call, so the handler may signal or invalidate its own source.
    if (isValid() && perform_) perform_();
}

void RunLoopSource::cancelled() {
    if (cancel_) cancel_();
}

}  // namespace quillcast::platform
