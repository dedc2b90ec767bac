// The paced playout of Bluetooth input. The radio delivers pencil samples in bursts (several samples
// taken milliseconds apart on the iPad arrive in one connection event, then nothing for the rest of the
// interval); the replayer plays them out again at the pace the iPad sampled them, a little behind real
// time, and never more than a few tens of milliseconds behind their arrival. Pencil contact moves and
// hover moves are paced; everything else (touch-down, lift-off, buttons, finger input) goes out as
// soon as it is at the head of the queue. Timed entries (links that stamp arrivals) are anchored on
// their arrival; untimed ones are polled at 144 Hz. Stale samples are dropped when a newer one of the
// same kind is already waiting.
//
// One replayer per Bluetooth transport; the input pipeline holds it too and reads the two delivering
// flags while it handles an event. Use on the timer queue only (the input pipeline's queue once
// attached, the main queue before); no lock. Owned by std::shared_ptr (make): onEvent may reset,
// re-enter or release the replayer, and every timer holds it weakly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>

#include "Quillcast_Mac/Input/BluetoothRecyclingQueue.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Foundation/ProcessActivity.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class BluetoothEventReplayer : public std::enable_shared_from_this<BluetoothEventReplayer> {
  public:
    struct Entry {
        PencilEvent event;
        // Arrival in seconds of system uptime, on links that stamp arrivals (hello version 3).
        std::optional<double> receivedAt = std::nullopt;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Playout state of the current pencil contact.
    struct ContactPlayout {
        double at = 0;  // when the last contact sample was delivered
        std::uint32_t timestampMs = 0;
        std::uint32_t downMs = 0;  // iPad time of the touch-down that began the contact
        std::optional<double> arrival;
        // Spacing for the second sample of a two-sample radio packet.
        std::optional<double> pairSpacing;
    };

    struct HoverPlayout {
        std::uint32_t timestampMs = 0;
        double phase = 0;        // scheduled playout time of the last hover sample
        double deliveredAt = 0;  // when it was really delivered
    };

    // What the pending timer is for: a contact or hover deadline, or the repeating untimed poll.
    struct Wakeup {
        enum class Kind : std::uint8_t { contact, hover, legacy };
        Kind kind = Kind::legacy;
        double deadline = 0;  // none for legacy
        friend bool operator==(const Wakeup&, const Wakeup&) = default;
    };

    // Replaces the dispatch timer (tests): called with the delay in seconds, whether it repeats, and
    // the handler; returns the closure that cancels it.
    using Scheduler =
        std::function<std::function<void()>(double delay, bool repeats, std::function<void()> handler)>;

    static constexpr double legacyStep = 1.0 / 144.0;
    static constexpr double legacyRunStep = 0.005;
    static constexpr double legacyEndStep = 0.004;
    static constexpr std::uint64_t legacyPollNanoseconds = 6'944'444;
    static constexpr double timedBurstStep = 0.0054;
    static constexpr double timedPairedStep = 1.0 / 120.0;
    static constexpr double timedDefaultStep = 0.0072;
    static constexpr double contactCap = 0.03 - 0.005;  // exactly this form: 0.024999999999999998
    static constexpr double sameArrivalWindow = 0.004;
    static constexpr double pairGapThreshold = 0.025;
    static constexpr double pairSpacingLimit = 1.0 / 60.0;
    static constexpr double pairSpacingFactor = 0.5;
    static constexpr double hoverEarlySlack = 0.003;
    static constexpr double hoverStepFloor = 0.0065;
    static constexpr double hoverCatchUp = 0.125;
    static constexpr double hoverCap = 0.03 - 0.003;
    static constexpr double lateAge = 0.03;
    static constexpr double freshAge = 0.5;
    static constexpr std::uint32_t youngStrokeMs = 500;
    static constexpr std::size_t lateBacklog = 65;
    static constexpr std::size_t backlogLimit = 256;
    static constexpr double minimumTimerDelay = 0.000001;
    static constexpr double timerLeeway = 0.0005;
    static constexpr double idleTime = 0.5;
    static constexpr const char* activityReason = "Bluetooth pointer input";

    // The timer queue is the main queue until the transport moves it to the pipeline's queue. The
    // activity is begun and ended on `activities` (the process's own by default), which must outlive
    // the replayer.
    static std::shared_ptr<BluetoothEventReplayer> make(
        std::shared_ptr<platform::DispatchQueue> timerQueue,
        platform::ProcessActivities& activities = platform::ProcessActivities::shared());
    BluetoothEventReplayer(std::shared_ptr<platform::DispatchQueue> timerQueue,
                           platform::ProcessActivities& activities);
    BluetoothEventReplayer(const BluetoothEventReplayer&) = delete;
    BluetoothEventReplayer& operator=(const BluetoothEventReplayer&) = delete;
    // Cancels the pending wakeup and ends the activity.
    ~BluetoothEventReplayer();

    // Where played-out events go.
    std::function<void(const PencilEvent&)> onEvent;
    // Seconds of system uptime; by default the timer queue's executor clock, which dispatch timers
    // (schedule unset) require.
    std::function<double()> now;
    // Unset: dispatch timers on the timer queue (the application always uses them).
    Scheduler schedule;
    std::function<bool()> acceptsContactPacing = [] { return true; };
    // Whether queued input still belongs to the current stream; false resets instead of delivering.
    std::function<bool()> acceptsQueuedInput = [] { return true; };
    // The next sample that has arrived but is not handed over yet.
    std::function<std::optional<Entry>()> nextRadioInput = [] { return std::optional<Entry>(); };

    const std::shared_ptr<platform::DispatchQueue>& timerQueue() const { return timerQueue_; }
    // Moves the timers to another queue; a pending wakeup and the activity end.
    void setTimerQueue(std::shared_ptr<platform::DispatchQueue> queue);

    // Queues the entries and plays out what is due.
    void enqueue(std::span<const Entry> entries);
    void enqueue(std::initializer_list<Entry> entries) {
        enqueue(std::span(entries.begin(), entries.size()));
    }
    // Drops everything queued and all playout state; a delivery loop or timer in progress stops.
    void reset();
    // Drops the queued pencil (non-finger) entries, keeping finger entries in order, and the playout
    // state.
    void dropPencilEntries();
    bool hasQueuedScrollBegin() const;
    std::size_t queuedCount() const { return events_.size(); }

    // True only while onEvent runs for a move paced as a contact (resp. hover) sample.
    bool isDeliveringPacedContactMove() const { return deliveringPacedContactMove_; }
    bool isDeliveringPacedHoverMove() const { return deliveringPacedHoverMove_; }

    const std::optional<Wakeup>& wakeup() const { return wakeup_; }
    const std::optional<ContactPlayout>& lastContact() const { return lastContact_; }
    bool holdsActivity() const { return inputActivity_ != nullptr; }

    // A tipUp or cancel that is not a finger sample.
    static bool isPencilContactEnd(const PencilEvent& event);
    // A move that is not a finger sample and has none of flag8, flag16, flag32.
    static bool isPencilContactMove(const PencilEvent& event);
    // A move that is not a finger sample, with flag8 and neither flag16 nor flag32.
    static bool isHoverMove(const PencilEvent& event);

  private:
    enum class Reason : std::uint8_t { input, wakeup };

    void drain(Reason reason);
    void playTimed(std::uint64_t g);
    bool deliverNext(std::uint64_t g, bool pacedContact, bool pacedHover, std::optional<double> hoverTime,
                     bool useNow);
    bool trimBacklog(std::uint64_t g);
    std::optional<double> nextContactDeadline() const;
    std::optional<double> hoverDeadline() const;
    void scheduleWakeup();
    void clearWakeup();
    void armTimer(Wakeup wanted, double delay);
    void timerFired();
    void wakeupFired(std::uint64_t id, Wakeup wakeup);
    void noteActivity();
    void idleTimerFired();
    void endActivity();

    std::shared_ptr<platform::DispatchQueue> timerQueue_;
    platform::ProcessActivities& activities_;
    BluetoothRecyclingQueue<Entry> events_;
    std::optional<Wakeup> wakeup_;
    std::function<void()> cancelWakeup_;  // from `schedule`
    std::uint64_t wakeupID_ = 0;
    std::uint64_t generation_ = 0;
    bool isDraining_ = false;
    std::optional<ContactPlayout> lastContact_;
    std::optional<double> contactPhase_;
    std::optional<HoverPlayout> hoverPlayout_;
    std::shared_ptr<platform::ProcessActivity> inputActivity_;
    std::shared_ptr<platform::DispatchSourceTimer> idleTimer_;
    double idleDeadline_ = 0;
    bool deliveringPacedContactMove_ = false;
    bool deliveringPacedHoverMove_ = false;

    // One strict dispatch timer serves every wakeup: re-armed for each deadline and suspended when the
    // wakeup is cleared, so a paced sample costs no timer of its own. `armedID_` is the wakeup it was
    // armed for; a firing for any other is stale.
    std::shared_ptr<platform::DispatchSourceTimer> wakeTimer_;
    bool wakeTimerSuspended_ = false;
    std::uint64_t armedID_ = 0;
};

}  // namespace quillcast
