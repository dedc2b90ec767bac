// The Bluetooth transport's mailbox to another queue: publications (state, device lists, prompts,
// errors) go from the I/O queue to the main thread, and the input mailbox carries input to the input
// pipeline's queue. Producers enqueue and, when told to, schedule exactly one drain on the consumer's
// queue; the drain takes deliveries in order. Publications with the same key coalesce (the newest
// wins), and a publication bound to a handoff session that has since been torn down is dropped at
// delivery. This form carries publications; the input batches travel through the same mailbox.
// Thread-safe: every field is guarded by the mailbox's lock, which is never held while an action runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothEventReplayer.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothHandoffSession.hpp"

namespace quillcast {

class BluetoothTransport;

class BluetoothMainHandoff {
  public:
    // Coalescing keys, one per kind of state.
    enum class Publication : std::uint8_t {
        connected,
        terminalState,
        progressState,
        manual,
        reset,
        endpoint,
        availability,
        willConnect,
        device,
        deviceInfo,
        prompt,
        trusted,
        discovered,
        trustError,
    };

    // The input stream's number: the session part moves on when all pending input is discarded, the
    // pencil part when pencil input alone is.
    struct InputGeneration {
        std::uint64_t session = 0;
        std::uint64_t pencil = 0;
        friend bool operator==(const InputGeneration&, const InputGeneration&) = default;
    };

    // Runs on the consumer's queue with the transport. It reads the callback it calls from the
    // transport when it runs, so a callback replaced in between receives the value.
    using Action = std::function<void(BluetoothTransport&)>;

    struct Delivery {
        std::optional<Publication> key;                     // none: never coalesced
        std::optional<BluetoothHandoffSession> generation;  // none: always delivered
        Action action;
    };

    static constexpr std::size_t maxPendingDeliveries = 768;
    // A drain runs at most this many rounds, then schedules the next drain.
    static constexpr int maxDrainRounds = 32;

    explicit BluetoothMainHandoff(bool enabled) : enabled_(enabled) {}
    BluetoothMainHandoff(const BluetoothMainHandoff&) = delete;
    BluetoothMainHandoff& operator=(const BluetoothMainHandoff&) = delete;

    // Appends the delivery; a keyed one first removes the pending one of its key. An unkeyed one with
    // 768 deliveries pending evicts the oldest unkeyed publication, or is dropped when there is none.
    // True when the caller must schedule a drain (enabled and none scheduled; now marked scheduled).
    bool enqueuePublication(Delivery delivery);
    // The next deliveries to run, oldest first; nothing while disabled.
    std::vector<Delivery> takeForDelivery();
    // True when the caller must schedule a drain: enabled with deliveries pending and none scheduled.
    bool setEnabled(bool enabled);
    // A new handoff session: publications bound to a session are dropped (unbound ones stay), pending
    // input is discarded, and with `disable` the mailbox stops delivering until enabled again.
    void reset(bool disable);
    // Ends a drain: true when deliveries are still pending and the mailbox is enabled (a next drain must
    // be scheduled, and stays marked); otherwise clears the scheduled mark.
    bool finishDrain();
    // Adds 1 to the input's pencil part.
    void discardPencilInput();
    // Adds 1 to the input's session part; true when a dropped batch held a finger-scroll begin.
    bool discardPendingInput();
    // The first entry of the first pending delivery when it is an input batch of the current input
    // generation; none otherwise.
    std::optional<BluetoothEventReplayer::Entry> peekInput() const;

    BluetoothHandoffSession session() const;
    InputGeneration input() const;
    bool isEnabled() const;
    bool isDrainScheduled() const;
    std::size_t pendingCount() const;

  private:
    void discardPendingInputLocked();

    mutable std::mutex lock_;
    BluetoothHandoffSession session_;
    InputGeneration input_;
    std::deque<Delivery> pending_;
    bool drainScheduled_ = false;
    bool enabled_;
};

}  // namespace quillcast
