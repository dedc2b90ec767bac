// The Bluetooth transport's mailbox to another queue: publications (state, device lists, prompts,
// errors) go from the I/O queue to the main thread, and input batches go from the I/O queue to the
// input pipeline's queue. Producers enqueue and, when told to, schedule exactly one drain on the
// consumer's queue; the drain takes deliveries in order. Publications with the same key coalesce (the
// newest wins), and a publication bound to a handoff session that has since been torn down is dropped
// at delivery. Input batches carry the input generation they were stamped with, and a batch of an older
// input session is dropped.
//
// Bounded: at most 256 input events and 768 deliveries wait. The entries of pending batches live in one
// queue whose storage is kept, so input costs no allocation per batch once it has grown.
// Thread-safe: every field is guarded by the mailbox's lock, which is never held while an action, a
// completion or a replayer call runs (they run in the drain, after the lock is released).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothEventReplayer.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothHandoffSession.hpp"
#include "Quillcast_Mac/Input/BluetoothRecyclingQueue.hpp"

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

    using Entry = BluetoothEventReplayer::Entry;
    // Runs on the consumer's queue with the transport. It reads the callback it calls from the
    // transport when it runs, so a callback replaced in between receives the value.
    using Action = std::function<void(BluetoothTransport&)>;
    // Runs on the consumer's queue once a batch's entries were handed to the replayer.
    using Completion = std::function<void()>;

    struct PublicationDelivery {
        std::optional<Publication> key;                     // none: never coalesced
        std::optional<BluetoothHandoffSession> generation;  // none: always delivered
        Action action;
    };
    // An input batch; its `entryCount` entries wait in the mailbox's entry queue, in batch order.
    struct Batch {
        InputGeneration generation;
        std::size_t entryCount = 0;
        Completion didEnqueue;
    };
    using Delivery = std::variant<PublicationDelivery, Batch>;

    enum class InputResult : std::uint8_t {
        schedule,    // accepted; the caller must schedule a drain
        none,        // accepted, or dropped as stale; nothing to do
        overloaded,  // refused: too many events or deliveries waiting
    };

    static constexpr std::size_t maxPendingDeliveries = 768;
    static constexpr std::size_t maxPendingEntries = 256;
    // A drain runs at most this many rounds, then schedules the next drain.
    static constexpr int maxDrainRounds = 32;

    explicit BluetoothMainHandoff(bool enabled);
    BluetoothMainHandoff(const BluetoothMainHandoff&) = delete;
    BluetoothMainHandoff& operator=(const BluetoothMainHandoff&) = delete;

    // Appends the publication; a keyed one first removes the pending one of its key. An unkeyed one
    // with 768 deliveries pending evicts the oldest unkeyed publication, or is dropped when there is
    // none. True when the caller must schedule a drain (enabled and none scheduled; now marked).
    bool enqueuePublication(PublicationDelivery delivery);
    // Appends a batch stamped with `generation`. A batch of another input session is dropped (none);
    // one that would take the events waiting past 256, or with 768 deliveries pending, is refused. A
    // disabled mailbox keeps accepting; its batches count toward both limits.
    InputResult enqueueInput(InputGeneration generation, std::span<const Entry> entries,
                             Completion didEnqueue = nullptr);
    // Nothing while disabled or empty; else the first publication alone, or every leading input batch
    // with their entries appended to `entries` in order. Both lists are cleared first; the caller keeps
    // them between drains so their storage is reused.
    void takeForDelivery(std::vector<Delivery>& deliveries, std::vector<Entry>& entries);
    // True when the caller must schedule a drain: enabled with deliveries pending and none scheduled.
    // Disabling discards the pending input.
    bool setEnabled(bool enabled);
    // A new handoff session: publications bound to a session are dropped (unbound ones stay), pending
    // input is discarded, and with `disable` the mailbox stops delivering until enabled again.
    void reset(bool disable);
    // Ends a drain: true when deliveries are still pending and the mailbox is enabled (a next drain must
    // be scheduled, and stays marked); otherwise clears the scheduled mark.
    bool finishDrain();
    // Adds 1 to the input's pencil part.
    void discardPencilInput();
    // A new input session; every pending batch goes (publications stay). True when a dropped batch held
    // a finger-scroll begin.
    bool discardPendingInput();
    // The first entry of the first pending delivery when it is an input batch of the current input
    // generation (both parts) with at least one entry; none otherwise.
    std::optional<Entry> peekInput() const;

    BluetoothHandoffSession session() const;
    InputGeneration input() const;
    bool isEnabled() const;
    bool isDrainScheduled() const;
    std::size_t pendingCount() const;
    std::size_t pendingEntryCount() const;

  private:
    bool discardPendingInputLocked();
    bool claimDrainLocked();

    mutable std::mutex lock_;
    BluetoothHandoffSession session_;
    InputGeneration input_;
    BluetoothRecyclingQueue<Delivery> pending_;
    BluetoothRecyclingQueue<Entry> entries_;  // of the pending batches, oldest first
    bool drainScheduled_ = false;
    bool enabled_;
};

}  // namespace quillcast
