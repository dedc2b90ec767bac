// The hand-off of the USB and Wi-Fi input roads from the queue that decodes samples (the channel's, the
// link's) to the input session on the pipeline's queue. A lock-protected list of pending samples with
// at most one drain scheduled on the session's queue: when the session falls behind (a slow post, a
// busy queue), a continuous sample (a move, a finger scroll) replaces the pending one of its kind that
// no contact change has passed since, while every other sample (tip down and up, proximity, clicks,
// scroll begin and end, finger lifts) waits in order and is never dropped. A stalled session then finds
// the newest position of each kind waiting, not a backlog of stale ones.
//
// beginValidation and close reach the session in order with the samples: samples handed over before
// either are received before it takes effect, later ones after. Bounded: at most 256 samples wait; one
// more ends the input (the pending samples are dropped, the session closed and `overflow` called, once).
// Storage is kept, so a sample costs no allocation once the list has grown. Thread-safe; the consumer's
// functions run without the lock, receive on its queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quillcast_Mac/Input/BluetoothRecyclingQueue.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast {

class InputHandoff : public std::enable_shared_from_this<InputHandoff> {
  public:
    using Sample = InputSession::Sample;

    // The session the samples go to.
    struct Consumer {
        std::shared_ptr<platform::DispatchQueue> queue;
        std::function<void(const Sample&)> receive;  // run on `queue`
        // May be called from any thread; each takes effect on `queue` after what was queued there before.
        std::function<void()> beginValidation;
        std::function<void()> close;
    };
    // Called once, from the thread that handed over the sample past the limit.
    using Overflow = std::function<void()>;

    static constexpr std::size_t maxPending = 256;

    static std::shared_ptr<InputHandoff> make(Consumer consumer, Overflow overflow);
    InputHandoff(const InputHandoff&) = delete;
    InputHandoff& operator=(const InputHandoff&) = delete;

    // Hands one sample over; after an overflow or close it is dropped.
    void push(const Sample& sample);
    void beginValidation();
    // The end of the input: samples handed over before it are still received, later ones are dropped.
    void close();

    std::size_t pendingCount() const;
    // The most samples that waited at once.
    std::size_t peakPendingCount() const;

    // Whether `later` may take the place of a pending `earlier`: both moves with the same flags (the same
    // pencil or finger, in contact or hovering), or both finger scrolls.
    static bool replaces(const PencilEvent& later, const PencilEvent& earlier);

  private:
    struct Private {};

  public:
    InputHandoff(Private, Consumer consumer, Overflow overflow);

  private:
    // A sample and the stretch between two session calls it was handed over in: a drain takes only its
    // own stretch, so a session call queued meanwhile keeps its place among the samples.
    struct Pending {
        Sample sample;
        std::uint64_t stretch = 0;
    };

    void scheduleLocked();
    void drain(std::uint64_t stretch);

    const Consumer consumer_;
    const Overflow overflow_;
    mutable std::mutex lock_;
    BluetoothRecyclingQueue<Pending> pending_;
    std::uint64_t stretch_ = 0;
    std::optional<std::uint64_t> scheduled_;  // the stretch of the newest drain not yet run
    std::size_t peak_ = 0;
    bool ended_ = false;
    std::vector<Sample> taken_;  // the drain's, on the consumer's queue
};

}  // namespace quillcast
