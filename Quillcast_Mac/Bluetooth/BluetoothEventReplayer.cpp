/*
 * Plays queued input events to onEvent, spacing out pencil moves that arrive in bunches and
 * dropping stale ones. enqueue appends and calls drain, which takes the timed or the untimed path
 * by whether the front entry has an arrival time; deliverNext removes an entry, updates the pacing
 * state and calls the sink. scheduleWakeup then arms a single wakeup that leads back to drain. The
 * sink may call back into the replayer: isDraining_ stops nested drains, and generation_ stops a
 * loop whose queue was reset under it.
 */
#include "Quillcast_Mac/Bluetooth/BluetoothEventReplayer.hpp"

#include <algorithm>
#include <cmath>

#include "platform/Dispatch/Executor.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

namespace {

using Wakeup = BluetoothEventReplayer::Wakeup;

// The backlog the queue holds without growing: the mailbox hands over at most 256 entries at a time,
// on top of at most 256 the replayer keeps before it stops waiting.
constexpr std::size_t reservedEntries = 2 * BluetoothEventReplayer::backlogLimit;

// Moves with either flag are neither contact nor hover moves below, so playTimed does not pace
// them or drop them as late.
bool hasNoDiscardFlags(const PencilEvent& e) {
    return e.flags.isDisjoint(EventFlags::flag16 | EventFlags::flag32);
}

bool isTimedHoverMove(const BluetoothEventReplayer::Entry& entry) {
    return entry.receivedAt && BluetoothEventReplayer::isHoverMove(entry.event);
}

}  // namespace

bool BluetoothEventReplayer::isPencilContactEnd(const PencilEvent& e) {
    return (e.type == EventType::tipUp || e.type == EventType::cancel) && !e.isFingerSample();
}

bool BluetoothEventReplayer::isPencilContactMove(const PencilEvent& e) {
    return e.type == EventType::move && !e.isFingerSample() && !e.flags.contains(EventFlags::flag8) &&
           hasNoDiscardFlags(e);
}

bool BluetoothEventReplayer::isHoverMove(const PencilEvent& e) {
    return e.type == EventType::move && !e.isFingerSample() && e.flags.contains(EventFlags::flag8) &&
           hasNoDiscardFlags(e);
}

// Shared ownership is required: the entry points call shared_from_this and the timers hold weak
// references.
std::shared_ptr<BluetoothEventReplayer> BluetoothEventReplayer::make(
    std::shared_ptr<platform::DispatchQueue> timerQueue, platform::ProcessActivities& activities) {
    return std::make_shared<BluetoothEventReplayer>(std::move(timerQueue), activities);
}

BluetoothEventReplayer::BluetoothEventReplayer(std::shared_ptr<platform::DispatchQueue> timerQueue,
                                               platform::ProcessActivities& activities)
    : timerQueue_(std::move(timerQueue)), activities_(activities), events_(reservedEntries) {
    QC_PRECONDITION(timerQueue_ != nullptr, "the replayer needs a timer queue");
    // The clock is held by address, so it must outlive now and any copy of it.
    now = [source = &timerQueue_->executor().clock()] { return source->uptime(); };
}

BluetoothEventReplayer::~BluetoothEventReplayer() {
    if (cancelWakeup_) cancelWakeup_();
    if (wakeTimer_) wakeTimer_->cancel();
    endActivity();
}

// The wake timer is tied to the queue it was made on, so it is dropped here and armTimer makes
// another on the new queue when next needed. The idle timer goes with the activity for the same
// reason.
void BluetoothEventReplayer::setTimerQueue(std::shared_ptr<platform::DispatchQueue> queue) {
    QC_PRECONDITION(queue != nullptr, "the replayer needs a timer queue");
    clearWakeup();
    endActivity();
    if (wakeTimer_) wakeTimer_->cancel();
    wakeTimer_.reset();
    timerQueue_ = std::move(queue);
}

// --- Entry points ----------------------------------------------------------------------------------

void BluetoothEventReplayer::enqueue(std::span<const Entry> entries) {
    if (entries.empty()) return;
    auto self = shared_from_this();  // onEvent may release the replayer's last owner
    // Only timed input holds a process activity, and not when a scheduling hook replaces the
    // built-in timer.
    if (!schedule && entries.front().receivedAt) noteActivity();
    events_.append(entries.begin(), entries.end());
    if (wakeup_ && wakeup_->kind == Wakeup::Kind::contact) {
        // The new sample may be due now: the drain below handles it instead of the timer.
        if (auto deadline = nextContactDeadline(); deadline && now() >= *deadline) clearWakeup();
    }
    drain(Reason::input);
}

void BluetoothEventReplayer::reset() {
    // Makes a deliverNext further up the stack return false, so its loop stops touching the queue.
    // isDraining_ is left alone because that outer drain clears it itself.
    ++generation_;
    endActivity();
    events_.clear();
    lastContact_.reset();
    contactPhase_.reset();
    hoverPlayout_.reset();
    deliveringPacedContactMove_ = false;
    deliveringPacedHoverMove_ = false;
    clearWakeup();
}

// Finger samples stay queued in order. The generation does not move on, so a drain already running
// goes on with what is left.
void BluetoothEventReplayer::dropPencilEntries() {
    events_.erase_if([](const Entry& e) { return !e.event.isFingerSample(); });
    lastContact_.reset();
    contactPhase_.reset();
    hoverPlayout_.reset();
    scheduleWakeup();
}

bool BluetoothEventReplayer::hasQueuedScrollBegin() const {
    return std::any_of(events_.begin(), events_.end(),
                       [](const Entry& e) { return e.event.type == EventType::fingerScrollBegin; });
}

// --- Playout ---------------------------------------------------------------------------------------

void BluetoothEventReplayer::drain(Reason reason) {
    if (isDraining_) return;  // a drain further up the stack continues
    // When queued input is no longer accepted the backlog is discarded, not held for later.
    if (!acceptsQueuedInput()) {
        reset();
        return;
    }
    isDraining_ = true;
    const std::uint64_t g = generation_;
    // The lambda lets its early returns still reach the two lines after it. Without them
    // isDraining_ would stay set and block later drains.
    [&] {
        if (!events_.empty() && events_.front().receivedAt) {
            playTimed(g);
            return;
        }
        // Untimed link.
        if (!trimBacklog(g)) return;
        // enqueue has already cleared a contact wakeup that is due, so such input gets past this
        // line.
        if (reason == Reason::input && wakeup_) return;  // the pending timer delivers
        if (auto deadline = nextContactDeadline(); !deadline) {
            // Without a contact deadline up to 8 queued events give one delivery and 9 or more
            // give two. The loop ends early once a contact move at the front has to be paced, for
            // example right after a tipDown.
            const std::size_t queued = events_.size();
            const int rounds = queued == 0 ? 0 : queued <= 8 ? 1 : 2;
            for (int i = 0; i < rounds && !events_.empty() && !nextContactDeadline(); ++i)
                if (!deliverNext(g, false, false, std::nullopt, true)) return;
        } else {
            const double t = now();
            if (t < *deadline) return;
            // A wakeup that fires a little late keeps the deadline as its phase, so timer lateness
            // does not add up over a stroke; the phase trails the clock by at most legacyEndStep.
            // Input that finds the move due restarts the phase at the present time.
            contactPhase_ = reason == Reason::wakeup ? std::max(*deadline, t - legacyEndStep) : t;
            if (!deliverNext(g, true, false, std::nullopt, true)) return;
            // The end of the stroke goes out together with its last move instead of waiting for
            // another wakeup.
            if (!events_.empty() && isPencilContactEnd(events_.front().event))
                if (!deliverNext(g, false, false, std::nullopt, true)) return;
        }
        trimBacklog(g);
    }();
    isDraining_ = false;
    // If the sink reset the replayer and queued new entries, the nested drain did nothing, so this
    // call is what arms a wakeup for them.
    scheduleWakeup();
}

// Works through entries that have an arrival time until one must wait, an untimed one comes up or
// the replayer is reset. Each pass reads the front afresh, because a delivery may have changed the
// queue.
void BluetoothEventReplayer::playTimed(std::uint64_t g) {
    bool dropped = false;
    while (!events_.empty()) {
        const Entry& head = events_.front();
        if (!head.receivedAt) return;
        const double r = *head.receivedAt;
        if (!acceptsQueuedInput()) {
            reset();
            return;
        }
        const bool contact = lastContact_ && isPencilContactMove(head.event);
        const bool hover = isHoverMove(head.event);
        const double t = now();
        const double age = t - r;

        // Hover moves and the first youngStrokeMs of a stroke are dropped less readily.
        const bool young =
            (lastContact_ && head.event.timestampMs - lastContact_->downMs < youngStrokeMs) || hover;
        // While young and below freshAge, a move is late only if it has reached lateAge and at
        // least lateBacklog entries are queued. Otherwise its age alone decides.
        const bool late =
            young && age < freshAge ? age >= lateAge && events_.size() >= lateBacklog : age >= lateAge;
        // A late move is dropped only if another move of its kind follows, so the newest position
        // and the move before a stroke's end are still delivered.
        if (late && (contact || hover)) {
            std::optional<Entry> next;
            if (events_.size() >= 2)
                next = events_[1];
            else
                next = nextRadioInput();
            if (next &&
                ((contact && isPencilContactMove(next->event)) || (hover && isTimedHoverMove(*next)))) {
                events_.pop_front();
                // With no playout state the next hover move has no deadline and goes out at once.
                if (hover) hoverPlayout_.reset();
                dropped = true;
                continue;
            }
        }

        std::optional<double> deadline;
        bool setsContactPhase = false;
        if (contact && acceptsContactPacing()) {
            setsContactPhase = true;
            // After a drop the next contact move is due immediately and the phase restarts at t,
            // which takes up the lost time.
            deadline = dropped ? std::optional<double>(t) : nextContactDeadline();
        } else if (hover && hoverPlayout_) {
            deadline = hoverDeadline();
        }
        // A queue above backlogLimit does not wait, even for a deadline still ahead.
        if (events_.size() <= backlogLimit && deadline && *deadline > t) return;  // the wakeup resumes
        // The phase follows the planned time, not the actual one, so the next step is counted from
        // the schedule.
        if (setsContactPhase) contactPhase_ = deadline;
        const bool useNow = !hover || !deadline;
        if (!deliverNext(g, setsContactPhase, hover, deadline, useNow)) return;
        dropped = false;
    }
}

// Brings the queue down to backlogLimit by erasing the earlier of the first two adjacent moves: in
// move, tipUp, move, move the third entry goes. Events other than moves are never erased; with no
// such pair the front is delivered instead. False means a delivery ended in a reset and the caller
// must stop.
bool BluetoothEventReplayer::trimBacklog(std::uint64_t g) {
    while (events_.size() > backlogLimit) {
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i + 1 < events_.size(); ++i) {
            if (events_[i].event.type == EventType::move && events_[i + 1].event.type == EventType::move) {
                found = i;
                break;
            }
        }
        if (found)
            events_.erase(*found);
        else if (!deliverNext(g, false, false, std::nullopt, true))
            return false;
    }
    return true;
}

bool BluetoothEventReplayer::deliverNext(std::uint64_t g, bool pacedContact, bool pacedHover,
                                         std::optional<double> hoverTime, bool useNow) {
    if (generation_ != g) return false;
    if (!acceptsQueuedInput()) {
        reset();
        return false;
    }
    // The entry is held by value, so the sink may clear the queue while the event is still in use.
    const Entry entry = events_.take_front();
    const PencilEvent& e = entry.event;
    const std::optional<double> r = entry.receivedAt;
    const double t = now();
    bool hoverStarted = false;

    switch (e.type) {
        case EventType::move:
            // A finger or hover move means the pencil is not drawing, so contact pacing ends until
            // the next tipDown.
            if (e.isFingerSample() || e.flags.contains(EventFlags::flag8)) {
                lastContact_.reset();
                contactPhase_.reset();
            } else if (pacedContact && lastContact_) {
                std::optional<double> pairSpacing;
                const auto& previous = lastContact_->arrival;
                // Detects two samples that arrived together after a pause: exactly one entry is
                // left and it has the same arrival time. The second is then held back by a share
                // of that pause; for arrivals 16 ms apart it is 16 ms times pairSpacingFactor, at
                // most pairSpacingLimit.
                if (r && previous && *r - *previous >= pairGapThreshold && events_.size() == 1 &&
                    events_.front().receivedAt && *events_.front().receivedAt == *r)
                    pairSpacing = std::min(pairSpacingLimit, (*r - *previous) * pairSpacingFactor);
                lastContact_ = ContactPlayout{t, e.timestampMs, lastContact_->downMs, r, pairSpacing};
            }
            break;
        case EventType::tipDown:
            if (e.isFingerSample()) {
                lastContact_.reset();
                contactPhase_.reset();
            } else {
                // downMs stays fixed for the whole stroke and gives playTimed the stroke's age.
                lastContact_ = ContactPlayout{t, e.timestampMs, e.timestampMs, r, std::nullopt};
                contactPhase_ = t;
            }
            break;
        // These leave contact pacing running, though an unpaced delivery still clears the hover
        // state below.
        case EventType::pencilButton:
        case EventType::pencilDoubleTap:
        case EventType::pencilBarrelRoll:
            break;
        default:
            lastContact_.reset();
            contactPhase_.reset();
            // Lifting the pencil starts the hover schedule, so the first hover move after it is
            // spaced from the lift.
            if (e.type == EventType::tipUp && r && !e.isFingerSample()) {
                hoverPlayout_ = HoverPlayout{e.timestampMs, t, t};
                hoverStarted = true;
            }
            break;
    }
    if (!hoverStarted) {
        if (pacedHover) {
            const double base = useNow || !hoverTime ? t : *hoverTime;
            // The phase may trail the real delivery by at most hoverEarlySlack, so a long delay is
            // not made up with a rush of moves.
            hoverPlayout_ = HoverPlayout{e.timestampMs, std::max(base, t - hoverEarlySlack), t};
        } else {
            hoverPlayout_.reset();
        }
    }

    // The flags hold only during the sink call and tell it that the move was paced.
    deliveringPacedContactMove_ = pacedContact;
    deliveringPacedHoverMove_ = pacedHover;
    if (onEvent) onEvent(e);
    deliveringPacedContactMove_ = false;
    deliveringPacedHoverMove_ = false;
    return generation_ == g;  // the sink may have reset the replayer
}

// The time at which the contact move at the front should go out; a time already past means now.
// Empty means contact pacing does not apply, either because no stroke is open, the front is
// another kind of event or pacing is not accepted.
std::optional<double> BluetoothEventReplayer::nextContactDeadline() const {
    if (!lastContact_ || events_.empty()) return std::nullopt;
    const Entry& e0 = events_.front();
    if (!isPencilContactMove(e0.event) || !acceptsContactPacing()) return std::nullopt;
    const std::size_t queued = events_.size();
    const double phase = contactPhase_.value_or(lastContact_->at);

    if (!e0.receivedAt) {
        double step = legacyStep;
        if (queued >= 3 && isPencilContactMove(events_[1].event) && isPencilContactMove(events_[2].event))
            step = legacyRunStep;
        if (queued >= 2 && isPencilContactEnd(events_[1].event)) step = legacyEndStep;
        // The first term keeps moves at least legacyEndStep after the last real delivery, even
        // when the phase lies behind it.
        return std::max(lastContact_->at + legacyEndStep, phase + step);
    }

    const double r = *e0.receivedAt;
    std::size_t run = 0;
    while (run < queued && isPencilContactMove(events_[run].event)) ++run;
    if (run < queued && isPencilContactEnd(events_[run].event)) return r;  // the stroke's end must not wait
    const bool burst = run >= 6;
    const std::uint32_t gap = e0.event.timestampMs - lastContact_->timestampMs;
    // Samples at 120 Hz are 8.33 ms apart, which whole-millisecond stamps show as 8 or 9.
    const bool paired = gap == 8 || gap == 9;
    if (queued == 1 && paired && lastContact_->pairSpacing) return r + *lastContact_->pairSpacing;
    const double step = burst ? timedBurstStep : paired ? timedPairedStep : timedDefaultStep;
    // A move is not planned before its own arrival, and contactCap bounds how long it can be held
    // after it.
    const double lower = std::max(r, phase + step);
    const double cap = r + contactCap;
    // The phase has run ahead of the arrival, so full steps could push the later samples past the
    // cap.
    if (queued >= 2 && phase > r && cap > phase) {
        // Samples of one radio packet share the time left to the cap.
        std::size_t k = 0;
        while (k < queued && events_[k].receivedAt && isPencilContactMove(events_[k].event) &&
               *events_[k].receivedAt - r <= sameArrivalWindow)
            ++k;
        // k is at least 1, since the front entry matches itself. With 12 ms left and four samples
        // the share is 3 ms; after that delivery 9 ms are left for three, again 3 ms, unless lower
        // is earlier.
        return std::min(phase + (cap - phase) / static_cast<double>(k), lower);
    }
    return std::min(cap, lower);
}

std::optional<double> BluetoothEventReplayer::hoverDeadline() const {
    if (!hoverPlayout_ || events_.empty()) return std::nullopt;
    // Any other queued event, such as a tipDown, removes the deadline, so the hover moves ahead of
    // it go out at once and do not hold it up. The test also makes reading the arrival time below
    // valid.
    if (!std::all_of(events_.begin(), events_.end(), isTimedHoverMove)) return std::nullopt;
    const Entry& head = events_.front();
    const double r = *head.receivedAt;
    const std::uint32_t gap = head.event.timestampMs - hoverPlayout_->timestampMs;
    double step = 1.0 / 60.0;
    // A gap of 8 or 9 steps by 1/120 s, shortened by hoverCatchUp times the phase's lead over the
    // arrival but not below hoverStepFloor. A gap of 10 steps by 10 ms, and one outside 6 to 12 by
    // 1/60 s.
    if (gap == 8 || gap == 9)
        step = std::max(hoverStepFloor, 1.0 / 120.0 - hoverCatchUp * std::max(0.0, hoverPlayout_->phase - r));
    else if (gap >= 6 && gap <= 12)
        step = static_cast<double>(gap) / 1000.0;
    const double a = std::max(hoverPlayout_->phase + step, r);
    // Also keeps the move nearly a full step after the last real delivery, since the phase may lie
    // behind that delivery.
    const double b = std::max(a, hoverPlayout_->deliveredAt + step - hoverEarlySlack);
    return std::min(r + hoverCap, b);
}

// --- Wakeups ---------------------------------------------------------------------------------------

void BluetoothEventReplayer::scheduleWakeup() {
    if (events_.empty()) {
        clearWakeup();
        return;
    }
    // Hover and contact deadlines cannot both exist, as they need different kinds of move at the
    // front. With neither, the default value stays and asks for the repeating poll.
    Wakeup wanted;
    if (auto hover = hoverDeadline())
        wanted = {Wakeup::Kind::hover, *hover};
    else if (auto contact = nextContactDeadline())
        wanted = {Wakeup::Kind::contact, *contact};
    if (wakeup_ && *wakeup_ == wanted) return;  // a legacy poll has deadline 0 on both sides
    clearWakeup();
    wakeup_ = wanted;
    // Read after clearWakeup, which has just moved the number on; an id taken earlier would be
    // stale when the wakeup fires.
    const std::uint64_t id = wakeupID_;
    const bool repeats = wanted.kind == Wakeup::Kind::legacy;
    const double delay = repeats ? legacyStep : std::max(wanted.deadline - now(), minimumTimerDelay);
    if (schedule) {
        cancelWakeup_ = schedule(delay, repeats, [weak = weak_from_this(), id, wanted] {
            if (auto self = weak.lock()) self->wakeupFired(id, wanted);
        });
        return;
    }
    armedID_ = id;
    armTimer(wanted, delay);
}

void BluetoothEventReplayer::clearWakeup() {
    // Callbacks already on their way carry the old number and are ignored by wakeupFired.
    ++wakeupID_;
    if (cancelWakeup_) {
        // The member is emptied before the call, so a nested clearWakeup cannot cancel twice.
        auto cancel = std::move(cancelWakeup_);
        cancelWakeup_ = nullptr;
        cancel();
    }
    // The timer is suspended and kept for reuse. The flag keeps suspend and resume balanced, as
    // dispatch sources require.
    if (wakeTimer_ && !wakeTimerSuspended_) {
        wakeTimer_->suspend();
        wakeTimerSuspended_ = true;
    }
    wakeup_.reset();
}

void BluetoothEventReplayer::armTimer(Wakeup wanted, double delay) {
    if (!wakeTimer_) {
        wakeTimer_ = platform::DispatchSourceTimer::make(timerQueue_, {.strict = true});
        wakeTimer_->setEventHandler([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->timerFired();
        });
        wakeTimer_->activate();
        wakeTimerSuspended_ = false;
    }
    if (wanted.kind == Wakeup::Kind::legacy) {
        wakeTimer_->schedule(delay, static_cast<double>(legacyPollNanoseconds) / 1e9, timerLeeway);
    } else {
        // Dispatch time has whole nanoseconds: fire on the first one at or past the deadline, so the
        // drain never finds itself a fraction of a nanosecond early.
        const std::uint64_t nowNs = timerQueue_->executor().clock().uptimeNanoseconds();
        // A deadline of 1.5 s becomes 1500000001 ns.
        const auto deadlineNs = static_cast<std::uint64_t>(std::ceil(wanted.deadline * 1e9)) + 1;
        const auto minimumNs = nowNs + static_cast<std::uint64_t>(minimumTimerDelay * 1e9);
        wakeTimer_->schedule(platform::DispatchTime{std::max(deadlineNs, minimumNs)}, std::nullopt,
                             timerLeeway);
    }
    // Resumed only after the new time is set, so the timer does not run on its former schedule.
    if (wakeTimerSuspended_) {
        wakeTimer_->resume();
        wakeTimerSuspended_ = false;
    }
}

// One timer serves successive wakeups, so the current id and wakeup are read here and not captured
// by its handler.
void BluetoothEventReplayer::timerFired() {
    if (!wakeup_) return;
    wakeupFired(armedID_, *wakeup_);
}

void BluetoothEventReplayer::wakeupFired(std::uint64_t id, Wakeup fired) {
    if (id != wakeupID_) return;  // a timer dropped since it was armed
    auto self = shared_from_this();
    switch (fired.kind) {
        // Clearing the wakeup here would end the repeats; scheduleWakeup, at the end of the drain,
        // replaces the poll if something else is wanted.
        case Wakeup::Kind::legacy:
            drain(Reason::wakeup);  // the poll stays armed
            break;
        case Wakeup::Kind::hover:
            clearWakeup();
            drain(Reason::wakeup);
            break;
        case Wakeup::Kind::contact:
            clearWakeup();
            // Pacing may have been switched off or the queue changed since arming. In that case
            // nothing is drained yet and a wakeup of the fitting kind is armed.
            if (!nextContactDeadline())
                scheduleWakeup();
            else
                drain(Reason::wakeup);
            break;
    }
}

// --- The process activity --------------------------------------------------------------------------

void BluetoothEventReplayer::noteActivity() {
    // While the idle timer runs, a batch only moves this deadline, which keeps the cost per batch
    // low.
    idleDeadline_ = now() + idleTime;
    // A running idle timer is not re-armed per batch: when it fires early it moves on to the deadline.
    if (idleTimer_) return;
    inputActivity_ = activities_.beginActivity(
        {.userInitiatedAllowingIdleSystemSleep = true, .latencyCritical = true}, activityReason);
    idleTimer_ = platform::DispatchSourceTimer::make(timerQueue_);
    idleTimer_->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->idleTimerFired();
    });
    idleTimer_->schedule(idleTime, std::nullopt, 0);
    idleTimer_->activate();
}

void BluetoothEventReplayer::idleTimerFired() {
    if (!idleTimer_) return;
    const double remaining = idleDeadline_ - now();
    // If the last input came 0.4 s after the timer was armed, 0.4 s remain when it fires and it is
    // set again for just that long.
    if (remaining > minimumTimerDelay) {
        idleTimer_->schedule(remaining, std::nullopt, 0);
        return;
    }
    endActivity();
}

// Either part may be absent, so repeated calls do nothing more; the next timed batch begins a new
// activity.
void BluetoothEventReplayer::endActivity() {
    if (idleTimer_) {
        idleTimer_->cancel();
        idleTimer_.reset();
    }
    if (inputActivity_) {
        activities_.endActivity(inputActivity_);
        inputActivity_.reset();
    }
}

}  // namespace quillcast
