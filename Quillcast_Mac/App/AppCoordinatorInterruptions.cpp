// The coordinator's session interruptions: sleep, screen lock and a switch to another user's session.
// Six observers feed the set `inactiveReasons`; input stops while it holds a reason and comes back when
// it empties, and every wake nudges the USB and Wi-Fi transports to reconnect. State changes happen on
// the main thread; pipeline changes run on the pipeline's queue (onPipelineQueue).
#include <array>
#include <string_view>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast {

namespace {

enum class Centre { workspace, distributed };

struct SessionNotice {
    std::string_view name;
    Centre centre;
    AppCoordinator::SessionInterruption reason;
    bool begin;
};

using Reason = AppCoordinator::SessionInterruption;

constexpr std::array<SessionNotice, 6> sessionNotices{{
    {"NSWorkspaceWillSleepNotification", Centre::workspace, Reason::sleep, true},
    {"NSWorkspaceDidWakeNotification", Centre::workspace, Reason::sleep, false},
    {"NSWorkspaceSessionDidResignActiveNotification", Centre::workspace, Reason::userSwitch, true},
    {"NSWorkspaceSessionDidBecomeActiveNotification", Centre::workspace, Reason::userSwitch, false},
    {"com.apple.screenIsLocked", Centre::distributed, Reason::lock, true},
    {"com.apple.screenIsUnlocked", Centre::distributed, Reason::lock, false},
}};

}  // namespace

void AppCoordinator::installSessionObservers() {
    if (!sessionObservers_.empty()) return;
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    const std::uint64_t generation = observerGeneration;
    for (const SessionNotice& notice : sessionNotices) {
        auto& centre = notice.centre == Centre::workspace ? *workspaceCenter_ : *distributedCenter_;
        // No queue: the handler runs on the poster's thread, and the delivery decides where to go.
        sessionObservers_ += centre.addObserver(
            std::string(notice.name), nullptr, nullptr,
            [weak, generation, reason = notice.reason, begin = notice.begin](const platform::Notification&) {
                deliverSessionInterruption(weak, reason, begin, generation);
            });
    }
}

void AppCoordinator::deliverSessionInterruption(const std::weak_ptr<AppCoordinator>& coordinator,
                                                SessionInterruption reason, bool begin,
                                                std::uint64_t generation) {
    auto main = platform::DispatchQueue::main();
    if (main->isCurrent()) {
        if (auto self = coordinator.lock()) self->applySessionInterruption(reason, begin);
        return;
    }
    // A stop and restart meanwhile bumps the generation: the notice belongs to the old observers.
    main->async([coordinator, reason, begin, generation] {
        auto self = coordinator.lock();
        if (!self || self->observerGeneration != generation) return;
        self->applySessionInterruption(reason, begin);
    });
}

void AppCoordinator::applySessionInterruption(SessionInterruption reason, bool begin) {
    const auto keep = shared_from_this();  // a transport called below may drop the last reference
    const bool wasEmpty = inactiveReasons.empty();
    if (begin) {
        inactiveReasons.insert(reason);
    } else {
        inactiveReasons.erase(reason);
        if (reason == SessionInterruption::sleep) {
            // Every wake, even with other reasons left: the links did not survive the sleep.
            if (auto wired = std::dynamic_pointer_cast<USBTransport>(usb_)) wired->recoverAfterInterruption();
            wifi_->remainingPeerWindows = 2;
            wifi_->schedulePeerBrowse();
        }
    }
    if (inactiveReasons.empty() == wasEmpty) return;

    applyPipelineSnapshot();
    if (!inactiveReasons.empty()) {
        const ActiveDisplaySnapshot& displays = displayMapping.get().snapshot;
        restartInputSession(displays.displays(), displays.bounds(), displays.primaryID());
        onPipelineQueue([](InputPipeline& p) { p.setClutchKeyPressed(false); });
        ++drawClutchStatusGeneration;
        if (isDrawClutchPressed.get()) isDrawClutchPressed = false;
        if (keyboardClutchMonitor) keyboardClutchMonitor->stop();
        cursorAccess_->invalidate();
        updateTabletProximity();
        return;
    }
    onPipelineQueue([this](InputPipeline& p) { flushBluetoothInput(p); });
    if (auto radio = std::dynamic_pointer_cast<BluetoothTransport>(bluetooth_)) radio->reloadTrust();
    refreshDisplays();
    refreshInputMonitoringStatus();
    if (cursorAccess_->isGranted()) updateTabletProximity();
}

void AppCoordinator::resetPipelineForStop() {
    // Finger, scroll, pointer and contact state forgotten (the clutch key up), proximity left, the
    // stamps of every transport dropped; a stroke still held is left to the injector's proximity exit.
    onPipelineQueue([](InputPipeline& p) { p.stopInput(); });
}

}  // namespace quillcast
