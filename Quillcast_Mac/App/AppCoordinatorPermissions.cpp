// The coordinator's side of the permissions: the Accessibility request and its System Settings pane,
// the accessibility observer that retries the services and probes a new grant in a child process, the
// relaunch alert, and the cursor grant's renewal when the application becomes active or the
// accessibility setting changes. Main thread only; every closure holds the coordinator weakly, and the
// probe's late answers are voided by accessibilityProbeGeneration.
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/AppKit/SystemNotificationCenters.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

void AppCoordinator::openAccessibilitySettings() {
    if (!didRequestAccessibility.get()) {
        Permissions::requestAccessibility(permissions_);
        didRequestAccessibility = true;
    }
    Permissions::openAccessibilitySettings(permissions_);
}

void AppCoordinator::openSettingsPane(std::string_view url) {
    // Only System Settings links; the workspace hands nothing else on.
    if (url.starts_with("x-apple.systempreferences:") && permissions_.workspace)
        permissions_.workspace->open(std::string(url));
}

void AppCoordinator::relaunch() {
    Permissions::relaunch(permissions_);
}

void AppCoordinator::installAccessibilityObserver() {
    if (!startsSystemServices || accessibilityObserver_.isActive()) return;
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    accessibilityObserver_ = distributedCenter_->addObserver(
        std::string(platform::accessibilityAPINotification), nullptr, platform::DispatchQueue::main(),
        [weak](const platform::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            QC_PRECONDITION(platform::DispatchQueue::main()->isCurrent(),
                            "the accessibility observer runs on the main queue");
            self->accessibilityDidChange();
        });
}

void AppCoordinator::removeAccessibilityObserver() {
    ++accessibilityProbeGeneration;
    accessibilityObserver_.cancel();
}

// The retry first: where the new grant is usable at once the services start and the observer goes.
// Where it is not (the running instance keeps its old answer), a child of our executable is asked.
void AppCoordinator::accessibilityDidChange() {
    const auto keep = shared_from_this();
    startSystemServices();
    if (!accessibilityObserver_.isActive() || !didRequestAccessibility.get()) return;
    const std::int64_t generation = ++accessibilityProbeGeneration;
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(accessibilityProbeDelay, [weak, generation] {
        if (auto self = weak.lock()) self->probeAccessibilityGrant(generation);
    });
}

void AppCoordinator::probeAccessibilityGrant(std::int64_t generation) {
    if (generation != accessibilityProbeGeneration) return;
    const auto executable = permissions_.executablePath ? permissions_.executablePath() : std::nullopt;
    if (!executable) return;
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    Permissions::probeAccessibility(
        *executable,
        [weak, generation](Permissions::ProbeAnswer answer) {
            if (auto self = weak.lock()) self->accessibilityProbeFinished(generation, answer);
        },
        permissions_);
}

void AppCoordinator::accessibilityProbeFinished(std::int64_t generation, Permissions::ProbeAnswer answer) {
    if (generation != accessibilityProbeGeneration || answer == Permissions::ProbeAnswer::noAnswer) return;
    const bool granted = answer == Permissions::ProbeAnswer::granted;
    if (accessibilityNeedsRestart.get() == granted) return;
    accessibilityNeedsRestart = granted;
    if (granted) presentRelaunchAlert();
}

void AppCoordinator::presentRelaunchAlert() {
    const auto keep = shared_from_this();
    platform::NSApplication::shared().activate();
    if (!permissions_.alerts) return;
    const platform::NSAlert alert{
        std::string(Permissions::relaunchAlertMessage),
        std::string(Permissions::relaunchAlertText),
        {std::string(Permissions::relaunchButton), std::string(Permissions::laterButton)}};
    if (permissions_.alerts->runModal(alert) == platform::alertFirstButtonReturn)
        Permissions::relaunch(permissions_);
}

void AppCoordinator::renewCursorAccessOnActivation(Activation activation) {
    const auto keep = shared_from_this();
    if (activation == Activation::applicationBecameActive) {
        if (auto radio = std::dynamic_pointer_cast<BluetoothTransport>(bluetooth_)) radio->reloadTrust();
        cursorAccess_->requestRenewal(false);
        return;
    }
    cursorAccess_->requestRenewal(true);
}

}  // namespace quillcast
