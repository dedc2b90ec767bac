// The playout of Bluetooth input: entries handed over by the input drain are played out, in order, on
// the replayer's timer queue through onEvent. The transport wires its closures at construction; the
// input pipeline keeps the same replayer. This form plays entries out as soon as the timer queue runs;
// paced playout from the iPad's timestamps is built on the same entries, closures and reset.
// Use on the timer queue only (the input pipeline's queue once attached, the main queue before).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class BluetoothEventReplayer : public std::enable_shared_from_this<BluetoothEventReplayer> {
  public:
    struct Entry {
        PencilEvent event;
        std::optional<double> receivedAt =
            std::nullopt;  // seconds of system uptime, on links that stamp arrivals
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static std::shared_ptr<BluetoothEventReplayer> make(std::shared_ptr<platform::DispatchQueue> timerQueue);
    explicit BluetoothEventReplayer(std::shared_ptr<platform::DispatchQueue> timerQueue);
    BluetoothEventReplayer(const BluetoothEventReplayer&) = delete;
    BluetoothEventReplayer& operator=(const BluetoothEventReplayer&) = delete;

    // Each played-out event.
    std::function<void(const PencilEvent&)> onEvent;
    // Whether queued input still belongs to the stream being played.
    std::function<bool()> acceptsQueuedInput;
    // The next input waiting in the mailbox, before it is handed over.
    std::function<std::optional<Entry>()> nextRadioInput;
    std::function<bool()> acceptsContactPacing = [] { return true; };
    // Seconds of system uptime.
    std::function<double()> clock;

    const std::shared_ptr<platform::DispatchQueue>& timerQueue() const { return timerQueue_; }
    void setTimerQueue(std::shared_ptr<platform::DispatchQueue> queue) { timerQueue_ = std::move(queue); }

    void enqueue(std::vector<Entry> entries);
    // Drops every queued entry; nothing queued before is played out afterwards.
    void reset();
    // Drops the queued pencil entries; finger entries stay.
    void dropPencilEntries();
    std::size_t queuedCount() const { return queue_.size(); }
    bool hasQueuedScrollBegin() const;

  private:
    void playOut();

    std::shared_ptr<platform::DispatchQueue> timerQueue_;
    std::deque<Entry> queue_;
    bool playoutScheduled_ = false;
};

}  // namespace quillcast
