// A timer source bound to a serial queue: one-shot or repeating, created inactive. Its handler runs on
// the queue. A repeating timer fires at deadline, deadline + interval, deadline + 2 x interval, ...
// (never drifting). Rescheduling replaces any pending firing; cancel is final. The leeway is kept but
// does not move the firing. Releasing the last reference stops the timer and cancels its pending
// firing. Thread-safe; a handler may cancel, reschedule or release its own timer, and replaced or
// cancelled handlers are destroyed outside the timer's lock. Arming again, whether the last firing has
// run or is still queued (a one-shot re-armed per wait, a repeating timer, a wait moved before it
// ends), reuses one work item and shares the handler, so it touches the heap only as the queue's own
// storage grows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast::platform {

struct DispatchTimerFlags {
    bool strict = false;
};

class DispatchSourceTimer : public std::enable_shared_from_this<DispatchSourceTimer> {
  public:
    using Flags = DispatchTimerFlags;

    static std::shared_ptr<DispatchSourceTimer> make(std::shared_ptr<DispatchQueue> queue, Flags flags = {});
    DispatchSourceTimer(std::shared_ptr<DispatchQueue> queue, Flags flags);
    DispatchSourceTimer(const DispatchSourceTimer&) = delete;
    DispatchSourceTimer& operator=(const DispatchSourceTimer&) = delete;
    ~DispatchSourceTimer();

    // First firing at the deadline, then every `repeating` seconds when given (must be positive).
    void schedule(DispatchTime deadline, std::optional<double> repeating = std::nullopt, double leeway = 0);
    void schedule(double secondsFromNow, std::optional<double> repeating = std::nullopt, double leeway = 0);
    void setEventHandler(std::function<void()> handler);

    // Starts an inactive timer; later calls do nothing.
    void activate();
    void suspend();
    // Undoes one suspend; on a timer never activated, activates it.
    void resume();
    void cancel();
    bool isCancelled() const;

    double leeway() const;
    bool isStrict() const { return flags_.strict; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  private:
    void armLocked();
    void fire(std::uint64_t serial);

    std::shared_ptr<DispatchQueue> queue_;
    Flags flags_;
    mutable std::mutex mutex_;
    std::shared_ptr<const std::function<void()>> handler_;
    std::optional<DispatchTime> deadline_;
    std::uint64_t intervalNs_ = 0;
    double leeway_ = 0;
    // The firing work item, kept for the next arm; a queued one is moved to the new deadline, and only
    // one the queue has already taken is cancelled and dropped (cancelling is final). Its serial tells
    // a dropped item's late run apart.
    std::shared_ptr<DispatchWorkItem> item_;
    bool itemQueued_ = false;
    std::uint64_t itemSerial_ = 0;
    bool active_ = false;
    int suspendCount_ = 0;
    bool cancelled_ = false;
};

}  // namespace quillcast::platform
