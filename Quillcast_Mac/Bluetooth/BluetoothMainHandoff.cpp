#include "Quillcast_Mac/Bluetooth/BluetoothMainHandoff.hpp"

#include <algorithm>

namespace quillcast {

bool BluetoothMainHandoff::enqueuePublication(Delivery delivery) {
    std::lock_guard guard(lock_);
    if (delivery.key) {
        std::erase_if(pending_, [&](const Delivery& d) { return d.key == delivery.key; });
    } else if (pending_.size() >= maxPendingDeliveries) {
        auto oldest =
            std::find_if(pending_.begin(), pending_.end(), [](const Delivery& d) { return !d.key; });
        if (oldest == pending_.end()) return false;
        pending_.erase(oldest);
    }
    pending_.push_back(std::move(delivery));
    if (!enabled_ || drainScheduled_) return false;
    drainScheduled_ = true;
    return true;
}

std::vector<BluetoothMainHandoff::Delivery> BluetoothMainHandoff::takeForDelivery() {
    std::lock_guard guard(lock_);
    std::vector<Delivery> taken;
    if (!enabled_ || pending_.empty()) return taken;
    taken.push_back(std::move(pending_.front()));
    pending_.pop_front();
    return taken;
}

bool BluetoothMainHandoff::setEnabled(bool enabled) {
    std::lock_guard guard(lock_);
    enabled_ = enabled;
    if (!enabled) discardPendingInputLocked();
    if (pending_.empty() || !enabled_ || drainScheduled_) return false;
    drainScheduled_ = true;
    return true;
}

void BluetoothMainHandoff::reset(bool disable) {
    std::lock_guard guard(lock_);
    if (disable) enabled_ = false;
    session_ = session_.next();
    discardPendingInputLocked();
    std::erase_if(pending_, [](const Delivery& d) { return d.generation.has_value(); });
}

bool BluetoothMainHandoff::finishDrain() {
    std::lock_guard guard(lock_);
    if (enabled_ && !pending_.empty()) return true;
    drainScheduled_ = false;
    return false;
}

void BluetoothMainHandoff::discardPencilInput() {
    std::lock_guard guard(lock_);
    ++input_.pencil;
}

bool BluetoothMainHandoff::discardPendingInput() {
    std::lock_guard guard(lock_);
    discardPendingInputLocked();
    return false;
}

std::optional<BluetoothEventReplayer::Entry> BluetoothMainHandoff::peekInput() const {
    return std::nullopt;  // only publications are pending in this form
}

void BluetoothMainHandoff::discardPendingInputLocked() {
    ++input_.session;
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

}  // namespace quillcast
