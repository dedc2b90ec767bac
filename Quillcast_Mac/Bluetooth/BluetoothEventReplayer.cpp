#include "Quillcast_Mac/Bluetooth/BluetoothEventReplayer.hpp"

#include <algorithm>

namespace quillcast {

std::shared_ptr<BluetoothEventReplayer> BluetoothEventReplayer::make(
    std::shared_ptr<platform::DispatchQueue> timerQueue) {
    return std::make_shared<BluetoothEventReplayer>(std::move(timerQueue));
}

BluetoothEventReplayer::BluetoothEventReplayer(std::shared_ptr<platform::DispatchQueue> timerQueue)
    : timerQueue_(std::move(timerQueue)) {}

void BluetoothEventReplayer::enqueue(std::vector<Entry> entries) {
    queue_.insert(queue_.end(), entries.begin(), entries.end());
    if (playoutScheduled_ || queue_.empty()) return;
    playoutScheduled_ = true;
    timerQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->playOut();
    });
}

void BluetoothEventReplayer::reset() {
    queue_.clear();
}

void BluetoothEventReplayer::dropPencilEntries() {
    std::erase_if(queue_, [](const Entry& e) { return !e.event.isFingerSample(); });
}

bool BluetoothEventReplayer::hasQueuedScrollBegin() const {
    return std::any_of(queue_.begin(), queue_.end(),
                       [](const Entry& e) { return e.event.type == EventType::fingerScrollBegin; });
}

void BluetoothEventReplayer::playOut() {
    playoutScheduled_ = false;
    // One entry at a time from the front: the callback may reset or enqueue while it runs.
    while (!queue_.empty()) {
        PencilEvent event = queue_.front().event;
        queue_.pop_front();
        if (auto callback = onEvent) callback(event);
    }
}

}  // namespace quillcast
