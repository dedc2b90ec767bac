/*
 * Keeps two queues in step under one mutex: deliveries in arrival order, and the entries of all
 * waiting batches laid end to end. A batch records only how many entries it owns, so code that
 * removes batches must remove exactly their entries under the same lock. The scheduled mark links
 * producers and consumer: an enqueue that sets it obliges its caller to schedule a drain, and
 * finishDrain clears it once nothing deliverable is left.
 */
#include "Quillcast_Mac/Bluetooth/BluetoothMainHandoff.hpp"

#include <algorithm>

namespace quillcast {

namespace {

bool isBatch(const BluetoothMainHandoff::Delivery& d) {
    return std::holds_alternative<BluetoothMainHandoff::Batch>(d);
}

// Deliveries kept without growing: far more than a steady stream has in flight, well below the cap.
constexpr std::size_t reservedDeliveries = 64;

}  // namespace

BluetoothMainHandoff::BluetoothMainHandoff(bool enabled)
    : pending_(reservedDeliveries), entries_(maxPendingEntries), enabled_(enabled) {}

// Call with lock_ held. Testing and setting the mark in one critical section means two racing
// producers cannot both be told to schedule.
bool BluetoothMainHandoff::claimDrainLocked() {
    if (!enabled_ || drainScheduled_) return false;
    drainScheduled_ = true;
    return true;
}

bool BluetoothMainHandoff::enqueuePublication(PublicationDelivery delivery) {
    std::lock_guard guard(lock_);
    // The newest value goes to the back and does not take over the old slot. This path skips the
    // cap, but one pending delivery per key bounds the excess.
    if (delivery.key) {
        pending_.erase_if([&](const Delivery& d) {
            const auto* p = std::get_if<PublicationDelivery>(&d);
            return p && p->key == delivery.key;
        });
    } else if (pending_.size() >= maxPendingDeliveries) {
        auto oldest = std::find_if(pending_.begin(), pending_.end(), [](const Delivery& d) {
            const auto* p = std::get_if<PublicationDelivery>(&d);
            return p && !p->key;
        });
        // Only batches and keyed publications are waiting, so the new one is dropped; false looks
        // the same to the caller as a drain already scheduled.
        if (oldest == pending_.end()) return false;
        pending_.erase(static_cast<std::size_t>(oldest - pending_.begin()));
    }
    pending_.push_back(std::move(delivery));
    return claimDrainLocked();
}

BluetoothMainHandoff::InputResult BluetoothMainHandoff::enqueueInput(InputGeneration generation,
                                                                     std::span<const Entry> entries,
                                                                     Completion didEnqueue) {
    std::lock_guard guard(lock_);
    // Only the session part is compared, so a batch with an older pencil number is still queued
    // under its old stamp.
    if (generation.session != input_.session) return InputResult::none;
    // All or nothing: with 250 entries waiting, a batch of 6 fits and a batch of 7 is refused
    // whole.
    if (entries_.size() + entries.size() > maxPendingEntries || pending_.size() >= maxPendingDeliveries)
        return InputResult::overloaded;
    entries_.append(entries.begin(), entries.end());
    pending_.push_back(Batch{generation, entries.size(), std::move(didEnqueue)});
    return claimDrainLocked() ? InputResult::schedule : InputResult::none;
}

void BluetoothMainHandoff::takeForDelivery(std::vector<Delivery>& deliveries, std::vector<Entry>& entries) {
    deliveries.clear();
    entries.clear();
    std::lock_guard guard(lock_);
    if (!enabled_ || pending_.empty()) return;
    if (!isBatch(pending_.front())) {
        deliveries.push_back(pending_.take_front());
        return;
    }
    // Stops at the first publication to keep arrival order. With batches of 2 and 3 entries, a
    // publication, then another batch, this call yields two batches and five entries, and the next
    // yields the publication alone.
    while (!pending_.empty() && isBatch(pending_.front())) {
        const std::size_t count = std::get<Batch>(pending_.front()).entryCount;
        deliveries.push_back(pending_.take_front());
        for (std::size_t i = 0; i < count; ++i) entries.push_back(entries_.take_front());
    }
}

bool BluetoothMainHandoff::setEnabled(bool enabled) {
    std::lock_guard guard(lock_);
    enabled_ = enabled;
    if (!enabled) discardPendingInputLocked();
    if (pending_.empty()) return false;
    return claimDrainLocked();
}

void BluetoothMainHandoff::reset(bool disable) {
    std::lock_guard guard(lock_);
    if (disable) enabled_ = false;
    session_ = session_.next();
    // Must come before the erase below: std::get throws on a batch, so none may remain in
    // pending_.
    discardPendingInputLocked();
    pending_.erase_if(
        [](const Delivery& d) { return std::get<PublicationDelivery>(d).generation.has_value(); });
}

bool BluetoothMainHandoff::finishDrain() {
    std::lock_guard guard(lock_);
    // Checking and clearing under one lock loses no wakeup: a concurrent enqueue is either seen
    // here or finds the mark cleared and claims a drain itself.
    if (enabled_ && !pending_.empty()) return true;
    drainScheduled_ = false;
    return false;
}

void BluetoothMainHandoff::discardPencilInput() {
    std::lock_guard guard(lock_);
    // Removes nothing: batches already queued keep their old stamp and still count toward the
    // limits, but peekInput no longer returns their entries.
    ++input_.pencil;
}

bool BluetoothMainHandoff::discardPendingInput() {
    std::lock_guard guard(lock_);
    return discardPendingInputLocked();
}

bool BluetoothMainHandoff::discardPendingInputLocked() {
    // Batches stamped before this point are refused by enqueueInput from now on.
    ++input_.session;
    // Every pending batch goes, so every pending entry belongs to a dropped batch.
    const bool droppedScrollBegin = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) {
        return e.event.type == EventType::fingerScrollBegin;
    });
    entries_.clear();
    pending_.erase_if(isBatch);
    return droppedScrollBegin;
}

std::optional<BluetoothMainHandoff::Entry> BluetoothMainHandoff::peekInput() const {
    std::lock_guard guard(lock_);
    if (pending_.empty()) return std::nullopt;
    const auto* batch = std::get_if<Batch>(&pending_.front());
    if (!batch || batch->generation != input_ || batch->entryCount == 0) return std::nullopt;
    return entries_.front();  // the first pending batch's entries are the queue's first
}

BluetoothHandoffSession BluetoothMainHandoff::session() const {
    std::lock_guard guard(lock_);
    return session_;
}

BluetoothMainHandoff::InputGeneration BluetoothMainHandoff::input() const {
    std::lock_guard guard(lock_);
    return input_;
}

bool BluetoothMainHandoff::isEnabled() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

bool BluetoothMainHandoff::isDrainScheduled() const {
    std::lock_guard guard(lock_);
    return drainScheduled_;
}

std::size_t BluetoothMainHandoff::pendingCount() const {
    std::lock_guard guard(lock_);
    return pending_.size();
}

std::size_t BluetoothMainHandoff::pendingEntryCount() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace quillcast
