/*
 * Simulates event taps whose callbacks run on a run loop while the delivering thread waits.
 * deliver walks a snapshot of the taps; for each match, handOver queues a Handoff, signals the
 * tap's source and blocks until service has run the callback. Invalidating the tap or taking its
 * source off the loop completes the queued handoffs as unseen, so the waiting threads go on. Where
 * both locks are needed, the owner's is taken before a tap's, and neither is held while a callback
 * runs.
 */
#include "platform/CoreGraphics/SimulatedEventTaps.hpp"

#include <condition_variable>
#include <deque>

#include "platform/Foundation/RunLoopSource.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

// One event on its way to one tap's callback; the delivering thread waits on it.
struct Handoff {
    // Passed to the callback beside the event, which the callback may modify.
    CGEventType type;
    CGEvent event;
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    // False when the handoff was given up without reaching the callback; the verdict is then pass.
    bool seen = false;
    CGEventTapVerdict verdict = CGEventTapVerdict::pass;

    Handoff(CGEventType type, CGEvent event) : type(type), event(event) {}

    // Must be reached once for every queued handoff, since await has no timeout. The results are
    // written under the mutex, so the waiting thread can read them without it once await returns.
    void complete(bool wasSeen, CGEventTapVerdict v) {
        std::lock_guard lock(mutex);
        done = true;
        seen = wasSeen;
        verdict = v;
        doneChanged.notify_all();
    }
    void await() {
        std::unique_lock lock(mutex);
        // The predicate covers a completion that arrives before the wait begins, whose
        // notification would otherwise be missed.
        doneChanged.wait(lock, [&] { return done; });
    }
};

}  // namespace

class SimulatedEventTaps::Tap final : public CGEventTap {
  public:
    Tap(std::weak_ptr<SimulatedEventTaps> owner, CGEventTapLocation location, CGEventTapPlacement placement,
        CGEventTapOptions options, CGEventMask mask, CGEventTapCallBack callback)
        : owner_(std::move(owner)),
          location_(location),
          placement_(placement),
          options_(options),
          mask_(mask),
          callback_(std::move(callback)) {}

    CGEventTapLocation location() const override { return location_; }
    CGEventTapPlacement placement() const override { return placement_; }
    CGEventTapOptions options() const override { return options_; }
    CGEventMask mask() const override { return mask_; }

    void enable(bool enabled) override {
        std::lock_guard lock(mutex_);
        // An invalidated tap stays off for good.
        if (valid_) enabled_ = enabled;
    }
    bool isEnabled() const override {
        std::lock_guard lock(mutex_);
        return valid_ && enabled_;
    }
    bool isValid() const override {
        std::lock_guard lock(mutex_);
        return valid_;
    }

    // Changes state and empties the queue under the lock, then does the rest without it, because
    // flushUnlessScheduled, which the source can call, locks the same mutex. A second call returns
    // early.
    void invalidate() override {
        std::shared_ptr<RunLoopSource> source;
        std::deque<std::shared_ptr<Handoff>> pending;
        {
            std::lock_guard lock(mutex_);
            if (!valid_) return;
            valid_ = false;
            enabled_ = false;
            source = source_.lock();
            pending.swap(pending_);
        }
        for (auto& h : pending) h->complete(false, CGEventTapVerdict::pass);
        if (source) source->invalidate();
        // Must run without this tap's lock: forget takes the owner's, and createRunLoopSource
        // holds the owner's while asking a tap whether it is valid. The opposite order could
        // deadlock.
        if (auto owner = owner_.lock()) owner->forget(this);
    }

    void setSource(const std::shared_ptr<RunLoopSource>& source) {
        std::lock_guard lock(mutex_);
        source_ = source;
    }

    // Hands the event to the callback on its run loop's thread and waits. Answers whether it ran and
    // what it said; a listen-only tap's changes to the event are not kept.
    std::pair<bool, CGEventTapVerdict> handOver(CGEventType type, CGEvent& event) {
        auto handoff = std::make_shared<Handoff>(type, event);
        std::shared_ptr<RunLoopSource> source;
        {
            std::lock_guard lock(mutex_);
            // Only validity is checked, not whether the tap is enabled, because disable() sends
            // its notice to a tap it has just switched off.
            if (!valid_) return {false, CGEventTapVerdict::pass};
            source = source_.lock();
            // Checked under this lock: a source leaving its loop flushes the queue after it is out.
            if (!source || !source->isScheduled()) return {false, CGEventTapVerdict::pass};
            pending_.push_back(handoff);
        }
        source->signal();
        handoff->await();
        if (!handoff->seen) return {false, CGEventTapVerdict::pass};
        // Returns before the copy below, which drops the callback's edits and turns a swallow into
        // a pass.
        if (options_ == CGEventTapOptions::listenOnly) return {true, CGEventTapVerdict::pass};
        event = handoff->event;
        return {true, handoff->verdict};
    }

    // On the run loop's thread: runs the callback for every queued event.
    void service() {
        // Drains the whole queue, so one run is enough for several events queued by different
        // threads.
        while (true) {
            std::shared_ptr<Handoff> handoff;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty()) return;
                handoff = pending_.front();
                pending_.pop_front();
                if (!valid_) {
                    handoff->complete(false, CGEventTapVerdict::pass);
                    continue;
                }
            }
            // Runs without the lock, so the callback may enable or invalidate its own tap. This
            // handoff has already left the queue, so an invalidation meanwhile does not touch it
            // and the callback's verdict still counts. A tap without a callback passes the event
            // but counts as having seen it.
            CGEventTapVerdict verdict =
                callback_ ? callback_(handoff->type, handoff->event) : CGEventTapVerdict::pass;
            handoff->complete(true, verdict);
        }
    }

    // The source left its run loop: nothing will service the queue.
    void flushUnlessScheduled() {
        std::deque<std::shared_ptr<Handoff>> pending;
        {
            std::lock_guard lock(mutex_);
            auto source = source_.lock();
            // Still on a loop, so service will get to the queue and the events stay.
            if (source && source->isScheduled()) return;
            pending.swap(pending_);
        }
        for (auto& h : pending) h->complete(false, CGEventTapVerdict::pass);
    }

    void switchOff() {
        std::lock_guard lock(mutex_);
        enabled_ = false;
    }

  private:
    const std::weak_ptr<SimulatedEventTaps> owner_;
    const CGEventTapLocation location_;
    const CGEventTapPlacement placement_;
    const CGEventTapOptions options_;
    const CGEventMask mask_;
    const CGEventTapCallBack callback_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    bool enabled_ = true;
    // Weak, as is the source's link back to the tap, so neither keeps the other alive.
    std::weak_ptr<RunLoopSource> source_;
    std::deque<std::shared_ptr<Handoff>> pending_;
};

std::shared_ptr<SimulatedEventTaps> SimulatedEventTaps::make() {
    // The object has to be owned by a shared_ptr because createTap uses weak_from_this.
    return std::shared_ptr<SimulatedEventTaps>(new SimulatedEventTaps());
}

std::shared_ptr<SimulatedEventTaps> SimulatedEventTaps::system() {
    static const std::shared_ptr<SimulatedEventTaps> shared = make();
    return shared;
}

std::shared_ptr<CGEventTap> SimulatedEventTaps::createTap(CGEventTapLocation location,
                                                          CGEventTapPlacement placement,
                                                          CGEventTapOptions options, CGEventMask mask,
                                                          CGEventTapCallBack callback) {
    std::lock_guard lock(mutex_);
    if (tapCreationFails_) return nullptr;
    ++created_;
    auto tap =
        std::make_shared<Tap>(weak_from_this(), location, placement, options, mask, std::move(callback));
    // The list order is the delivery order: appending A and B and then inserting C at the head
    // gives C, A, B. The list also owns the tap, so it stays until invalidated even if the caller
    // drops the pointer.
    if (placement == CGEventTapPlacement::headInsert)
        taps_.insert(taps_.begin(), tap);
    else
        taps_.push_back(tap);
    return tap;
}

std::shared_ptr<RunLoopSource> SimulatedEventTaps::createRunLoopSource(
    const std::shared_ptr<CGEventTap>& tap) {
    // Null for a null tap or one of another class, and the answer is then null as well.
    auto ours = std::dynamic_pointer_cast<Tap>(tap);
    {
        std::lock_guard lock(mutex_);
        if (sourceCreationFails_ || !ours || !ours->isValid()) return nullptr;
    }
    std::weak_ptr<Tap> weak = ours;
    auto source = RunLoopSource::make(
        [weak] {
            if (auto t = weak.lock()) t->service();
        },
        [weak] {
            if (auto t = weak.lock()) t->flushUnlessScheduled();
        });
    // Replaces any earlier source of this tap: later events signal the new one.
    ours->setSource(source);
    return source;
}

// Offers the event to the matching taps in list order, each getting the edits of the ones before.
// If A listens, B swallows and C comes last, the result is swallowed with tapsSeen 2, and C is not
// called.
SimulatedEventTaps::Delivery SimulatedEventTaps::deliver(CGEvent event, CGEventTapLocation location) {
    std::vector<std::shared_ptr<Tap>> taps;
    {
        std::lock_guard lock(mutex_);
        // Copied so that callbacks can create or invalidate taps meanwhile. A tap added now misses
        // this event, and one invalidated before its turn is skipped.
        taps = taps_;
    }
    Delivery delivery{false, event, 0};
    // Fixed before the loop, so masks are matched against the original type even if a callback
    // changes the event.
    const CGEventType type = event.type();
    for (auto& tap : taps) {
        if (tap->location() != location || !tap->isEnabled() || (tap->mask() & CGEventMaskBit(type)) == 0)
            continue;
        auto [seen, verdict] = tap->handOver(type, delivery.event);
        if (!seen) continue;
        ++delivery.tapsSeen;
        if (verdict == CGEventTapVerdict::swallow) {
            delivery.swallowed = true;
            break;
        }
    }
    return delivery;
}

void SimulatedEventTaps::disable(const std::shared_ptr<CGEventTap>& tap, CGEventType notice) {
    QC_PRECONDITION(
        notice == CGEventType::tapDisabledByTimeout || notice == CGEventType::tapDisabledByUserInput,
        "not a tap-disabled notice");
    auto ours = std::dynamic_pointer_cast<Tap>(tap);
    QC_PRECONDITION(ours != nullptr, "the tap was not made by these simulated taps");
    if (!ours->isValid()) return;
    // Must come before the notice, so that a callback that answers by enabling the tap again has
    // the last word.
    ours->switchOff();
    CGEvent event(notice);
    // Goes straight to this tap, whatever its mask or location, and waits for the callback; the
    // verdict and any edits are dropped.
    ours->handOver(notice, event);
}

void SimulatedEventTaps::setTapCreationFails(bool fails) {
    std::lock_guard lock(mutex_);
    tapCreationFails_ = fails;
}

void SimulatedEventTaps::setSourceCreationFails(bool fails) {
    std::lock_guard lock(mutex_);
    sourceCreationFails_ = fails;
}

std::vector<std::shared_ptr<CGEventTap>> SimulatedEventTaps::validTaps() const {
    std::lock_guard lock(mutex_);
    // Includes taps that are switched off, since a tap leaves the list when it is invalidated, not
    // when it is disabled.
    return {taps_.begin(), taps_.end()};
}

std::size_t SimulatedEventTaps::tapsCreated() const {
    std::lock_guard lock(mutex_);
    return created_;
}

void SimulatedEventTaps::forget(const Tap* tap) {
    // Declared before the lock, so destroyed after it. If this is the last reference, the
    // callback's captures die with the tap, and their destructors could call back in here and need
    // mutex_.
    std::shared_ptr<Tap> keep;  // released after the lock
    std::lock_guard lock(mutex_);
    for (auto it = taps_.begin(); it != taps_.end(); ++it) {
        if (it->get() == tap) {
            keep = std::move(*it);
            taps_.erase(it);
            return;
        }
    }
}

}  // namespace quillcast::platform
