/*
 * Passes samples from push to the consumer's queue through a bounded buffer guarded by lock_. Each
 * sample carries the number of its stretch, which beginValidation and close advance; a scheduled
 * drain takes samples up to its own stretch and delivers them outside the lock. Overflow ends the
 * hand-off for good.
 */
#include "Quillcast_Mac/Input/InputHandoff.hpp"

#include <algorithm>
#include <utility>

#include "platform/Precondition.hpp"

namespace quillcast {

namespace {

// Samples kept without growing: far more than a session keeping up has waiting.
constexpr std::size_t reservedPending = 32;

bool isContinuous(const PencilEvent& event) {
    return event.type == EventType::move || event.type == EventType::fingerScroll;
}

}  // namespace

// Shared ownership is required, since scheduleLocked calls shared_from_this().
std::shared_ptr<InputHandoff> InputHandoff::make(Consumer consumer, Overflow overflow) {
    return std::make_shared<InputHandoff>(Private{}, std::move(consumer), std::move(overflow));
}

InputHandoff::InputHandoff(Private, Consumer consumer, Overflow overflow)
    : consumer_(std::move(consumer)), overflow_(std::move(overflow)), pending_(reservedPending) {
    QC_PRECONDITION(consumer_.queue && consumer_.receive && consumer_.beginValidation && consumer_.close,
                    "an input hand-off needs its session's queue and calls");
    // The buffer never holds more than maxPending samples, so drain can fill taken_ under the lock
    // without allocating.
    taken_.reserve(maxPending);
}

// A move replaces only one with equal flags, so a change of flags still reaches the consumer.
bool InputHandoff::replaces(const PencilEvent& later, const PencilEvent& earlier) {
    if (later.type != earlier.type || !isContinuous(later)) return false;
    return later.type == EventType::fingerScroll || later.flags == earlier.flags;
}

void InputHandoff::push(const Sample& sample) {
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
        if (isContinuous(sample.event)) {
            // Only the continuous samples handed over since the last contact change may be replaced.
            for (std::size_t i = pending_.size(); i-- > 0;) {
                const Pending& earlier = pending_[i];
                if (earlier.stretch != stretch_ || !isContinuous(earlier.sample.event)) break;
                if (replaces(sample.event, earlier.sample.event)) {
                    // The newer sample is appended at the end rather than put in this slot: move,
                    // scroll, move becomes scroll, move. The removal also frees a place, so a
                    // replacement cannot overflow.
                    pending_.erase(i);
                    break;
                }
            }
        }
        if (pending_.size() < maxPending) {
            pending_.push_back({sample, stretch_});
            peak_ = std::max(peak_, pending_.size());
            scheduleLocked();
            return;
        }
        ended_ = true;
        pending_.clear();
        consumer_.close();
    }
    // Called after the lock is released, so the callback may call back into this object; ended_
    // keeps it from running twice.
    if (overflow_) overflow_();
}

void InputHandoff::beginValidation() {
    std::lock_guard guard(lock_);
    if (ended_) return;
    ++stretch_;
    consumer_.beginValidation();
}

void InputHandoff::close() {
    std::lock_guard guard(lock_);
    ++stretch_;
    ended_ = true;
    consumer_.close();
}

// Call with lock_ held. One drain per stretch is enough for many pushes, and the captured self
// keeps the object alive until it runs.
void InputHandoff::scheduleLocked() {
    if (scheduled_ == stretch_) return;
    scheduled_ = stretch_;
    consumer_.queue->async([self = shared_from_this(), stretch = stretch_] { self->drain(stretch); });
}

void InputHandoff::drain(std::uint64_t stretch) {
    {
        std::lock_guard guard(lock_);
        // A drain of an older stretch must leave a newer mark alone, or the next push would
        // schedule a second drain for that stretch.
        if (scheduled_ == stretch) scheduled_.reset();
        taken_.clear();
        while (!pending_.empty() && pending_.front().stretch <= stretch)
            taken_.push_back(pending_.take_front().sample);
    }
    // taken_ is read here without the lock, so drains must not overlap: the consumer's queue has
    // to be serial.
    for (const Sample& sample : taken_) consumer_.receive(sample);
}

std::size_t InputHandoff::pendingCount() const {
    std::lock_guard guard(lock_);
    return pending_.size();
}

std::size_t InputHandoff::peakPendingCount() const {
    std::lock_guard guard(lock_);
    return peak_;
}

}  // namespace quillcast
