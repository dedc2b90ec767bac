// The coordinator's side of what the input pipeline needs from the desktop: the frontmost application's
// identity (pencil shortcuts and pencil activation act per application), the pencil gesture resolver,
// the keyboard draw clutch and its monitor, the shortcut recording flag and the clutch and activation
// settings' persistence. Main thread, apart from pipeline work (onPipelineQueue).
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Input/KeyboardClutchMonitor.hpp"
#include "platform/AppKit/NSWorkspace.hpp"
#include "platform/CoreGraphics/SimulatedEventTaps.hpp"
#include "platform/Foundation/ProcessTable.hpp"
#include "platform/Foundation/RunLoop.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

namespace {

using Identity = PencilActivationRecords::ApplicationIdentity;

// The frontmost application's run: nothing without one, or when its process cannot be identified.
std::optional<Identity> frontmostIdentity(const platform::NSWorkspace& workspace,
                                          const platform::ProcessTable& processes) {
    auto application = workspace.frontmostApplication();
    if (!application) return std::nullopt;
    return Identity::ofProcess(processes, application->processIdentifier());
}

}  // namespace

void AppCoordinator::makeKeyboardClutchMonitor(Dependencies& d) {
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    auto shouldCapture = [weak] {
        auto self = weak.lock();
        return self && self->shouldCaptureClutchKey();
    };
    auto pressedChanged = [weak](bool pressed) {
        if (auto self = weak.lock()) self->setClutchKeyPressed(pressed);
    };
    if (d.makeKeyboardClutchMonitor) {
        keyboardClutchMonitor =
            d.makeKeyboardClutchMonitor(std::move(shouldCapture), std::move(pressedChanged));
    } else {
        keyboardClutchMonitor =
            KeyboardClutchMonitor::make(platform::SimulatedEventTaps::system(), platform::RunLoop::current(),
                                        std::move(shouldCapture), std::move(pressedChanged));
    }
}

// --- The frontmost application and pencil gestures ---------------------------------------------------

void AppCoordinator::trackFrontmostApplication() {
    resetPencilResolverCache();
    foreground = frontmostIdentity(*workspace_, *processes_);
    applyPipelineSnapshot();
}

void AppCoordinator::installPencilResolver() {
    resetPencilResolverCache();
    applyPipelineSnapshot();
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    EventInjector::PencilResolver resolver = [weak](PencilGesture gesture) {
        QC_PRECONDITION(platform::DispatchQueue::main()->isCurrent(),
                        "pencil gestures resolve on the main thread");
        auto self = weak.lock();
        if (!self) return PencilCommand::builtin(PencilButtonAction::disabled);
        return self->resolvePencilGesture(gesture);
    };
    onPipelineQueue([&resolver](InputPipeline& p) {
        if (const auto& injector = p.injector()) injector->setPencilResolver(std::move(resolver));
    });
}

PencilCommand AppCoordinator::resolvePencilGesture(PencilGesture gesture) {
    const PencilCommand fallback = PencilCommand::builtin(PencilButtonAction::disabled);
    if (recordingPencilShortcut) return fallback;
    if (startsSystemServices && realtime) {
        // The pid may belong to a new process since the last activation: compare the whole run.
        auto application = workspace_->frontmostApplication();
        if (!application || !foreground || application->processIdentifier() < 1) return fallback;
        if (Identity::ofProcess(*processes_, application->processIdentifier()) != foreground) return fallback;
    }
    return pencilResolver.resolve(gesture, pencilShortcuts.get());
}

void AppCoordinator::setPencilActivationCompatibilityEnabled(bool enabled) {
    if (!isPencilActivationCompatibilitySupported) return;
    if (enabled == pencilActivationCompatibilityEnabled.get()) return;
    const auto keep = shared_from_this();  // a subscriber may drop the last reference
    pencilActivationCompatibilityEnabled = enabled;
    applyPipelineSnapshot();
}

void AppCoordinator::setRecordingPencilShortcut(bool recording) {
    if (recording != recordingPencilShortcut) recordingPencilShortcut = recording;
    applyPipelineSnapshot();
}

// --- Persistence ----------------------------------------------------------------------------------------

void AppCoordinator::persistDrawClutchEnabled(bool enabled) {
    persistBool(drawClutchEnabledKey, enabled);
    updateKeyboardClutchMonitor(enabled, drawClutchKey.get());
}

void AppCoordinator::persistDrawClutchKey(DrawClutchKey key) {
    defaults_->set(std::string(drawClutchKeyKey), platform::PropertyList(std::string(rawValue(key))));
    updateKeyboardClutchMonitor(drawClutchEnabled.get(), key);
}

void AppCoordinator::persistPencilActivationCompatibility(bool enabled) {
    persistBool(pencilActivationKey, enabled);
}

// --- The keyboard clutch -------------------------------------------------------------------------------

void AppCoordinator::updateKeyboardClutchMonitor(bool enabled, DrawClutchKey key) {
    const auto keep = shared_from_this();  // the monitor's report may drop the last reference
    if (enabled && inactiveReasons.empty() && hasInputMonitoring.get() && !isPreparingForUpdate.get()) {
        if (keyboardClutchMonitor && keyboardClutchMonitor->start(key)) return;
        // No event tap: the system refused the listen access after all.
        hasInputMonitoring = false;
        setClutchKeyPressed(false);
        return;
    }
    if (keyboardClutchMonitor) keyboardClutchMonitor->stop();
    setClutchKeyPressed(false);
}

void AppCoordinator::refreshInputMonitoringStatus() {
    hasInputMonitoring = inputMonitoringCheck_();  // written even when unchanged
    updateKeyboardClutchMonitor(drawClutchEnabled.get(), drawClutchKey.get());
}

bool AppCoordinator::shouldCaptureClutchKey() {
    if (!inactiveReasons.empty() || !drawClutchEnabled.get() || !activeTransportKind.get()) return false;
    if (!recordingPencilShortcut) return true;
    // A press from before the recording is swallowed until its release; new presses reach the recorder.
    bool held = false;
    onPipelineQueue([&held](InputPipeline& p) { held = p.fingerDrawClutch.keyPressed; });
    return held;
}

void AppCoordinator::setClutchKeyPressed(bool pressed) {
    if (!inactiveReasons.empty() || isPreparingForUpdate.get() || stoppingInput) return;
    if (pressed) {
        if (recordingPencilShortcut) return;
        bool fingerDown = false;
        onPipelineQueue([&fingerDown](InputPipeline& p) { fingerDown = p.lastFingerEvent.has_value(); });
        if (fingerDown && !cursorAccess_->isGranted()) return;
    }
    const std::uint64_t generation = ++drawClutchStatusGeneration;
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, generation, pressed] {
        auto self = weak.lock();
        if (!self || self->drawClutchStatusGeneration != generation) return;
        if (self->isDrawClutchPressed.get() != pressed) self->isDrawClutchPressed = pressed;
    });
    onPipelineQueue([pressed](InputPipeline& p) { p.setClutchKeyPressed(pressed); });
}

}  // namespace quillcast
