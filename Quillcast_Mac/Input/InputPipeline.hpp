// The real-time heart of the Mac side: every decoded pencil and finger sample, from any transport,
// ends here. The pipeline admits a sample (right transport, live session, valid grant, fresh and
// ordered stamp), keeps the hover and contact bookkeeping, arbitrates between pencil and finger, maps
// the point (absolutely through the active area, or relatively), coalesces moves to one post per
// 1/120 s over USB and Bluetooth, paces wireless finger moves, and drives the event injector.
//
// Owned by std::shared_ptr (make). Everything runs on `queue()`, the input-realtime queue (the main
// queue when the coordinator runs without real-time input): the operations check it, the coordinator
// changes the public state only from blocks on it, and the closures and timer handlers the pipeline
// hands out hold it weakly, so they do nothing once it is gone. No locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Input/ActiveDisplay.hpp"
#include "Quillcast_Mac/Input/BluetoothEventReplaying.hpp"
#include "Quillcast_Mac/Input/BluetoothInputPipeline.hpp"
#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/EventInjector.hpp"
#include "Quillcast_Mac/Input/FingerDrawClutchStateMachine.hpp"
#include "Quillcast_Mac/Input/FingerMoveSchedule.hpp"
#include "Quillcast_Mac/Input/FingerScrollState.hpp"
#include "Quillcast_Mac/Input/InputPipelineSnapshot.hpp"
#include "Quillcast_Mac/Input/RelativePointerMapper.hpp"
#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "Quillcast_Mac/Model/WirelessInputMetrics.hpp"
#include "platform/CoreGraphics/CGDisplays.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class CGEventInjector;

class InputPipeline final : public BluetoothInputPipeline,
                            public std::enable_shared_from_this<InputPipeline> {
  public:
    using Clock = std::function<double()>;  // seconds
    using ClutchKeyProbe = std::function<bool(DrawClutchKey key)>;

    static constexpr double coalescingDelay = 1.0 / 120;  // 0.008333333333333333
    static constexpr double timerLeeway = 0.0005;
    static constexpr double roundingMargin = 1e-9;           // added to the timers' computed waits
    static constexpr double timestampHorizon = 2147483.648;  // 2^31 ms in seconds
    static constexpr std::uint32_t snapBackWindowMs = 300;
    static constexpr double snapBackRatio = 0.6;

    struct PendingMove {
        PencilEvent event;
        platform::CGPoint point;
    };
    // The last accepted stamp of a transport and the input clock when it was accepted.
    struct AcceptedStamp {
        std::uint32_t wire = 0;
        double local = 0;
    };
    struct RawPoint {
        float x = 0;
        float y = 0;
    };

    // The coordinator's parts. `replayer` may be absent (no Bluetooth); `grantClock` is required;
    // `physicalClutchKeyPressed` absent answers false.
    static std::shared_ptr<InputPipeline> make(std::shared_ptr<platform::DispatchQueue> queue,
                                               std::shared_ptr<EventInjector> injector,
                                               std::shared_ptr<RelativePointerMapper> relativePointerMapper,
                                               std::shared_ptr<RelativePointerMapper> relativePencilMapper,
                                               ClutchKeyProbe physicalClutchKeyPressed,
                                               std::shared_ptr<BluetoothEventReplaying> replayer,
                                               InputPipelineSnapshot first, Clock grantClock);
    InputPipeline(const InputPipeline&) = delete;
    InputPipeline& operator=(const InputPipeline&) = delete;
    ~InputPipeline() override;

    // BluetoothInputPipeline.
    std::shared_ptr<platform::DispatchQueue> queue() const override { return queue_; }
    void handle(TransportKind kind, const PencilEvent& event) override { handle(event, kind); }
    std::optional<TransportKind> activeTransportKind() const override {
        return snapshot_.activeTransportKind;
    }
    bool sessionActive() const override { return snapshot_.sessionActive; }
    WirelessInputMetrics& wirelessMetrics() override { return metrics; }

    // The three closures the coordinator installs, each holding the pipeline weakly:
    // the injector's input admission (false once the pipeline is gone) ...
    std::function<bool()> makeInputAdmission();
    // ... its posted-sample hook, which records into metrics.posted at the current system uptime ...
    std::function<void(const PencilEvent&)> makePostedSampleRecorder();
    // ... and the replayer's contact-pacing check (false once the pipeline is gone).
    std::function<bool()> makeContactPacingCheck();
    // The grant is valid, the session active and a transport active.
    bool isInputAdmitted() const;

    // Stores the snapshot and pushes its values to the injector and both mappers.
    void apply(const InputPipelineSnapshot& snapshot);
    const InputPipelineSnapshot& snapshot() const { return snapshot_; }

    // One sample from `kind`. Samples that fail admission, the fresh-start rule, the stamp order, the
    // lift snap-back filter or mapping are dropped without a word; an unmappable lift falls back to the
    // last mapped point, and an unmappable hover exit (or a lift without one) still ends the stroke.
    void handle(const PencilEvent& event, TransportKind kind);

    // A new input session: contact from before is ignored until a fresh tip-down (pencil) or hover-enter
    // (finger), and a stroke still held is released at the point nearest on `bounds`, or kept owed
    // when there is none.
    void beginSession(std::span<const ActiveDisplay> displays, std::span<const platform::CGRect> bounds,
                      platform::CGDirectDisplayID primaryID, bool queuedScrollBegin);
    // Forgets the contact, finger, scroll, relative-pointer and last-point state; the pending move is
    // dropped unposted. With releaseKey the clutch key counts as up; with endStroke the injector
    // releases any held stroke. A contact the injector was swallowing (a held down that gave up) is
    // forgotten too, so the next session starts clean.
    void resetInput(bool releaseKey, bool endStroke);
    void resetRelativePencil();
    // Drops the pending move and the paced finger moves; nothing is posted.
    void cancelPendingMove();
    // Posts the newest paced finger move and the pending move now, in that order (nothing once the
    // grant has expired).
    void flushPendingMove();
    // Empties the paced finger moves, posting only the newest when `deliver` and the grant is valid.
    void flushFingerMoves(bool deliver);
    // The clutch key went down or up.
    void setClutchKeyPressed(bool pressed);
    // Delivery of one finger move at a display point: coalesced like the pencil over USB, paced on
    // the other transports.
    void deliverFingerMove(const PencilEvent& event, platform::CGPoint point);

    // The coordinator's operations on the pipeline state.
    void publishProximity(bool published);
    void stopInput();
    void resetForRoute(bool transportRemains);

    // State, on `queue()`. The coordinator sets grantUntil, reads receivedInput and metrics.
    bool publishedProximity = false;
    bool receivedInput = false;
    std::uint64_t handleCount = 0;  // events handed to the pipeline, for diagnostics
    double grantUntil = 0;          // on the grant clock; 0 = no grant
    WirelessInputMetrics metrics;
    FingerDrawClutchStateMachine fingerDrawClutch;
    FingerScrollState fingerScroll;
    bool fingerTapAllowedForContact = false;
    std::optional<bool> pendingFingerHandoffBlocksScroll;
    std::optional<bool> lastInputWasFinger;  // absent after a reset
    std::optional<PencilEvent> lastFingerEvent;
    std::optional<platform::CGPoint> lastFingerMappedPoint;
    bool needsFreshPencilDown = false;
    bool needsFreshFingerContact = false;
    bool blocksRetiredFingerScroll = false;
    std::optional<PendingMove> pendingMove;
    bool hasMappedBLEPencilDown = false;
    std::optional<platform::CGPoint> lastMappedPoint;
    std::optional<RawPoint> lastTouchXY;
    std::optional<std::uint32_t> lastTouchTs;
    std::optional<RawPoint> strokeStartXY;
    std::optional<double> prevHoverDStart;
    std::map<TransportKind, AcceptedStamp> lastTimestampByTransport;
    Clock inputClock;  // default: system uptime
    FingerMoveSchedule fingerMoves;

    bool hasMoveTimer() const { return moveTimer_.armed; }
    bool hasFingerTimer() const { return fingerTimer_.armed; }
    const std::shared_ptr<EventInjector>& injector() const { return injector_; }

    // For a sample that passed admission: whether the fresh-start rule lets it through.
    bool passesFreshStart(const PencilEvent& event) const;
    // False for a stamp older (by the signed 32-bit difference) than the last one accepted on `kind`;
    // otherwise remembers it with `now`.
    bool acceptTimestamp(const PencilEvent& event, TransportKind kind, double now);
    // Makes (event, point) the pending move, arming the coalescing timer when none runs.
    void schedulePencilMove(const PencilEvent& event, platform::CGPoint point);

  private:
    struct Private {};

  public:
    InputPipeline(Private, std::shared_ptr<platform::DispatchQueue> queue,
                  std::shared_ptr<EventInjector> injector,
                  std::shared_ptr<RelativePointerMapper> relativePointerMapper,
                  std::shared_ptr<RelativePointerMapper> relativePencilMapper,
                  ClutchKeyProbe physicalClutchKeyPressed, std::shared_ptr<BluetoothEventReplaying> replayer,
                  InputPipelineSnapshot first, Clock grantClock);

  private:
    bool grantValid() const { return grantClock_() < grantUntil; }
    void checkQueue() const;
    // A strict one-shot timer on the queue that lasts: made once, armed again for each wait, so a
    // coalescing window costs no new timer. Disarming leaves a pending firing that does nothing.
    struct OneShot {
        std::shared_ptr<platform::DispatchSourceTimer> timer;
        bool armed = false;
    };
    // Arms `slot` to run `fired` (disarmed first) after `delay` seconds, replacing any pending firing.
    void arm(OneShot InputPipeline::*slot, double delay, void (InputPipeline::*fired)());
    static void cancel(OneShot& timer) { timer.armed = false; }
    void fingerTick();
    void resetFingerState(bool releaseKey);
    // resetInput without forgetting a swallowed contact: a flip between pencil and finger is no new
    // session, and the pencil contact swallowed before the finger stays swallowed until it lifts.
    void resetContactState(bool releaseKey, bool endStroke);
    // Where a move of the pencil or a finger goes once mapped (steps of handle after mapping).
    void outputPencil(PencilEvent event, platform::CGPoint point, TransportKind kind);

    // The finger gestures. A two-finger scroll sample (a begin that `scrollBlocked` keeps from
    // scrolling still ends the finger contact); a tap's flag-64 hover exit, which ends the contact and
    // may click; and a finger pointer sample mapped to `point`, stepped through the clutch state.
    void handleFingerScroll(const PencilEvent& event, bool scrollBlocked);
    void handleFingerTap(const PencilEvent& event);
    void handleFingerPointer(const PencilEvent& event, platform::CGPoint point);
    // Posts `actions` in order at `point` as synthesized finger events stamped like `event`.
    void performFingerActions(const FingerDrawClutchStateMachine::Actions& actions, const PencilEvent& event,
                              platform::CGPoint point);
    // Ends the finger contact at its last point, or just forgets it when there is none.
    void endFingerContact(const PencilEvent& event);
    // The physical clutch key is down while the clutch is on and no shortcut is being recorded (the
    // recorder needs the modifiers): a tap must not click and a scroll must not start then.
    bool clutchKeyPhysicallyHeld() const;

    const std::shared_ptr<platform::DispatchQueue> queue_;
    const std::shared_ptr<EventInjector> injector_;
    CGEventInjector* const cgInjector_;  // the same injector when it is the CoreGraphics one
    const std::shared_ptr<RelativePointerMapper> relativePointerMapper_;
    const std::shared_ptr<RelativePointerMapper> relativePencilMapper_;
    const ClutchKeyProbe physicalClutchKeyPressed_;
    const std::shared_ptr<BluetoothEventReplaying> replayer_;
    InputPipelineSnapshot snapshot_;
    const Clock grantClock_;
    OneShot moveTimer_;
    // When the last coalesced move was posted (system uptime): its window runs on from there.
    std::optional<double> movePostedAt_;
    OneShot fingerTimer_;
};

}  // namespace quillcast
