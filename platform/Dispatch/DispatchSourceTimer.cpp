#include "platform/Dispatch/DispatchSourceTimer.hpp"

#include <cmath>

#include "platform/Dispatch/Executor.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

std::shared_ptr<DispatchSourceTimer> DispatchSourceTimer::make(std::shared_ptr<DispatchQueue> queue,
                                                               Flags flags) {
    return std::make_shared<DispatchSourceTimer>(std::move(queue), flags);
}

DispatchSourceTimer::DispatchSourceTimer(std::shared_ptr<DispatchQueue> queue, Flags flags)
    : queue_(std::move(queue)), flags_(flags) {
    QC_PRECONDITION(queue_ != nullptr, "a timer needs a queue");
}

void DispatchSourceTimer::schedule(DispatchTime deadline, std::optional<double> repeating, double leeway) {
    QC_PRECONDITION(!repeating || (std::isfinite(*repeating) && *repeating > 0),
                    "a repeating interval is positive");
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    intervalNs_ = repeating ? static_cast<std::uint64_t>(std::llround(*repeating * 1e9)) : 0;
    if (repeating && intervalNs_ == 0) intervalNs_ = 1;
    leeway_ = leeway;
    armLocked();
}

void DispatchSourceTimer::schedule(double secondsFromNow, std::optional<double> repeating, double leeway) {
    schedule(DispatchTime{queue_->executor().clock().uptimeNanoseconds()} + secondsFromNow, repeating,
             leeway);
}

DispatchSourceTimer::~DispatchSourceTimer() {
    // Nobody else can reach the timer any more; the queue drops the cancelled entry.
    if (item_ && itemQueued_) item_->cancel();
}

void DispatchSourceTimer::setEventHandler(std::function<void()> handler) {
    std::shared_ptr<const std::function<void()>> shared;
    if (handler) shared = std::make_shared<const std::function<void()>>(std::move(handler));
    {
        std::lock_guard lock(mutex_);
        std::swap(handler_, shared);
    }
    // The old handler goes outside the lock: it may hold the last reference to an owner whose
    // destructor cancels this timer.
}

void DispatchSourceTimer::activate() {
    std::lock_guard lock(mutex_);
    if (active_ || cancelled_) return;
    active_ = true;
    armLocked();
}

void DispatchSourceTimer::suspend() {
    std::lock_guard lock(mutex_);
    ++suspendCount_;
    armLocked();
}

void DispatchSourceTimer::resume() {
    std::lock_guard lock(mutex_);
    if (!active_) {
        active_ = true;
    } else if (suspendCount_ > 0) {
        --suspendCount_;
    }
    armLocked();
}

void DispatchSourceTimer::cancel() {
    std::shared_ptr<const std::function<void()>> old;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        armLocked();
        std::swap(handler_, old);
    }
}

bool DispatchSourceTimer::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

double DispatchSourceTimer::leeway() const {
    std::lock_guard lock(mutex_);
    return leeway_;
}

// Puts the pending firing, if any, at the current deadline when the timer can fire, else drops it;
// with none pending, submits one. A firing the queue has already taken to run cannot be moved: it is
// dropped, and a new item takes its place.
void DispatchSourceTimer::armLocked() {
    const bool canFire = !cancelled_ && active_ && suspendCount_ == 0 && deadline_;
    if (item_ && itemQueued_) {
        if (canFire && queue_->moveQueued(item_, *deadline_)) return;
        item_->cancel();
        item_.reset();
        itemQueued_ = false;
    }
    if (!canFire) return;
    if (!item_) {
        std::weak_ptr<DispatchSourceTimer> weak = weak_from_this();
        std::uint64_t serial = ++itemSerial_;
        item_ = DispatchWorkItem::make([weak, serial] {
            if (auto self = weak.lock()) self->fire(serial);
        });
    }
    itemQueued_ = true;
    queue_->asyncAfter(*deadline_, item_);
}

void DispatchSourceTimer::fire(std::uint64_t serial) {
    std::shared_ptr<const std::function<void()>> handler;
    {
        std::lock_guard lock(mutex_);
        // A dropped item that was already running when it was cancelled, or a firing since replaced.
        if (serial != itemSerial_ || !itemQueued_) return;
        itemQueued_ = false;
        if (cancelled_ || !active_ || suspendCount_ > 0 || !deadline_) return;
        if (intervalNs_ > 0) {
            // Firings missed while the queue was busy coalesce into this one, as the system's timers do.
            std::uint64_t now = queue_->executor().clock().uptimeNanoseconds();
            std::uint64_t next = deadline_->uptimeNanoseconds + intervalNs_;
            if (next <= now) next += ((now - next) / intervalNs_ + 1) * intervalNs_;
            deadline_ = DispatchTime{next};
            armLocked();
        } else {
            deadline_.reset();
        }
        handler = handler_;
    }
    if (handler && *handler) (*handler)();
}

}  // namespace quillcast::platform
