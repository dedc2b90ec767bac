/*
 * Takes decoded pencil and finger samples on one queue and turns them into moves, strokes, scrolls
 * and clicks at the injector. A sample entering handle passes admission, the stamp check, pencil
 * or finger arbitration and the mapping to a display point, then leaves through outputPencil or
 * the finger clutch's actions. Moves may wait in pendingMove or fingerMoves behind a one-shot
 * timer; any other pointer event flushes them before it is injected, which keeps the injector's
 * order. Settings arrive whole through apply, while session starts, route changes and stops share
 * the reset functions, which discard waiting moves and tracking.
 */
#include "Quillcast_Mac/Input/InputPipeline.hpp"

#include <cmath>
#include <utility>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/CoordsMapper.hpp"
#include "Quillcast_Mac/Input/DisplayGeometry.hpp"
#include "Quillcast_Mac/Input/PencilBinding.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::CGPoint;
using platform::CGSize;

namespace {

// The gesture's global action: the default key binding stands for the eraser toggle, any other key
// binding has no built-in action.
PencilButtonAction globalAction(const PencilBinding& binding) {
    if (binding == PencilBinding::defaultKeyBinding()) return PencilButtonAction::toggleEraser;
    return binding.action.value_or(PencilButtonAction::disabled);
}

double distance(float x, float y, InputPipeline::RawPoint to) {
    return std::hypot(static_cast<double>(x) - to.x, static_cast<double>(y) - to.y);
}

double distance(InputPipeline::RawPoint a, InputPipeline::RawPoint b) {
    return distance(a.x, a.y, b);
}

// (width, height) of the iPad in the frame of the sample: the landscape size turned for portrait.
CGSize sampleFrameSize(const std::optional<CGSize>& ipadSize, bool portrait) {
    const CGSize size = ipadSize.value_or(InputPipelineSnapshot::unknownIPadSize);
    // In portrait an iPad of 1000 by 700 counts as 700 by 1000, to match the turned coordinates
    // the mappers receive with it.
    return portrait ? CGSize(size.height, size.width) : size;
}

// Tells handle which finger samples merely close a contact. Once the pencil has taken over, such a
// late end is dropped there, as it would otherwise count as a change of device and reset the
// pencil's state.
bool endsContact(EventType t) {
    return t == EventType::tipUp || t == EventType::hoverExit || t == EventType::cancel;
}

}  // namespace

// The pipeline has to be owned by a shared_ptr, because the closures and timer handlers it hands
// out come from weak_from_this. The Private tag keeps construction to this function.
std::shared_ptr<InputPipeline> InputPipeline::make(
    std::shared_ptr<platform::DispatchQueue> queue, std::shared_ptr<EventInjector> injector,
    std::shared_ptr<RelativePointerMapper> relativePointerMapper,
    std::shared_ptr<RelativePointerMapper> relativePencilMapper, ClutchKeyProbe physicalClutchKeyPressed,
    std::shared_ptr<BluetoothEventReplaying> replayer, InputPipelineSnapshot first, Clock grantClock) {
    return std::make_shared<InputPipeline>(Private{}, std::move(queue), std::move(injector),
                                           std::move(relativePointerMapper), std::move(relativePencilMapper),
                                           std::move(physicalClutchKeyPressed), std::move(replayer),
                                           std::move(first), std::move(grantClock));
}

// cgInjector_ is a non-owning view of injector_, null when the injector is of another kind, so its
// uses are guarded. It reads injector_ and not the moved-from argument, which relies on injector_
// being declared before it. An empty key probe is replaced by one that answers false, so callers
// need no check.
InputPipeline::InputPipeline(Private, std::shared_ptr<platform::DispatchQueue> queue,
                             std::shared_ptr<EventInjector> injector,
                             std::shared_ptr<RelativePointerMapper> relativePointerMapper,
                             std::shared_ptr<RelativePointerMapper> relativePencilMapper,
                             ClutchKeyProbe physicalClutchKeyPressed,
                             std::shared_ptr<BluetoothEventReplaying> replayer, InputPipelineSnapshot first,
                             Clock grantClock)
    : inputClock([] { return platform::systemUptime(); }),
      queue_(std::move(queue)),
      injector_(std::move(injector)),
      cgInjector_(dynamic_cast<CGEventInjector*>(injector_.get())),
      relativePointerMapper_(std::move(relativePointerMapper)),
      relativePencilMapper_(std::move(relativePencilMapper)),
      physicalClutchKeyPressed_(physicalClutchKeyPressed ? std::move(physicalClutchKeyPressed)
                                                         : [](DrawClutchKey) { return false; }),
      replayer_(std::move(replayer)),
      snapshot_(std::move(first)),
      grantClock_(std::move(grantClock)) {
    // The replayer is not on this list: it may be null, and the code tests it before each use.
    QC_PRECONDITION(queue_ && injector_ && relativePointerMapper_ && relativePencilMapper_,
                    "the input pipeline needs its queue, injector and both mappers");
    QC_PRECONDITION(grantClock_ != nullptr, "the input pipeline needs the grant clock");
}

// A slot has a timer only after arm has first run for it, hence the null test.
InputPipeline::~InputPipeline() {
    // The timers' handlers hold the pipeline weakly in any case.
    for (OneShot* oneShot : {&moveTimer_, &fingerTimer_})
        if (oneShot->timer) oneShot->timer->cancel();
}

// The state carries no lock; functions that change it from outside rely on this check instead.
void InputPipeline::checkQueue() const {
    QC_PRECONDITION(queue_->isCurrent(), "input pipeline work runs on the pipeline's queue");
}

// --- Closures handed out -------------------------------------------------------------------------

bool InputPipeline::isInputAdmitted() const {
    // Looser than the test in handle: any active transport will do here, while a sample must also
    // come from that very transport.
    return grantValid() && snapshot_.sessionActive && snapshot_.activeTransportKind.has_value();
}

// The closure does not keep the pipeline alive, and it answers false once the pipeline is gone.
std::function<bool()> InputPipeline::makeInputAdmission() {
    return [weak = weak_from_this()] {
        const auto self = weak.lock();
        return self && self->isInputAdmitted();
    };
}

std::function<void(const PencilEvent&)> InputPipeline::makePostedSampleRecorder() {
    return [weak = weak_from_this()](const PencilEvent& event) {
        if (const auto self = weak.lock()) self->metrics.posted.record(event, platform::systemUptime());
    };
}

// True while a Bluetooth tip-down has been mapped and the injector still has its stroke open.
// outputPencil asks for the same two facts before it lets a paced contact move skip coalescing, so
// the two must change together.
std::function<bool()> InputPipeline::makeContactPacingCheck() {
    return [weak = weak_from_this()] {
        const auto self = weak.lock();
        return self && self->hasMappedBLEPencilDown && self->injector_->isTabletStrokeActive();
    };
}

// --- Settings ------------------------------------------------------------------------------------

void InputPipeline::apply(const InputPipelineSnapshot& next) {
    checkQueue();
    if (!next.fingerTapEnabled) fingerTapAllowedForContact = false;
    // Compares the old settings with the new, so it has to run before snapshot_ is replaced. A
    // scroll under way is abandoned, and later steps find no scroll in progress.
    if (snapshot_.fingerScrollEnabled && !next.fingerScrollEnabled) {
        fingerScroll = FingerScrollState{};
        pendingFingerHandoffBlocksScroll.reset();
    }
    if (next.activationEnabled != snapshot_.activationEnabled) {
        // lastInputWasFinger is empty before the first sample, and empty does not equal false: the
        // waiting move is dropped just when the pencil was the last device.
        if (lastInputWasFinger == false) cancelPendingMove();
        injector_->setPencilActivationCompatibilityEnabled(next.activationEnabled);
    }
    // From here on the calls read the new settings; the comparisons above needed the old ones.
    snapshot_ = next;
    relativePointerMapper_->setDisplayBounds(snapshot_.displaySnapshot.bounds());
    relativePencilMapper_->setDisplayBounds(snapshot_.displaySnapshot.bounds());
    injector_->setGamma(snapshot_.gamma);
    injector_->setSqueezeAction(globalAction(snapshot_.shortcuts.squeeze));
    injector_->setDoubleTapAction(globalAction(snapshot_.shortcuts.doubleTap));
    if (cgInjector_) cgInjector_->setForeground(snapshot_.foreground);
}

// --- One sample ----------------------------------------------------------------------------------

void InputPipeline::handle(const PencilEvent& event, TransportKind kind) {
    checkQueue();
    ++handleCount;
    const EventType t = event.type;

    // Admission.
    if (!snapshot_.sessionActive || snapshot_.activeTransportKind != kind) return;
    if (snapshot_.displaySnapshot.displays().empty()) {
        // Nothing can be mapped without a display, but the end of the retired scroll still has to
        // lift its block. Otherwise the begin of the next scroll would be swallowed in its place.
        if (t == EventType::fingerScrollEnd || t == EventType::cancel) blocksRetiredFingerScroll = false;
        return;
    }
    if (!grantValid()) return;
    // Proximity is entered by the first admitted sample. publishProximity and stopInput share the
    // flag, so after either has cleared it the next sample enters again.
    if (!publishedProximity) {
        publishedProximity = true;
        injector_->enterProximity();
    }
    // Dropped before its stamp is recorded, so such a move cannot make a later sample look stale.
    if (t == EventType::move && !event.flags.isDisjoint(EventFlags::flag16 | EventFlags::flag32)) return;

    // Stamps and session start. Past 2^31 ms the signed comparison of stamps means nothing, so a
    // transport silent that long starts a new session.
    const double now = inputClock();
    if (const auto found = lastTimestampByTransport.find(kind);
        found != lastTimestampByTransport.end() && now - found->second.local >= timestampHorizon) {
        const ActiveDisplaySnapshot& displays = snapshot_.displaySnapshot;
        // The replayer is asked for a queued scroll begin before it is reset below, since the
        // reset may change the answer.
        beginSession(displays.displays(), displays.bounds(), displays.primaryID(),
                     replayer_ && replayer_->hasQueuedScrollBegin());
        if (replayer_) replayer_->reset();
        // With the old stamp gone, acceptTimestamp takes this sample as the transport's first and
        // compares it with nothing. Other transports keep their stamps.
        lastTimestampByTransport.erase(kind);
    }
    // Comes before the stamp check, so a refused sample leaves the recorded stamp alone. If the
    // silence above has just started a session, a contact move is refused here until a new
    // tip-down.
    if (!passesFreshStart(event)) return;

    bool stampChecked = false;
    if (event.isFingerScroll()) {
        const bool scrolls = snapshot_.fingerScrollEnabled && injector_->canPost();
        if (scrolls && t == EventType::fingerScrollBegin) {
            if (!acceptTimestamp(event, kind, now)) return;
            stampChecked = true;  // neither a tip-down nor a hover-enter
        } else if (!scrolls || !fingerScroll.isInProgress) {
            // A scroll step or end without a running scroll, or while scrolling is off, goes no
            // further. It still uses up a pending hand-over, and an end lifts the block on the
            // retired scroll.
            pendingFingerHandoffBlocksScroll.reset();
            if (t == EventType::fingerScrollEnd) blocksRetiredFingerScroll = false;
            return;
        }
    }
    const bool isFinger = event.isFingerSample();
    bool isTipDown = false;
    if (!stampChecked) {
        if (!acceptTimestamp(event, kind, now)) return;
        isTipDown = t == EventType::tipDown;
        // The fresh-start flags are lowered after the stamp was accepted, so a stale tip-down or
        // hover-enter cannot open the session to the moves that follow.
        if (isTipDown && !isFinger) needsFreshPencilDown = false;
        if (t == EventType::hoverEnter && isFinger) needsFreshFingerContact = false;
    }

    // Pencil and finger arbitration.
    const bool fingerIdle = !fingerDrawClutch.fingerContactActive && !fingerScroll.isInProgress &&
                            !pendingFingerHandoffBlocksScroll.has_value();
    // Empty means undecided. A finger sample that uses up the retired-scroll block sets it to
    // false, which keeps the pending hand-over from deciding below.
    std::optional<bool> scrollBlocked;
    if (isFinger) {
        // The block lasts for one finger sample of whatever type, and swallows it if it is a
        // scroll begin.
        if (std::exchange(blocksRetiredFingerScroll, false)) {
            // The scroll that ran when the session changed must not resume.
            if (t == EventType::fingerScrollBegin) return;
            scrollBlocked = false;
        }
    } else if (!fingerIdle && !isTipDown) {
        // While a finger touches, scrolls or is handing over to a scroll, the pencil can take over
        // by a tip-down but not by hovering.
        return;
    }
    if (!scrollBlocked)
        scrollBlocked = t == EventType::fingerScrollBegin && pendingFingerHandoffBlocksScroll == true;
    // The hand-over concerns just the sample after the finger's lift, so it is cleared once it has
    // been read above.
    pendingFingerHandoffBlocksScroll.reset();
    if (event.isFlag128HoverExit() && snapshot_.fingerScrollEnabled && injector_->canPost() &&
        (lastInputWasFinger != true || !fingerDrawClutch.fingerContactActive)) {
        // No finger contact is active behind this lift, so the scroll that follows is blocked.
        pendingFingerHandoffBlocksScroll = true;
        return;
    }
    // A blocked begin with no finger input before it is dropped whole. After finger input it goes
    // on to handleFingerScroll, which lets the scroll run without effect.
    if (*scrollBlocked && lastInputWasFinger != true) return;
    if (lastInputWasFinger.has_value() && *lastInputWasFinger != isFinger) {
        if (isFinger && endsContact(t)) return;  // the end of a finger contact the pencil took over
        // Delivered first, because resetContactState discards waiting moves: the finger's newest
        // position goes out before its stroke is ended. The clutch key stays as it is, since it
        // may still be held.
        flushFingerMoves(true);
        resetContactState(false, true);
    }
    // Set after the reset above, which empties it.
    lastInputWasFinger = isFinger;
    // A tip-down clears the flag here as well, and outputPencil sets it again once the sample has
    // a point. A tip-down that could not be mapped therefore does not count as down.
    if (kind == TransportKind::bluetooth &&
        (t == EventType::tipDown || t == EventType::tipUp || t == EventType::hoverEnter ||
         t == EventType::hoverExit || t == EventType::cancel ||
         (t == EventType::move && event.flags.contains(EventFlags::flag8))))
        hasMappedBLEPencilDown = false;
    if (event.isFingerScroll()) {
        handleFingerScroll(event, *scrollBlocked);
        return;
    }

    // Mapping.
    std::optional<CGPoint> point;
    if (isFinger) {
        if (fingerScroll.isInProgress) return;
        if (event.isFlag64HoverExit()) {
            handleFingerTap(event);
            return;
        }
        receivedInput = true;
        const bool portrait = event.fingerPortrait;
        // A quarter turn into the other frame: the portrait sample (0.5, 0.25) becomes (0.75,
        // 0.5).
        const double x = portrait ? 1 - static_cast<double>(event.y) : event.x;
        const double y = portrait ? static_cast<double>(event.x) : event.y;
        const CGSize size = sampleFrameSize(snapshot_.ipadSize, portrait);
        point = relativePointerMapper_->mapFinger(event, x, y, size.width, size.height,
                                                  snapshot_.fingerRelativePointerSpeed);
    } else {
        const bool relative = snapshot_.pencilMappingMode == PencilMappingMode::relative;
        const bool hover = t == EventType::move ? event.flags.contains(EventFlags::flag8)
                                                : t == EventType::hoverEnter || t == EventType::hoverExit;
        // The mapper still has the pencil down, yet a hover or a new tip-down shows that it was
        // lifted. The old stroke is closed here, its waiting move first, so the new sample is not
        // tracked as its continuation.
        if (relative && relativePencilMapper_->pencilTouching() == true &&
            ((hover && t != EventType::hoverExit) || isTipDown)) {
            flushPendingMove();
            injector_->endStroke();
            relativePencilMapper_->clearTracking();
        }

        // A hover sample right after a lift that jumps back toward the stroke's start by more than
        // 60 % of the stroke's length is the pencil's lift artefact, not motion.
        if (!hover) {
            lastTouchXY = RawPoint{event.x, event.y};
            lastTouchTs = event.timestampMs;
            if (isTipDown) strokeStartXY = RawPoint{event.x, event.y};
            // Contact samples keep this distance current, so the first hover after the lift is
            // compared with where the stroke ended.
            if (strokeStartXY) prevHoverDStart = distance(event.x, event.y, *strokeStartXY);
        } else if (t != EventType::hoverExit && lastTouchXY && strokeStartXY && lastTouchTs) {
            // With a stroke from (0, 0) to (0.5, 0), the previous distance is 0.5 and the limit
            // 0.3. A hover at (0.1, 0) falls back by 0.4 and is dropped; one at (0.3, 0) falls
            // back by 0.2 and passes. A dropped sample leaves prevHoverDStart alone, so the next
            // one is measured against the same distance.
            const double d = distance(event.x, event.y, *strokeStartXY);
            // Unsigned subtraction stays right when the stamp wraps: a touch at 4294967290 and a
            // hover at 4 are 10 ms apart.
            const std::uint32_t sinceLift = event.timestampMs - *lastTouchTs;
            if (sinceLift < snapBackWindowMs &&
                prevHoverDStart.value_or(d) - d > snapBackRatio * distance(*lastTouchXY, *strokeStartXY))
                return;
            prevHoverDStart = d;
        }

        receivedInput = true;
        const CGPoint uv = transform(snapshot_.iPadOrientation, event.x, event.y);
        if (relative) {
            // Flushed before the mapping and not left to outputPencil, which is not reached when
            // mapPencil gives no point; the waiting move would then stay behind.
            if (t == EventType::tipDown || t == EventType::pencilButton || t == EventType::hoverEnter ||
                t == EventType::pencilDoubleTap)
                flushPendingMove();
            const CGSize size =
                sampleFrameSize(snapshot_.ipadSize, snapshot_.iPadOrientation == IPadOrientation::portrait);
            point = relativePencilMapper_->mapPencil(event, uv.x, uv.y, size.width, size.height,
                                                     snapshot_.pencilRelativePointerSpeed);
        } else {
            point = CoordsMapper{snapshot_.activeArea, snapshot_.displayBounds}.map(uv.x, uv.y);
        }
    }

    if (!point) {
        // No button may stay down: a lift goes out at the last mapped point, or ends the stroke.
        if ((t == EventType::tipUp || t == EventType::cancel) && lastMappedPoint) {
            point = lastMappedPoint;
        } else {
            // With no earlier point to lift at, the stroke is ended directly, after its waiting
            // move. Other samples without a point are dropped.
            if (t == EventType::tipUp || t == EventType::cancel || t == EventType::hoverExit) {
                flushPendingMove();
                injector_->endStroke();
            }
            return;
        }
    } else {
        // Pencil and finger share this point. A change of device clears it through
        // resetContactState, so a lift cannot land where the other device last was.
        lastMappedPoint = point;
    }
    if (isFinger) {
        handleFingerPointer(event, *point);
        return;
    }
    outputPencil(event, *point, kind);
}

// Chooses between injecting at once and coalescing. Wi-Fi moves and the Bluetooth moves that the
// replayer reports as paced go straight out; other moves wait in pendingMove. The event is taken
// by value because its azimuth may be turned.
void InputPipeline::outputPencil(PencilEvent event, CGPoint point, TransportKind kind) {
    if (event.flags.contains(EventFlags::flag2) && snapshot_.iPadOrientation == IPadOrientation::portrait)
        event.azimuth = rotateAzimuth(IPadOrientation::portrait, event.azimuth);
    const bool pacedHover =
        kind == TransportKind::bluetooth && replayer_ && replayer_->isDeliveringPacedHoverMove();
    if (!pacedHover && kind != TransportKind::wifi && event.type == EventType::move) {
        const bool paced = kind == TransportKind::bluetooth && hasMappedBLEPencilDown &&
                           injector_->isTabletStrokeActive() && replayer_ &&
                           replayer_->isDeliveringPacedContactMove();
        if (!paced) {
            schedulePencilMove(event, point);
            return;
        }
    }
    // A waiting move is older than this event and has to reach the injector first, or a stroke
    // could receive a move after its lift.
    flushPendingMove();
    if (kind == TransportKind::bluetooth && event.type == EventType::tipDown) hasMappedBLEPencilDown = true;
    injector_->inject(event, point);
}

// Keeps the rest of a contact that began before the session from acting in it. Until a pencil
// tip-down is accepted, contact moves, lifts and cancels are refused while hovering passes; until
// a finger's hover-enter is accepted, finger moves are refused.
bool InputPipeline::passesFreshStart(const PencilEvent& event) const {
    if (event.isFingerSample()) return !needsFreshFingerContact || event.type != EventType::move;
    if (!needsFreshPencilDown) return true;
    switch (event.type) {
        case EventType::move:
            return event.flags.contains(EventFlags::flag8);
        case EventType::tipUp:
        case EventType::cancel:
            return false;
        default:
            return true;
    }
}

bool InputPipeline::acceptTimestamp(const PencilEvent& event, TransportKind kind, double now) {
    const auto found = lastTimestampByTransport.find(kind);
    if (found != lastTimestampByTransport.end()) {
        // The signed difference orders stamps across the wrap: after 4294967295 a stamp of 4 is 5
        // ahead and passes, while 90 after 100 gives -10 and is refused. Equal stamps pass.
        const auto ahead = static_cast<std::int32_t>(event.timestampMs - found->second.wire);
        if (ahead < 0) return false;  // reordered or stale
        found->second = AcceptedStamp{event.timestampMs, now};
        return true;
    }
    // The transport's first stamp has nothing to be compared with. The local time beside it is
    // what handle measures silence by.
    lastTimestampByTransport.emplace(kind, AcceptedStamp{event.timestampMs, now});
    return true;
}

// --- Sessions and resets -------------------------------------------------------------------------

void InputPipeline::beginSession(std::span<const ActiveDisplay> displays,
                                 std::span<const platform::CGRect> bounds, platform::CGDirectDisplayID,
                                 bool queuedScrollBegin) {
    checkQueue();
    needsFreshPencilDown = true;
    needsFreshFingerContact = true;
    // Has to precede resetInput, which clears the pending hand-over. A scroll begin still queued
    // on Bluetooth is to be let through, so the block is lifted; otherwise a pending hand-over
    // means that a begin from the old session may yet arrive.
    if (snapshot_.activeTransportKind == TransportKind::bluetooth && queuedScrollBegin) {
        blocksRetiredFingerScroll = false;
    } else if (pendingFingerHandoffBlocksScroll) {
        blocksRetiredFingerScroll = true;
    }
    // No endStroke here, because the call below ends the stroke with its point clamped to the
    // given displays. The clutch key is released when there is no display left.
    resetInput(displays.empty(), false);
    // The closure holds a view of the caller's bounds and not a copy, so it must not be used after
    // that list is gone.
    injector_->endStrokeMapped([bounds](CGPoint p) { return clampToDisplays(bounds, p); });
}

// The reset for sessions, routes and stops. A change between pencil and finger calls
// resetContactState directly and so leaves a swallowed contact remembered.
void InputPipeline::resetInput(bool releaseKey, bool endStroke) {
    checkQueue();
    resetContactState(releaseKey, endStroke);
    // After endStroke, whose invalidation would swallow the rest of a held down's contact.
    if (cgInjector_) cgInjector_->forgetSwallowedContact();
}

// Discards waiting moves, so a caller that wants the last position delivered has to flush before
// calling. Stamps, the fresh-start flags and the retired-scroll block are left to the callers.
void InputPipeline::resetContactState(bool releaseKey, bool endStroke) {
    cancelPendingMove();
    resetFingerState(releaseKey);
    fingerScroll = FingerScrollState{};
    relativePointerMapper_->clearTracking();
    resetRelativePencil();
    lastInputWasFinger.reset();
    lastMappedPoint.reset();
    if (endStroke) injector_->endStroke();
}

void InputPipeline::resetFingerState(bool releaseKey) {
    fingerDrawClutch.clearContact();
    // The key can be held across several contacts, so it is forgotten on request and not with the
    // contact.
    if (releaseKey) fingerDrawClutch.keyPressed = false;
    lastFingerEvent.reset();
    lastFingerMappedPoint.reset();
    fingerTapAllowedForContact = false;
    pendingFingerHandoffBlocksScroll.reset();
}

// Also turns off the lift artefact test in handle, which needs a touch and a stroke start, until
// the next contact supplies them.
void InputPipeline::resetRelativePencil() {
    relativePencilMapper_->clearTracking();
    hasMappedBLEPencilDown = false;
    lastTouchXY.reset();
    lastTouchTs.reset();
    strokeStartXY.reset();
    prevHoverDStart.reset();
}

// --- Coalescing and pacing -----------------------------------------------------------------------

void InputPipeline::arm(OneShot InputPipeline::*slot, double delay, void (InputPipeline::*fired)()) {
    // The slot travels as a member pointer, so the handler reaches it through the locked pipeline
    // and not through an address that could outlive it.
    OneShot& oneShot = this->*slot;
    if (!oneShot.timer) {
        // Made at first use and then rescheduled, so later arming creates no new timer.
        oneShot.timer =
            platform::DispatchSourceTimer::make(queue_, platform::DispatchTimerFlags{.strict = true});
        oneShot.timer->setEventHandler([weak = weak_from_this(), slot, fired] {
            const auto self = weak.lock();
            // The flag is lowered before the function runs, which lets fingerTick arm the same
            // slot again from inside its own handler.
            if (!self || !std::exchange(((*self).*slot).armed, false)) return;  // disarmed since
            ((*self).*fired)();
        });
        oneShot.timer->activate();
    }
    oneShot.armed = true;
    oneShot.timer->schedule(delay, std::nullopt, timerLeeway);
}

// The newest move replaces the waiting one, but a running timer is left alone. Restarting it for
// every sample would let steady input postpone the post indefinitely.
void InputPipeline::schedulePencilMove(const PencilEvent& event, CGPoint point) {
    pendingMove = PendingMove{event, point};
    if (moveTimer_.armed) return;
    // A move inside the window that the last post opened waits only for that window's end: timed
    // from its own arrival instead, 240 Hz input would post every third sample, 80 a second.
    double delay = coalescingDelay;
    if (movePostedAt_) {
        // If the window were 8 ms and the last post 3 ms ago, the wait would be 5 ms plus the
        // margin. Once the window has passed, a move waits a full window of its own.
        const double sincePost = platform::systemUptime() - *movePostedAt_;
        // The margin keeps two posts at least a window apart once deadlines are whole nanoseconds. A
        // move at the very instant of the post opens its window there, as after a quiet spell.
        if (sincePost > 0 && sincePost < coalescingDelay)
            delay = coalescingDelay - sincePost + roundingMargin;
    }
    arm(&InputPipeline::moveTimer_, delay, &InputPipeline::flushPendingMove);
}

// Serves both as the move timer's handler and as the step before events that must not overtake a
// move. Without a valid grant the move is discarded and not kept for later.
void InputPipeline::flushPendingMove() {
    flushFingerMoves(true);
    cancel(moveTimer_);
    if (!pendingMove) return;
    if (!grantValid()) {
        flushFingerMoves(false);
        pendingMove.reset();
        return;
    }
    // Emptied before the injection, so the move cannot be sent a second time.
    const PendingMove move = *std::exchange(pendingMove, std::nullopt);
    movePostedAt_ = platform::systemUptime();
    injector_->inject(move.event, move.point);
}

void InputPipeline::cancelPendingMove() {
    cancel(moveTimer_);
    flushFingerMoves(false);
    pendingMove.reset();
}

// Of the waiting finger moves just the newest is delivered, as it makes the older positions
// obsolete. It is copied out before the reset empties the list.
void InputPipeline::flushFingerMoves(bool deliver) {
    cancel(fingerTimer_);
    std::optional<FingerMoveSchedule::Move> newest;
    if (!fingerMoves.pending.empty()) newest = fingerMoves.pending.back();
    fingerMoves.reset();
    if (deliver && newest && grantValid()) injector_->inject(newest->event, newest->point);
}

// Over USB finger moves share the pencil's coalescing slot; on other transports fingerMoves gives
// them deadlines and fingerTick sends them.
void InputPipeline::deliverFingerMove(const PencilEvent& event, CGPoint point) {
    checkQueue();
    if (snapshot_.activeTransportKind == TransportKind::usb) {
        schedulePencilMove(event, point);
        return;
    }
    fingerMoves.schedule(event, point, platform::systemUptime());
    fingerTick();
}

// Runs for a newly scheduled move as well as from the timer, so a move that is already due goes
// out without waiting for a tick.
void InputPipeline::fingerTick() {
    if (!grantValid()) {
        flushFingerMoves(false);
        return;
    }
    if (const auto due = fingerMoves.pop(platform::systemUptime())) {
        // The timer was set for the move just taken, so it is cancelled and then armed below for
        // the next one in line.
        cancel(fingerTimer_);
        if (grantValid()) injector_->inject(due->event, due->point);
    }
    if (fingerTimer_.armed || fingerMoves.pending.empty()) return;
    // One nanosecond more than the wait: deadlines fire on whole nanoseconds, and a tick that came a
    // rounding step early would find nothing due and re-arm at once.
    const double delay =
        std::max(fingerMoves.pending.front().deadline - platform::systemUptime(), 0.0) + roundingMargin;
    arm(&InputPipeline::fingerTimer_, delay, &InputPipeline::fingerTick);
}

// --- The coordinator's operations ----------------------------------------------------------------

void InputPipeline::publishProximity(bool published) {
    checkQueue();
    // exchange returns the old state, so a repeated call does not enter or leave proximity twice.
    if (std::exchange(publishedProximity, published) == published) return;
    if (published) {
        injector_->enterProximity();
    } else {
        injector_->exitProximity();
    }
}

void InputPipeline::stopInput() {
    checkQueue();
    blocksRetiredFingerScroll = false;
    resetInput(true, false);
    publishedProximity = false;
    // Sent whatever publishedProximity was. The flag is lowered as well, so a later admitted
    // sample enters proximity anew.
    injector_->exitProximity();
    // Any stamp is accepted next, so a sender that restarts its clock is not taken for stale.
    lastTimestampByTransport.clear();
}

void InputPipeline::resetForRoute(bool transportRemains) {
    checkQueue();
    grantUntil = 0;
    blocksRetiredFingerScroll = false;
    if (!transportRemains) {
        // Dropped before the key is released: ending a clutch stroke flushes waiting moves, which
        // would send them out after all.
        flushFingerMoves(false);
        pendingMove.reset();
        // Has to precede resetInput, which forgets the last finger sample and point that the
        // stroke's end is placed at.
        setClutchKeyPressed(false);
    }
    resetInput(!transportRemains, true);
}

// --- Finger gestures -----------------------------------------------------------------------------

void InputPipeline::setClutchKeyPressed(bool pressed) {
    checkQueue();
    if (pressed) {
        // Runs even when the key was already down, ahead of the test for a change.
        fingerScroll.lastCentroid.reset();  // a running scroll stops producing deltas
        fingerScroll.remainder = 0;
    }
    if (fingerDrawClutch.keyPressed == pressed) return;
    fingerDrawClutch.keyPressed = pressed;
    FingerDrawClutchStateMachine::Actions actions;
    if (pressed && fingerDrawClutch.fingerContactActive && !fingerDrawClutch.strokeActive) {
        fingerDrawClutch.strokeActive = true;
        // The release branch leaves this set, so a contact that drew does not end in a click or
        // start a scroll after the key is let go.
        fingerDrawClutch.contactOwnedStroke = true;
        actions.push(FingerDrawClutchAction::beginStroke);
    } else if (!pressed && fingerDrawClutch.strokeActive) {
        fingerDrawClutch.strokeActive = false;
        actions.push(FingerDrawClutchAction::endStroke);
    } else {
        return;
    }
    // Acts at once, at the last finger sample: the finger may rest without sending anything.
    if (lastFingerEvent && lastFingerMappedPoint) {
        performFingerActions(actions, *lastFingerEvent, *lastFingerMappedPoint);
    } else if (!pressed) {
        // Without a finger sample there is no place for a tip-up, so the injector ends the stroke
        // itself.
        injector_->endStroke();
    }
}

// Asks for the key's state directly, in addition to keyPressed, which depends on
// setClutchKeyPressed being told. The probe is not called while a shortcut is being recorded or
// the clutch is off.
bool InputPipeline::clutchKeyPhysicallyHeld() const {
    return !snapshot_.recordingPencilShortcut && snapshot_.drawClutchEnabled &&
           physicalClutchKeyPressed_(snapshot_.drawClutchKey);
}

void InputPipeline::handleFingerScroll(const PencilEvent& event, bool scrollBlocked) {
    switch (event.type) {
        case EventType::fingerScroll:
        case EventType::fingerScrollEnd: {
            const double height = snapshot_.ipadSize.value_or(InputPipelineSnapshot::unknownIPadSize).height;
            const std::int32_t delta = fingerScroll.update(snapshot_.naturalScrolling, event.y, height);
            if (delta != 0) injector_->scroll(delta);
            // Reset after the delta is computed, so the movement carried by the end sample still
            // counts.
            if (event.type == EventType::fingerScrollEnd) fingerScroll = FingerScrollState{};
            return;
        }
        case EventType::fingerScrollBegin:
            break;
        default:
            return;
    }
    if (fingerScroll.isInProgress) return;
    // Decided before clearContact below, as it depends on whether the contact drew.
    const bool start = !scrollBlocked && !fingerDrawClutch.contactOwnedStroke &&
                       !fingerDrawClutch.keyPressed && !clutchKeyPhysicallyHeld();
    // The finger pointer hands over to the scroll: its newest paced move goes out, the coalesced one
    // is dropped, and a clutch stroke ends where it last dragged.
    if (fingerDrawClutch.fingerContactActive) {
        flushFingerMoves(true);
        cancel(moveTimer_);
        pendingMove.reset();
        if (fingerDrawClutch.strokeActive) injector_->endStroke();
    }
    relativePointerMapper_->clearTracking();
    fingerDrawClutch.clearContact();
    lastFingerEvent.reset();
    lastFingerMappedPoint.reset();
    fingerTapAllowedForContact = false;
    pendingFingerHandoffBlocksScroll.reset();
    fingerScroll = FingerScrollState{};
    // Set even for a refused start, so the scroll's later samples are consumed here and handle
    // treats the finger as busy until the end.
    fingerScroll.isInProgress = true;
    // Without a valid start the scroll runs to its end without scrolling.
    if (start && event.y >= 0 && event.y <= 1) fingerScroll.lastCentroid = event.y;
}

void InputPipeline::handleFingerTap(const PencilEvent& event) {
    const FingerDrawClutchStateMachine& clutch = fingerDrawClutch;
    // Settled before endFingerContact, which clears the permission and the contact this reads. The
    // click itself follows afterwards, once the pointer's exit has gone out.
    const bool click = fingerTapAllowedForContact && snapshot_.fingerTapEnabled &&
                       clutch.fingerContactActive && !clutch.contactOwnedStroke && !clutch.keyPressed &&
                       !clutchKeyPhysicallyHeld();
    relativePointerMapper_->clearTracking();
    endFingerContact(event);
    if (click) injector_->click();
}

// With a known point the end takes the normal path, so the clutch can still close its stroke or
// hover. Without one there is nowhere to place an event, and the state is cleared silently.
void InputPipeline::endFingerContact(const PencilEvent& event) {
    if (lastFingerMappedPoint) {
        handleFingerPointer(event, *lastFingerMappedPoint);
        return;
    }
    fingerDrawClutch.clearContact();
    lastFingerEvent.reset();
    lastFingerMappedPoint.reset();
    fingerTapAllowedForContact = false;
    pendingFingerHandoffBlocksScroll.reset();
}

void InputPipeline::handleFingerPointer(const PencilEvent& event, CGPoint point) {
    bool clearAfter = false;
    if (event.type != EventType::move) {
        // A cancel discards the waiting moves; any other event lets the newest go out ahead of it.
        flushFingerMoves(event.type != EventType::cancel);
        if (event.type == EventType::hoverExit || event.type == EventType::cancel) {
            clearAfter = true;
            // Read before step sees the exit. A contact whose hover-enter was not seen counts as
            // one that drew, so its scroll is blocked.
            if (event.isFlag128HoverExit() && snapshot_.fingerScrollEnabled && injector_->canPost()) {
                // The finger lifts to become a two-finger scroll; a contact that drew keeps it from
                // scrolling.
                pendingFingerHandoffBlocksScroll =
                    fingerDrawClutch.contactStartedWithEnter ? fingerDrawClutch.contactOwnedStroke : true;
            }
            fingerTapAllowedForContact = false;
        } else if (event.type == EventType::hoverEnter) {
            // A tap has to begin with a hover-enter while tapping is enabled; enabling it in the
            // middle of a contact does not make that contact a tap.
            fingerTapAllowedForContact = snapshot_.fingerTapEnabled && injector_->canPost();
        }
    }
    // Stored before the actions run, and kept while the finger rests, so setClutchKeyPressed can
    // begin or end a stroke at this place.
    lastFingerEvent = event;
    lastFingerMappedPoint = point;
    performFingerActions(fingerDrawClutch.step(event), event, point);
    // Cleared after the actions, so a key pressed once the finger has left cannot act at the old
    // position.
    if (clearAfter) {
        lastFingerEvent.reset();
        lastFingerMappedPoint.reset();
    }
}

void InputPipeline::performFingerActions(const FingerDrawClutchStateMachine::Actions& actions,
                                         const PencilEvent& event, CGPoint point) {
    for (const FingerDrawClutchAction action : actions) {
        // As it stands this is a drag move; a hover move differs from it by flag8 alone.
        EventType type = EventType::move;
        EventFlags flags;
        switch (action) {
            case FingerDrawClutchAction::hoverEnter:
                type = EventType::hoverEnter;
                break;
            case FingerDrawClutchAction::hoverMove:
                flags = EventFlags::flag8;
                break;
            case FingerDrawClutchAction::beginStroke:
                type = EventType::tipDown;
                break;
            case FingerDrawClutchAction::dragMove:
                break;
            case FingerDrawClutchAction::endStroke:
                type = EventType::tipUp;
                break;
            case FingerDrawClutchAction::hoverExit:
                type = EventType::hoverExit;
                break;
        }
        // Keeps the source sample's raw position and stamp, while the mapped point travels beside
        // it.
        const PencilEvent synthesized(type, flags, event.x, event.y, 0, 0, 0, event.timestampMs);
        if (type == EventType::move) {
            deliverFingerMove(synthesized, point);
        } else {
            // Moves from earlier samples go out first, so a stroke neither begins nor ends ahead
            // of them.
            flushPendingMove();
            injector_->inject(synthesized, point);
        }
    }
}

}  // namespace quillcast
