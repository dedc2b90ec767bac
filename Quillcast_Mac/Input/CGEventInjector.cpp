/*
 * Turns pencil and finger samples into mouse, tablet and scroll events. Samples enter at inject; a
 * pencil tip-down may be held while the activation brings its target forward, and samples that are
 * not held or swallowed go to postMove. Stroke state is set once a down is posted and cleared on
 * release, so drags and the up share the kind and number of their down. With an input queue,
 * samples are handled there and the activation on the main thread; without one, inject runs on the
 * main thread. A release that could not be posted stays owed and blocks inject and click.
 */
#include "Quillcast_Mac/Input/CGEventInjector.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "Quillcast_Mac/Input/PencilSampleKinds.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"
#include "platform/Foundation/ProcessTable.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventSourceStateID;
using platform::CGEventType;
using platform::CGMouseButton;
using platform::CGPoint;

namespace {

// The fallback where no stroke kind is recorded; during a stroke the recorded kind wins.
PointerInjectionKind ownKind(const PencilEvent& event) {
    return isPencilSample(event) ? PointerInjectionKind::tablet : PointerInjectionKind::mouse;
}

// Different values, a change to or from not-a-number included (two NaNs are the same setting).
bool gammaChanged(float before, float after) {
    // NaN compares unequal to itself, so a plain != would report a change, and drop a held down,
    // each time NaN is set again.
    if (std::isnan(before) || std::isnan(after)) return std::isnan(before) != std::isnan(after);
    return before != after;
}

// The number under `key` of a window row; false when it is missing or not a number.
bool readNumber(const platform::PropertyList& row, std::string_view key, double& out) {
    const platform::PropertyList* value = row.find(key);
    const std::optional<double> number = value ? value->number() : std::nullopt;
    if (!number) return false;
    out = *number;
    return true;
}

}  // namespace

// Fills the empty fields with live defaults. makeActivation must come from the caller, while an
// empty mouseEventNumberSeed or cursorPosition is left to the constructor. The result is shared
// because inject and the queued blocks use shared and weak references to the injector.
std::shared_ptr<CGEventInjector> CGEventInjector::make(std::uint32_t deviceID, Environment environment) {
    QC_PRECONDITION(static_cast<bool>(environment.makeActivation),
                    "the injector needs its activation factory (PencilActivationCompatibility::makeLive)");
    if (!environment.windowServer) environment.windowServer = platform::SimulatedWindowServer::system();
    // Built on environment.windowServer, so that default has to be in place first.
    if (!environment.eventPoster)
        environment.eventPoster = std::make_shared<platform::SystemCGEventPoster>(environment.windowServer);
    if (!environment.processes) environment.processes = std::make_shared<platform::LiveProcessTable>();
    if (!environment.mainQueue) environment.mainQueue = platform::DispatchQueue::main();
    if (!environment.now) environment.now = [] { return platform::systemUptime(); };
    if (!environment.processUptime) environment.processUptime = [] { return platform::systemUptime(); };
    if (!environment.majorVersion)
        environment.majorVersion = platform::OperatingSystemVersion::current().majorVersion;
    auto injector = std::shared_ptr<CGEventInjector>(new CGEventInjector(deviceID, std::move(environment)));
    return injector;
}

CGEventInjector::CGEventInjector(std::uint32_t deviceID, Environment environment)
    : deviceID_(deviceID),
      windowServer_(std::move(environment.windowServer)),
      eventPoster_(std::move(environment.eventPoster)),
      processes_(std::move(environment.processes)),
      mainQueue_(std::move(environment.mainQueue)),
      now_(std::move(environment.now)),
      processUptime_(std::move(environment.processUptime)),
      inputAdmitted_([] { return true; }) {
    // May yield nothing: click and scroll then return early, and the activation is given no state
    // id.
    eventSource_ = windowServer_->createEventSource(CGEventSourceStateID::privateState);
    // Below major version 27 the seed stays empty, even if the environment supplies one, and
    // nextMouseEventNumber then gives no number to write.
    if (*environment.majorVersion >= 27) {
        mouseEventNumberSeed_ = std::move(environment.mouseEventNumberSeed);
        if (!mouseEventNumberSeed_) {
            std::weak_ptr<platform::CGWindowServer> server = windowServer_;
            // Starts the numbering from the button-down counts of the HID state. Counts of 40, 3
            // and 2 give 45, so the first down posted here gets 46.
            mouseEventNumberSeed_ = [server]() -> std::uint64_t {
                auto s = server.lock();
                if (!s) return 0;
                const auto hid = CGEventSourceStateID::hidSystemState;
                return std::uint64_t{s->counterForEventType(hid, CGEventType::leftMouseDown)} +
                       s->counterForEventType(hid, CGEventType::rightMouseDown) +
                       s->counterForEventType(hid, CGEventType::otherMouseDown);
            };
        }
    }
    cursorPosition_ = std::move(environment.cursorPosition);
    if (!cursorPosition_) {
        std::weak_ptr<platform::CGWindowServer> server = windowServer_;
        // A newly created event carries the current cursor location, which is how the position is
        // read. Gives nothing once the window server is gone.
        cursorPosition_ = [server]() -> std::optional<CGPoint> {
            auto s = server.lock();
            if (!s) return std::nullopt;
            auto event = s->createEvent(nullptr);
            if (!event) return std::nullopt;
            return event->location();
        };
    }
    // This checkpoint admits everything; the limits of a single delivery come with the closures
    // passed to admitDown.
    activation_ =
        environment.makeActivation([](const Activation::Context&, Activation::Checkpoint) { return true; },
                                   [](const Activation::State&) {});
    QC_PRECONDITION(activation_ != nullptr, "the activation factory made nothing");
    std::optional<std::int32_t> stateID;
    if (eventSource_) stateID = static_cast<std::int32_t>(eventSource_->sourceStateID);
    activation_->setSource(processes_->currentPID(), stateID);
}

CGEventInjector::~CGEventInjector() = default;

// Runs the block in place when there is no queue or the caller is already on it, since a sync onto
// the current serial queue would deadlock. Otherwise it waits, so blocks may capture locals by
// reference.
void CGEventInjector::onInputQueue(const std::function<void()>& block) {
    if (!inputQueue_ || inputQueue_->isCurrent()) {
        block();
        return;
    }
    // The local copy keeps the queue alive while the block runs, because setInputQueue's block
    // replaces inputQueue_ itself.
    auto queue = inputQueue_;
    queue->sync(block);
}

// Settings.

// Stores a setting; a change drops any held down.
template <class T, class Changed>
void CGEventInjector::store(T& field, T value, Changed changed) {
    // Compared before the assignment overwrites the old value. A down held under the old setting
    // is dropped, not delivered under the new one.
    const bool differs = changed(field, value);
    field = value;
    if (differs) invalidatePendingDown(false);
}

void CGEventInjector::setGamma(float gamma) {
    store(gamma_, gamma, gammaChanged);
}

void CGEventInjector::setPencilActivationCompatibilityEnabled(bool enabled) {
    store(activationEnabled_, enabled, std::not_equal_to<>());
}

bool CGEventInjector::isTabletStrokeActive() const {
    return lastButtonDown_ && activeStrokeKind_ == PointerInjectionKind::tablet;
}

void CGEventInjector::setSqueezeAction(PencilButtonAction action) {
    store(squeezeAction_, action, std::not_equal_to<>());
}

void CGEventInjector::setDoubleTapAction(PencilButtonAction action) {
    store(doubleTapAction_, action, std::not_equal_to<>());
}

// Unlike the value settings, this drops a held down on each call, with no comparison. Both steps
// share one block, so no sample can run between them on the input queue.
void CGEventInjector::setPencilResolver(PencilResolver resolver) {
    onInputQueue([&] {
        invalidatePendingDown(false);
        resolvePencil_ = std::move(resolver);
    });
}

// The swap runs on the queue being replaced, if there is one, so it cannot overlap a sample being
// handled there.
void CGEventInjector::setInputQueue(std::shared_ptr<platform::DispatchQueue> queue) {
    onInputQueue([&] { inputQueue_ = std::move(queue); });
}

void CGEventInjector::setInputAdmitted(InputAdmitted admitted) {
    // An empty function becomes one that admits everything, because the hold checks call
    // inputAdmitted_ without testing it.
    if (!admitted) admitted = [] { return true; };
    onInputQueue([&] { inputAdmitted_ = std::move(admitted); });
}

void CGEventInjector::setOnPointerSample(PointerSampleObserver observer) {
    onInputQueue([&] { onPointerSample_ = std::move(observer); });
}

// Invalidation and the hold gate.

void CGEventInjector::invalidatePendingDown(bool resume) {
    // Drops a held down. resume decides what happens to the rest of its contact: true lets later
    // samples through, false swallows them until a lift, hover or finger sample arrives.
    ++generation_;
    if (!inputQueue_) {
        QC_PRECONDITION(mainQueue_->isCurrent(),
                        "the injector without an input queue runs on the main thread");
        // Without an input queue the activation itself keeps the waiting down, so the cancel goes
        // to it, and its suppression is lifted only on resume.
        activation_->cancelPending();
        if (resume) activation_->setSuppressUntilLift(false);
        return;
    }
    if (resume) suppressContact_ = false;
    // With nothing held there is no contact to swallow: a call with resume false leaves the
    // suppression as it was.
    if (!pendingDown_) return;
    pendingDown_.reset();
    suppressContact_ = !resume;
    resetActivationOnMain();
}

// Asynchronous because the main thread may be waiting on the input queue in requestActivation;
// waiting for it from here would deadlock. The weak reference lets the injector go before the
// block runs.
void CGEventInjector::resetActivationOnMain() {
    mainQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->activation_->cancelPending();
            self->activation_->setSuppressUntilLift(false);
        }
    });
}

void CGEventInjector::forgetSwallowedContact() {
    // With a held down the invalidation queues the activation's reset itself.
    const bool activationResetQueued = inputQueue_ && pendingDown_;
    // Clears the suppression here, and the flag read above tells whether the activation's reset is
    // already on its way. It has to be read first, since this call empties pendingDown_.
    invalidatePendingDown(true);
    if (inputQueue_ && !activationResetQueued) resetActivationOnMain();
}

// Drops samples while a release is owed, and finger scrolls at all times. With an input queue
// holdDown may consume the sample, without one the activation may; what is not consumed goes to
// postMove.
void CGEventInjector::inject(const PencilEvent& event, CGPoint point) {
    const auto keepAlive = shared_from_this();  // an observer may release the last owner
    if (pendingRelease_ || event.isFingerScroll()) return;
    if (inputQueue_) {
        QC_PRECONDITION(inputQueue_->isCurrent(), "inject runs on the injector's input queue");
        if (!holdDown(event, point)) postMove(event, point);
        return;
    }
    QC_PRECONDITION(mainQueue_->isCurrent(), "the injector without an input queue runs on the main thread");
    // The delivery closure can outlive this call, so it copies the event and point and holds the
    // injector weakly. Once the injector is gone it reports that nothing was delivered.
    const bool taken = activation_->admitDown(
        event, activationEnabled_, lastButtonDown_, [] { return true; },
        [weak = weak_from_this(), event, point](const Activation::DeliverCheckpoint& checkpoint) {
            auto self = weak.lock();
            return self ? self->deliverOnMain(event, point, checkpoint) : false;
        },
        point);
    if (!taken) postMove(event, point);
}

// Returns true when the sample is consumed and false when inject should post it. The first part
// handles a contact already held or suppressed, the second decides whether a new tip-down is to be
// held.
bool CGEventInjector::holdDown(const PencilEvent& event, CGPoint point) {
    const bool pencil = isPencilSample(event);
    if (pendingDown_ || suppressContact_) {
        if (!pencil || isHoverSample(event) || isLiftSample(event)) {
            // A finger sample clears the suppression here; the main-thread path keeps it until lift.
            invalidatePendingDown(true);
            // The lift is swallowed because its down was never posted; hover and finger samples go
            // on to postMove.
            return pencil && isLiftSample(event);
        }
        if (pendingDown_) {
            if (event.type == EventType::move) {
                // Reaching the move limit or the deadline, or a point that is not finite, drops
                // the down together with its stored moves, not just this move. The contact is then
                // swallowed until it ends.
                if (pendingDown_->moves.size() >= maximumHeldMoves || pendingDown_->deadline <= now_() ||
                    !isFinitePoint(point))
                    invalidatePendingDown(false);
                else
                    pendingDown_->moves.emplace_back(event, point);
            } else {
                invalidatePendingDown(false);
            }
        }
        // Reached both while a down is held and while the contact is suppressed, so nothing of it
        // is posted from here.
        return true;
    }

    if (!pencil || event.type != EventType::tipDown || lastButtonDown_ || !activationEnabled_) return false;
    // A modifier held in either the hardware or the session state sends the tip-down straight to
    // postMove, without a hold.
    if ((windowServer_->flagsState(CGEventSourceStateID::hidSystemState) & modifierMask) != 0 ||
        (windowServer_->flagsState(CGEventSourceStateID::combinedSessionState) & modifierMask) != 0)
        return false;
    if (isOverForegroundWindow(point)) return false;

    // The new id lets a late timer or main-thread request for an earlier hold see that it no
    // longer matches. With hold 7 dropped and hold 9 pending, the timer of 7 does nothing.
    const std::uint64_t id = ++generation_;
    const double deadline = now_() + holdSeconds;
    pendingDown_ = PendingDown{id, deadline, {}};
    std::weak_ptr<CGEventInjector> weak = weak_from_this();
    auto queue = inputQueue_;
    // The expiry runs on the input queue, so a busy main thread cannot keep the down held beyond
    // its time. The contact is then suppressed until it ends.
    queue->asyncAfter(holdSeconds, [weak, id] {
        auto self = weak.lock();
        if (self && self->pendingDown_ && self->pendingDown_->id == id) self->invalidatePendingDown(false);
    });
    mainQueue_->async([weak, queue, id, deadline, event, point] {
        if (auto self = weak.lock()) self->requestActivation(queue, id, deadline, event, point);
    });
    return true;
}

// Reads input-queue state, so the main thread reaches it through syncResult. A deadline equal to
// the current time counts as passed.
bool CGEventInjector::holdStillWanted(std::uint64_t id, double deadline) const {
    return pendingDown_ && pendingDown_->id == id && inputAdmitted_() && deadline > now_();
}

// Main thread: asks the activation to bring the target forward, and delivers through the input queue.
void CGEventInjector::requestActivation(const std::shared_ptr<platform::DispatchQueue>& queue,
                                        std::uint64_t id, double deadline, const PencilEvent& event,
                                        CGPoint point) {
    auto self = shared_from_this();
    // The hold may have expired or been replaced while this request waited for the main thread, so
    // that is checked before the activation's state is cleared.
    if (!queue->syncResult([&] { return holdStillWanted(id, deadline); })) return;
    activation_->cancelPending();
    activation_->setSuppressUntilLift(false);
    std::weak_ptr<CGEventInjector> weak = self;
    // The constants true and false stand for activation enabled and button up, both already tested
    // by holdDown. The two closures go back to the input queue, where the hold and stroke state
    // live.
    const bool taken = activation_->admitDown(
        event, true, false,
        [weak, queue, id, deadline] {
            auto s = weak.lock();
            return s ? queue->syncResult([&] { return s->holdStillWanted(id, deadline); }) : false;
        },
        [weak, queue, id, deadline, event, point](const Activation::DeliverCheckpoint& checkpoint) {
            auto s = weak.lock();
            return s ? queue->syncResult(
                           [&] { return s->deliverHeldDown(id, deadline, event, point, checkpoint); })
                     : false;
        },
        point);
    // The activation did not take the down, so it is delivered at once. There is no checkpoint,
    // but the id, admission and deadline are still tested.
    if (!taken) queue->sync([&] { deliverHeldDown(id, deadline, event, point, nullptr); });
}

bool CGEventInjector::deliverHeldDown(std::uint64_t id, double deadline, const PencilEvent& event,
                                      CGPoint point, const Activation::DeliverCheckpoint& checkpoint) {
    // A closure rather than a stored result, because admission or the deadline can lapse while the
    // cursor is moved or a checkpoint runs.
    const auto inTime = [&] { return inputAdmitted_() && deadline > now_(); };
    if (!pendingDown_ || pendingDown_->id != id || !inTime()) return false;
    // Remembered so that a failed delivery takes back only a proximity it entered itself.
    const bool wasInProximity = inProximity_;
    // The cursor moves before the proximity refresh, which may place its marker at the cursor's
    // position.
    syncCursor(point);
    if (!inTime() || (checkpoint && !checkpoint())) return false;
    refreshProximity(event, point);
    // postDown calls this after building the event and just before posting it, the last moment at
    // which the down can still be withheld.
    const Gate gate = [&] { return inTime() && (!checkpoint || checkpoint()); };
    if (!postDown(event, PointerInjectionKind::tablet, gate, point)) {
        if (!wasInProximity) exitProximityNow();
        return false;  // the pendingDown waits for its expiry
    }
    beginStroke(PointerInjectionKind::tablet, point);
    // The moves are taken out before the reset destroys them, and replayed after beginStroke so
    // that postMove finds the button down and posts them as drags.
    auto moves = std::move(pendingDown_->moves);
    pendingDown_.reset();
    for (const auto& [move, at] : moves) postMove(move, at);
    return true;
}

// Without a checkpoint the sample takes the ordinary path. With one, the checkpoint is asked after
// the cursor has moved and again right before the down is posted; a refusal undoes a proximity
// entered here.
bool CGEventInjector::deliverOnMain(const PencilEvent& event, CGPoint point,
                                    const Activation::DeliverCheckpoint& checkpoint) {
    if (!checkpoint) {
        postMove(event, point);
        return true;
    }
    const bool wasInProximity = inProximity_;
    syncCursor(point);
    if (!checkpoint()) return false;
    refreshProximity(event, point);
    if (!postDown(event, PointerInjectionKind::tablet, checkpoint, point)) {
        if (!wasInProximity) exitProximityNow();
        return false;
    }
    beginStroke(PointerInjectionKind::tablet, point);
    return true;
}

// True only when the point lies on a fully opaque layer-0 window of the recorded foreground
// application and no listed window in front covers it. Unreadable data gives false, so the down is
// held for the activation instead of being posted at once.
bool CGEventInjector::isOverForegroundWindow(CGPoint point) const {
    if (!foreground_ || foreground_->pid <= 0) return false;
    // A process id can be reused after its process ends, so the identity is looked up again and
    // compared.
    const auto running = ApplicationIdentity::ofProcess(*processes_, foreground_->pid);
    if (!running || *running != *foreground_) return false;
    const auto list =
        windowServer_->copyWindowInfo(platform::CGWindowListOption::onScreenOnly, platform::kCGNullWindowID);
    const platform::PropertyList::Array* rows = list ? list->array() : nullptr;
    if (!rows) return false;
    // The on-screen list runs front to back, so the first window that covers the point decides.
    for (const platform::PropertyList& row : *rows) {
        double layer = 0;
        const platform::PropertyList* boundsValue = row.find(platform::CGWindowKey::bounds);
        const std::optional<platform::CGRect> bounds =
            boundsValue ? platform::CGRectMakeWithDictionaryRepresentation(*boundsValue) : std::nullopt;
        if (!readNumber(row, platform::CGWindowKey::layer, layer) || !bounds) return false;
        const bool contains = bounds->contains(point);
        // A window on another layer, such as a panel, blocks only when it covers the point.
        if (layer != 0) {
            if (contains) return false;
            continue;
        }
        const platform::PropertyList* ownerValue = row.find(platform::CGWindowKey::ownerPID);
        const std::optional<std::int64_t> owner = ownerValue ? ownerValue->integralNumber() : std::nullopt;
        // A layer-0 window of another application ends the search even where it does not cover the
        // point. With foreground pid 500 and owners 500, 500, 700, two windows are examined and
        // the third gives false.
        if (!owner || *owner != foreground_->pid) return false;
        double alpha = 0;
        if (contains) return readNumber(row, platform::CGWindowKey::alpha, alpha) && alpha == 1.0;
    }
    return false;
}

// The dispatcher.

void CGEventInjector::notifySample(const PencilEvent& event) {
    if (onPointerSample_) onPointerSample_(event);
}

void CGEventInjector::postMove(const PencilEvent& event, CGPoint point) {
    const bool pencil = isPencilSample(event);
    // Moves are reported at the end, after their event is posted, so one whose event could not be
    // created is not reported.
    if (event.type != EventType::move) notifySample(event);
    if (event.type == EventType::tipDown) {
        if (pencil) {
            const bool wasInProximity = inProximity_;
            syncCursor(point);
            refreshProximity(event, point);
            if (postDown(event, PointerInjectionKind::tablet, nullptr, point))
                beginStroke(PointerInjectionKind::tablet, point);
            else if (!wasInProximity)
                exitProximityNow();
        } else if (postDown(event, PointerInjectionKind::mouse, nullptr, point)) {
            // A finger down neither moves the cursor nor touches proximity.
            beginStroke(PointerInjectionKind::mouse, point);
        }
        return;
    }
    if (pencil) refreshProximity(event, point);

    switch (event.type) {
        case EventType::move:
        case EventType::fingerScrollBegin:
        case EventType::fingerScroll:
        case EventType::fingerScrollEnd: {
            const bool hover = event.flags.contains(EventFlags::flag8);
            if (hover) {
                // With the button down, refreshProximity only notes that a refresh is due. Once
                // the release is out, the second call can send it ahead of the hover event.
                const bool wasDown = lastButtonDown_;
                releaseButton(event, point);
                if (pencil && wasDown) refreshProximity(event, point);
            }
            if (!hover && lastButtonDown_) {
                // Stored before the event is created, so a later release uses the newest point
                // even if this drag could not be made.
                lastDragPoint_ = point;
                auto drag = windowServer_->createMouseEvent(source(), CGEventType::leftMouseDragged, point,
                                                            CGMouseButton::left);
                if (!drag) {
                    logCreationFailure("postMove");
                    return;
                }
                // The kind of the down wins over the sample's own: a finger move during a tablet
                // stroke is still posted as a tablet drag.
                if (activeStrokeKind_.value_or(ownKind(event)) == PointerInjectionKind::tablet)
                    setTabletPoint(*drag, pressure(event), 1, &event);
                else
                    drag->setFlags(0);
                if (activeStrokeEventNumber_)
                    drag->setIntegerValueField(CGEventField::mouseEventNumber, *activeStrokeEventNumber_);
                eventPoster_->post(*drag);
            } else if (!postHover(event, point)) {
                return;
            }
            if (event.type == EventType::move) notifySample(event);
            return;
        }
        case EventType::tipUp:
            // A lift posts its up at the sample's own point, while releaseButton uses the last
            // drag point. With no button down, nothing is posted.
            if (lastButtonDown_) postUp(event, activeStrokeKind_.value_or(ownKind(event)), point);
            clearStroke();
            return;
        case EventType::pencilButton:
            runGestureAction(PencilGesture::squeeze, squeezeAction_, point);
            return;
        case EventType::pencilDoubleTap:
            runGestureAction(PencilGesture::doubleTap, doubleTapAction_, point);
            return;
        case EventType::hoverEnter: {
            const bool wasDown = lastButtonDown_;
            releaseButton(event, point);
            if (wasDown && pencil) refreshProximity(event, point);
            postHover(event, point);
            return;
        }
        case EventType::hoverExit:
        case EventType::cancel:
            releaseButton(event, point);
            return;
        case EventType::tipDown:
        case EventType::pencilBarrelRoll:
            return;
    }
}

// A mouse-moved event at the point: tablet hover fields for a pencil sample, flags 0 for a finger.
bool CGEventInjector::postHover(const PencilEvent& event, CGPoint point) {
    auto moved =
        windowServer_->createMouseEvent(source(), CGEventType::mouseMoved, point, CGMouseButton::left);
    if (!moved) {
        logCreationFailure("postMove");
        return false;
    }
    moved->setIntegerValueField(CGEventField::mouseEventButtonNumber, -1);
    if (isPencilSample(event))
        setTabletPoint(*moved, 0.0, 0, &event);
    else
        moved->setFlags(0);
    eventPoster_->post(*moved);
    return true;
}

// Proximity.

void CGEventInjector::refreshProximity(const PencilEvent& event, CGPoint point) {
    // Decides whether a proximity enter has to precede this sample: when one is pending, on
    // hoverEnter, when out of proximity, on the first report, or after a long enough silence.
    const double t = now_();
    const bool hadReport = lastTabletReportAt_.has_value();
    const double elapsed = hadReport ? t - *lastTabletReportAt_ : t;
    // Stamped on each call, even when nothing is sent, so the gap is measured between neighbouring
    // samples. Reports at 10.0 and 10.5 give 0.5, however long ago the last enter was.
    lastTabletReportAt_ = t;
    const bool wanted = pendingProximityRefresh_ || event.type == EventType::hoverEnter || !inProximity_ ||
                        !hadReport || elapsed > proximityGapSeconds;
    if (!wanted) return;
    const bool eligible = event.type == EventType::move || event.type == EventType::tipDown ||
                          event.type == EventType::hoverEnter;
    if (!eligible || lastButtonDown_) {
        // Kept for a later sample; during a stroke the enter waits until the button is up.
        pendingProximityRefresh_ = true;
        return;
    }
    // A first attempt puts the marker at the cursor, a postponed one at the sample's point. The
    // argument is evaluated before enterProximity sets the flag itself.
    enterProximity(true, point, !pendingProximityRefresh_);
}

void CGEventInjector::setProximityFields(CGEvent& event, bool entering) const {
    event.setIntegerValueField(CGEventField::tabletProximityEventDeviceID, deviceID_);
    event.setIntegerValueField(CGEventField::tabletProximityEventEnterProximity, entering ? 1 : 0);
    event.setIntegerValueField(CGEventField::tabletProximityEventPointerType, pointerTypePen);
    event.setIntegerValueField(CGEventField::tabletProximityEventVendorID, vendorID);
}

void CGEventInjector::enterProximity(bool force, CGPoint point, bool useCursor) {
    if (!force && inProximity_) return;
    // Set up front and cleared only when the marker is posted, so an early return leaves the
    // refresh to be tried again.
    pendingProximityRefresh_ = true;
    if (lastButtonDown_) return;
    auto enter = windowServer_->createEvent(source());
    if (!enter) {
        logCreationFailure("proximityEnter");
        return;
    }
    enter->setType(CGEventType::tabletProximity);
    setProximityFields(*enter, true);
    eventPoster_->post(*enter);

    CGPoint markerAt = point;
    if (useCursor) {
        auto probe = windowServer_->createEvent(source());
        markerAt = probe ? probe->location() : CGPoint{0, 0};
    }
    auto marker =
        windowServer_->createMouseEvent(source(), CGEventType::mouseMoved, markerAt, CGMouseButton::left);
    if (marker) {
        marker->setIntegerValueField(CGEventField::mouseEventSubtype,
                                     platform::kCGEventMouseSubtypeTabletProximity);
        setProximityFields(*marker, true);
        marker->setIntegerValueField(CGEventField::mouseEventButtonNumber, -1);
        eventPoster_->post(*marker);
        pendingProximityRefresh_ = false;
    } else {
        logCreationFailure("proximityMarker");
    }
    // Set even when the marker failed, because the enter event has gone out and needs an exit. The
    // pending flag still brings the marker on a later sample.
    inProximity_ = true;
    lastTabletReportAt_ = now_();
}

void CGEventInjector::exitProximityNow() {
    pendingProximityRefresh_ = false;
    if (!inProximity_) return;
    auto exit = windowServer_->createEvent(source());
    // On failure inProximity_ stays true, so a later call tries the exit again.
    if (!exit) {
        logCreationFailure("proximityExit");
        return;
    }
    exit->setType(CGEventType::tabletProximity);
    setProximityFields(*exit, false);
    eventPoster_->post(*exit);
    inProximity_ = false;
    // Makes the next pencil sample count as a first report.
    lastTabletReportAt_.reset();
}

void CGEventInjector::enterProximity() {
    invalidatePendingDown(false);
    enterProximity(false, CGPoint{}, true);
}

// The stroke ends before the exit event, so its up is posted while the tablet is still in
// proximity.
void CGEventInjector::exitProximity() {
    invalidatePendingDown(false);
    pendingProximityRefresh_ = false;
    invalidatePendingDown(false);
    endActiveStroke(nullptr);  // also retries a release still owed
    exitProximityNow();
}

// Strokes.

float CGEventInjector::pressure(const PencilEvent& event) const {
    // A NaN force counts as full pressure, since clamp would pass NaN through. Force 1.4 is cut to
    // 1, and force 0.25 with gamma 0.5 gives 0.5, with gamma 2 it gives 0.0625.
    const float force = std::isnan(event.force) ? 1.0f : std::clamp(event.force, 0.0f, 1.0f);
    return std::pow(force, gamma_);
}

void CGEventInjector::setTabletPoint(CGEvent& event, double pressure, std::int64_t buttons,
                                     const PencilEvent* tilt) const {
    event.setIntegerValueField(CGEventField::mouseEventSubtype, platform::kCGEventMouseSubtypeTabletPoint);
    event.setDoubleValueField(CGEventField::mouseEventPressure, pressure);
    event.setDoubleValueField(CGEventField::tabletEventPointPressure, pressure);
    event.setIntegerValueField(CGEventField::tabletEventPointButtons, buttons);
    // Projects the pencil's direction onto the surface: upright gives 0 and 0, an altitude of 60
    // degrees with an azimuth of 90 gives x 0 and y 0.5. With no sample, the tilt fields are left
    // alone.
    if (tilt) {
        const double altitude = tilt->altitude;
        const double azimuth = tilt->azimuth;
        event.setDoubleValueField(CGEventField::tabletEventTiltX, std::cos(azimuth) * std::cos(altitude));
        event.setDoubleValueField(CGEventField::tabletEventTiltY, std::sin(azimuth) * std::cos(altitude));
    }
    event.setIntegerValueField(CGEventField::tabletEventDeviceID, deviceID_);
}

// Counts in 16 bits, skips 0 and returns the bits as a signed value. A seed of 70000 is cut to
// 4464 and gives 4465; after 65535 comes 1; 32768 is returned as -32768. The seed is read only for
// the first number.
std::optional<std::int64_t> CGEventInjector::nextMouseEventNumber() {
    if (!mouseEventNumberSeed_) return std::nullopt;
    const std::uint16_t last = lastMouseEventNumber_
                                   ? *lastMouseEventNumber_
                                   : static_cast<std::uint16_t>(mouseEventNumberSeed_() & 0xFFFF);
    std::uint16_t next = static_cast<std::uint16_t>(last + 1);
    if (next == 0) next = 1;
    lastMouseEventNumber_ = next;
    return static_cast<std::int64_t>(static_cast<std::int16_t>(next));
}

bool CGEventInjector::postDown(const PencilEvent& event, PointerInjectionKind kind, const Gate& gate,
                               CGPoint point) {
    auto down =
        windowServer_->createMouseEvent(source(), CGEventType::leftMouseDown, point, CGMouseButton::left);
    if (!down) {
        logCreationFailure("postDown");
        return false;
    }
    if (kind == PointerInjectionKind::tablet)
        setTabletPoint(*down, pressure(event), 1, &event);
    else
        down->setFlags(0);
    const std::optional<std::int64_t> number = nextMouseEventNumber();
    if (number) down->setIntegerValueField(CGEventField::mouseEventNumber, *number);
    // Asked last, so a refusal leaves no event posted and the stroke's number unset by this call.
    // The number drawn above is used up all the same.
    if (gate && !gate()) return false;
    activeStrokeEventNumber_ = number;
    eventPoster_->post(*down);
    return true;
}

void CGEventInjector::postUp(const PencilEvent& event, PointerInjectionKind kind, CGPoint point) {
    auto up = windowServer_->createMouseEvent(source(), CGEventType::leftMouseUp, point, CGMouseButton::left);
    if (!up) {
        logCreationFailure("postUp");
        return;
    }
    if (kind == PointerInjectionKind::tablet)
        setTabletPoint(*up, pressure(event), 0, &event);
    else
        up->setFlags(0);
    if (activeStrokeEventNumber_)
        up->setIntegerValueField(CGEventField::mouseEventNumber, *activeStrokeEventNumber_);
    eventPoster_->post(*up);
}

void CGEventInjector::releaseButton(const PencilEvent& event, CGPoint point) {
    // The up goes to the last drag point, not to the sample's. After a drag to (100, 40), a hover
    // exit at (300, 10) releases at (100, 40), so the stroke gets no extra segment.
    if (lastButtonDown_)
        postUp(event, activeStrokeKind_.value_or(ownKind(event)), lastDragPoint_.value_or(point));
    clearStroke();
}

// Called only after postDown returned true, which has already stored the event number.
// lastButtonDown_ therefore means that a down was posted.
void CGEventInjector::beginStroke(PointerInjectionKind kind, CGPoint point) {
    lastButtonDown_ = true;
    activeStrokeKind_ = kind;
    lastDragPoint_ = point;
}

void CGEventInjector::clearStroke() {
    lastButtonDown_ = false;
    activeStrokeKind_.reset();
    lastDragPoint_.reset();
    activeStrokeEventNumber_.reset();
}

// Ends a stroke with no sample at hand. The stroke first becomes a pending release, then the up is
// tried; a failure keeps the release for a later call, which may pass another remap.
void CGEventInjector::endActiveStroke(const Remap* remap) {
    if (lastButtonDown_ && lastDragPoint_) {
        pendingRelease_ = PendingRelease{*lastDragPoint_, activeStrokeKind_, activeStrokeEventNumber_};
        clearStroke();
    }
    if (!pendingRelease_) return;
    CGPoint at = pendingRelease_->point;
    if (remap) {
        const std::optional<CGPoint> mapped = (*remap)(at);
        if (!mapped) return;  // still owed
        at = *mapped;
    }
    auto up = windowServer_->createMouseEvent(source(), CGEventType::leftMouseUp, at, CGMouseButton::left);
    if (!up) {
        logCreationFailure("endActiveStroke");
        return;  // still owed
    }
    // Pressure and buttons are 0 and there is no tilt, as no sample supplies them. A release with
    // no recorded kind gets neither treatment.
    if (pendingRelease_->kind == PointerInjectionKind::tablet)
        setTabletPoint(*up, 0.0, 0, nullptr);
    else if (pendingRelease_->kind == PointerInjectionKind::mouse)
        up->setFlags(0);
    if (pendingRelease_->number)
        up->setIntegerValueField(CGEventField::mouseEventNumber, *pendingRelease_->number);
    pendingRelease_.reset();
    eventPoster_->post(*up);
}

void CGEventInjector::endStroke() {
    invalidatePendingDown(false);
    endActiveStroke(nullptr);  // also retries a release still owed
}

// Unlike endStroke, this lets a held contact go on: its down is dropped, and its later moves are
// posted as hover because no button is down.
void CGEventInjector::endStrokeMapped(const Remap& remap) {
    invalidatePendingDown(true);
    endActiveStroke(remap ? &remap : nullptr);
}

// Failure is only logged and not returned, so callers post their events regardless. A point that
// is not finite is never passed to the window server.
void CGEventInjector::syncCursor(CGPoint point) {
    platform::CGError error = platform::kCGErrorIllegalArgument;
    if (isFinitePoint(point)) {
        error = windowServer_->warpMouseCursorPosition(point);
        if (error == platform::kCGErrorSuccess) return;
    }
    const double t = now_();
    // The time is empty until the first failure, which is therefore logged at once; later ones
    // wait out the interval.
    if (lastCursorSyncFailureLogAt_ && t - *lastCursorSyncFailureLogAt_ < logIntervalSeconds) return;
    lastCursorSyncFailureLogAt_ = t;
    platform::diagnosticf("Cursor synchronization failed (%d); continuing tablet input", error);
}

void CGEventInjector::logCreationFailure(std::string_view name) {
    const double t = processUptime_();
    // The callers share one timer, so a failure in one can keep another's message out of the log
    // until the interval has passed.
    if (t - lastCreationFailureLogAt_ < logIntervalSeconds) return;
    lastCreationFailureLogAt_ = t;
    platform::diagnostic("CGEvent creation failed in " + std::string(name) +
                         " \u2014 Accessibility permission may be in flux");
}

// Finger click and scroll.

void CGEventInjector::click() {
    // A click during a stroke or before an owed release would mix its down and up with those of
    // the stroke.
    if (pendingRelease_ || !eventSource_ || lastButtonDown_) return;
    const std::optional<CGPoint> at = cursorPosition_();
    if (!at || !isFinitePoint(*at)) return;
    auto down =
        windowServer_->createMouseEvent(source(), CGEventType::leftMouseDown, *at, CGMouseButton::left);
    auto up = windowServer_->createMouseEvent(source(), CGEventType::leftMouseUp, *at, CGMouseButton::left);
    // Both events must exist before either is posted, so a down never goes out without its up.
    if (!down || !up) return;
    const std::optional<std::int64_t> number = nextMouseEventNumber();
    for (CGEvent* event : {&*down, &*up}) {
        event->setFlags(0);
        event->setIntegerValueField(CGEventField::mouseEventClickState, 1);
        if (number) event->setIntegerValueField(CGEventField::mouseEventNumber, *number);
    }
    // Posted in one call, with the same event number on both.
    const CGEvent pair[2] = {*down, *up};
    eventPoster_->post(pair);
}

void CGEventInjector::scroll(std::int32_t delta) {
    // Posts nothing for a zero delta or during a stroke.
    if (!eventSource_ || delta == 0 || lastButtonDown_) return;
    const std::optional<CGPoint> at = cursorPosition_();
    if (!at || !isFinitePoint(*at)) return;
    auto wheel =
        windowServer_->createScrollWheelEvent2(source(), platform::CGScrollEventUnit::pixel, 1, delta, 0, 0);
    if (!wheel) return;
    // Places the event at the cursor position read above, after checking that it is known and
    // finite.
    wheel->setLocation(*at);
    wheel->setFlags(0);
    eventPoster_->post(*wheel);
}

}  // namespace quillcast
