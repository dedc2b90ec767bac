// The event injector: turns each mapped sample into CoreGraphics events posted at the HID event tap, so
// the Mac sees a pen tablet for pencil samples (proximity, hover, pressure and tilt) and a plain mouse
// for finger samples; posts the finger click and scroll, keeps the click event numbers, carries out
// the pencil's squeeze and double tap (CGEventInjectorGestures.cpp), and holds back a pencil-down over
// a background window while pencil activation brings that window's application forward.
//
// With an input queue (real-time input) every operation runs on that queue; activation and gesture
// resolution hop to the main queue and back, asking the input queue synchronously, and the input
// queue only ever queues onto the main queue. Without one, everything runs on the main thread. No
// locks: the fields are confined to the queue that runs inject. Deferred work holds the injector
// weakly and carries a generation or hold id, so it does nothing once the state has moved on.
// Create it with make(): it must be owned by a shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Input/EventInjector.hpp"
#include "Quillcast_Mac/Input/PencilActivationCompatibility.hpp"
#include "platform/CoreGraphics/CGEventPosting.hpp"
#include "platform/CoreGraphics/CGWindowServer.hpp"

namespace quillcast {

namespace platform {
class DispatchQueue;
class ProcessTable;
}  // namespace platform

class CGEventInjector final : public EventInjector, public std::enable_shared_from_this<CGEventInjector> {
  public:
    using Activation = PencilActivationCompatibility;
    using ApplicationIdentity = PencilActivationRecords::ApplicationIdentity;
    // Builds the activation object with the injector's admission and state closures.
    using MakeActivation = std::function<std::shared_ptr<Activation>(Activation::Admission admission,
                                                                     Activation::StateChanged changed)>;
    using PointerSampleObserver = std::function<void(const PencilEvent& event)>;
    using InputAdmitted = std::function<bool()>;

    // The device id the application gives its one injector (hexadecimal BEEF).
    static constexpr std::uint32_t applicationDeviceID = 48879;
    static constexpr std::int64_t vendorID = 1386;
    static constexpr std::int64_t pointerTypePen = 1;
    static constexpr double holdSeconds = 0.2;           // a held down is dropped after this
    static constexpr std::size_t maximumHeldMoves = 64;  // moves buffered behind a held down
    static constexpr double proximityGapSeconds = 0.2;   // a longer gap between samples re-enters
    static constexpr double logIntervalSeconds = 5;      // each failure log, at most once per this
    static constexpr platform::CGEventFlags modifierMask = platform::kCGEventFlagMaskDeviceIndependent;

    // What the injector runs on. Members left empty get the live default; makeActivation has none.
    struct Environment {
        std::shared_ptr<platform::CGWindowServer> windowServer;   // default: the process's window server
        std::shared_ptr<platform::CGEventPosting> eventPoster;    // default: SystemCGEventPoster on it
        std::shared_ptr<const platform::ProcessTable> processes;  // default: LiveProcessTable
        std::shared_ptr<platform::DispatchQueue> mainQueue;       // default: DispatchQueue::main()
        // REQUIRED. The application passes PencilActivationCompatibility::makeLive.
        MakeActivation makeActivation;
        // Seconds of system uptime: deadlines, the proximity gap, the cursor-sync log.
        std::function<double()> now;
        // Seconds of process uptime: the creation-failure log.
        std::function<double()> processUptime;
        // The running macOS major version (default: the emulated version); from 27 on clicks are numbered.
        std::optional<int> majorVersion;
        // The first value of the click numbering (from 27 on): default the HID-system counters of the
        // three mouse-down types, summed.
        std::function<std::uint64_t()> mouseEventNumberSeed;
        // Where clicks and scrolls go: default the location of a fresh event, nothing if none is made.
        std::function<std::optional<platform::CGPoint>()> cursorPosition;
    };

    static std::shared_ptr<CGEventInjector> make(std::uint32_t deviceID, Environment environment);
    ~CGEventInjector() override;
    CGEventInjector(const CGEventInjector&) = delete;
    CGEventInjector& operator=(const CGEventInjector&) = delete;

    // EventInjector.
    float gamma() const override { return gamma_; }
    void setGamma(float gamma) override;
    bool pencilActivationCompatibilityEnabled() const override { return activationEnabled_; }
    void setPencilActivationCompatibilityEnabled(bool enabled) override;
    bool isTabletStrokeActive() const override;
    PencilButtonAction squeezeAction() const override { return squeezeAction_; }
    void setSqueezeAction(PencilButtonAction action) override;
    PencilButtonAction doubleTapAction() const override { return doubleTapAction_; }
    void setDoubleTapAction(PencilButtonAction action) override;
    void setPencilResolver(PencilResolver resolver) override;
    void inject(const PencilEvent& event, platform::CGPoint point) override;
    void enterProximity() override;
    void exitProximity() override;
    void endStroke() override;
    void endStrokeMapped(const Remap& remap) override;
    bool canPost() const override { return eventSource_.has_value(); }
    void click() override;
    void scroll(std::int32_t delta) override;

    // The application shell's hooks. Each takes effect on the input queue: set before input flows, or
    // from another thread by a synchronous hop onto the input queue (never racing inject).
    void setInputQueue(std::shared_ptr<platform::DispatchQueue> queue);
    void setInputAdmitted(InputAdmitted admitted);
    void setOnPointerSample(PointerSampleObserver observer);
    // The frontmost application; the pipeline keeps it current, on the input queue.
    void setForeground(std::optional<ApplicationIdentity> foreground) { foreground_ = foreground; }
    // The pipeline's input reset (a session ends or begins): a held down is dropped without swallowing
    // its contact, and a contact swallowed before is forgotten on both paths, so the next session's
    // tip-down is posted. On the input queue (or the main thread without one).
    void forgetSwallowedContact();

    const std::shared_ptr<Activation>& activation() const { return activation_; }
    const std::optional<platform::CGEventSource>& eventSource() const { return eventSource_; }
    bool hasInputQueue() const { return inputQueue_ != nullptr; }
    bool inProximity() const { return inProximity_; }
    bool hasPendingDown() const { return pendingDown_.has_value(); }
    bool hasPendingRelease() const { return pendingRelease_.has_value(); }
    std::uint64_t generation() const { return generation_; }

  private:
    struct PendingDown {
        std::uint64_t id = 0;
        double deadline = 0;
        std::vector<std::pair<PencilEvent, platform::CGPoint>> moves;
    };
    struct PendingRelease {
        platform::CGPoint point;
        std::optional<PointerInjectionKind> kind;
        std::optional<std::int64_t> number;
    };
    using Gate = std::function<bool()>;

    CGEventInjector(std::uint32_t deviceID, Environment environment);
    const platform::CGEventSource* source() const { return eventSource_ ? &*eventSource_ : nullptr; }
    // Runs `block` where the input-queue state lives: inline on that queue (or without one), else by a
    // synchronous hop onto it.
    void onInputQueue(const std::function<void()>& block);

    template <class T, class Changed>
    void store(T& field, T value, Changed changed);
    void invalidatePendingDown(bool resume);
    // Queues onto the main queue: the activation drops its hold and its swallowed contact.
    void resetActivationOnMain();
    bool holdDown(const PencilEvent& event, platform::CGPoint point);
    bool holdStillWanted(std::uint64_t id, double deadline) const;
    void requestActivation(const std::shared_ptr<platform::DispatchQueue>& queue, std::uint64_t id,
                           double deadline, const PencilEvent& event, platform::CGPoint point);
    bool deliverHeldDown(std::uint64_t id, double deadline, const PencilEvent& event, platform::CGPoint point,
                         const Activation::DeliverCheckpoint& checkpoint);
    bool deliverOnMain(const PencilEvent& event, platform::CGPoint point,
                       const Activation::DeliverCheckpoint& checkpoint);
    bool isOverForegroundWindow(platform::CGPoint point) const;

    void postMove(const PencilEvent& event, platform::CGPoint point);
    bool postHover(const PencilEvent& event, platform::CGPoint point);
    void refreshProximity(const PencilEvent& event, platform::CGPoint point);
    void enterProximity(bool force, platform::CGPoint point, bool useCursor);
    void exitProximityNow();
    bool postDown(const PencilEvent& event, PointerInjectionKind kind, const Gate& gate,
                  platform::CGPoint point);
    void postUp(const PencilEvent& event, PointerInjectionKind kind, platform::CGPoint point);
    void releaseButton(const PencilEvent& event, platform::CGPoint point);
    void beginStroke(PointerInjectionKind kind, platform::CGPoint point);
    void clearStroke();
    void endActiveStroke(const Remap* remap);
    void syncCursor(platform::CGPoint point);
    void logCreationFailure(std::string_view name);
    void notifySample(const PencilEvent& event);

    float pressure(const PencilEvent& event) const;
    void setTabletPoint(platform::CGEvent& event, double pressure, std::int64_t buttons,
                        const PencilEvent* tilt) const;
    void setProximityFields(platform::CGEvent& event, bool entering) const;
    std::optional<std::int64_t> nextMouseEventNumber();

    // The gesture executor (CGEventInjectorGestures.cpp).
    void runGestureAction(PencilGesture gesture, PencilButtonAction action, platform::CGPoint point);
    bool gestureStillCurrent(std::uint64_t generation,
                             const std::optional<ApplicationIdentity>& foreground) const;
    void runCommand(const PencilCommand& command, platform::CGPoint point);
    void runBuiltinAction(PencilButtonAction action, platform::CGPoint point);
    void postKeystroke(std::uint16_t keyCode, platform::CGEventFlags flags);
    void postRightClick(platform::CGPoint point);
    void postMiddleClick(platform::CGPoint point);
    void postButtonClick(platform::CGEventType downType, platform::CGEventType upType,
                         platform::CGMouseButton button, platform::CGPoint point, std::string_view logName);

    const std::uint32_t deviceID_;
    const std::shared_ptr<platform::CGWindowServer> windowServer_;
    const std::shared_ptr<platform::CGEventPosting> eventPoster_;
    const std::shared_ptr<const platform::ProcessTable> processes_;
    const std::shared_ptr<platform::DispatchQueue> mainQueue_;
    std::optional<platform::CGEventSource> eventSource_;
    std::function<std::uint64_t()> mouseEventNumberSeed_;  // empty before macOS 27
    std::optional<std::uint16_t> lastMouseEventNumber_;
    std::optional<std::int64_t> activeStrokeEventNumber_;
    std::function<double()> now_;
    std::function<double()> processUptime_;
    std::function<std::optional<platform::CGPoint>()> cursorPosition_;
    std::shared_ptr<Activation> activation_;
    std::shared_ptr<platform::DispatchQueue> inputQueue_;
    InputAdmitted inputAdmitted_;
    PointerSampleObserver onPointerSample_;
    std::optional<ApplicationIdentity> foreground_;
    std::uint64_t generation_ = 0;
    std::optional<PendingDown> pendingDown_;
    bool suppressContact_ = false;
    bool inProximity_ = false;
    bool pendingProximityRefresh_ = false;
    std::optional<double> lastTabletReportAt_;
    bool lastButtonDown_ = false;
    std::optional<PointerInjectionKind> activeStrokeKind_;
    std::optional<platform::CGPoint> lastDragPoint_;
    std::optional<PendingRelease> pendingRelease_;
    double lastCreationFailureLogAt_ = 0;
    std::optional<double> lastCursorSyncFailureLogAt_;
    float gamma_ = 1.0f;
    bool activationEnabled_ = false;
    PencilButtonAction squeezeAction_ = PencilButtonAction::rightClick;
    PencilButtonAction doubleTapAction_ = PencilButtonAction::toggleEraser;
    PencilResolver resolvePencil_;
};

}  // namespace quillcast
