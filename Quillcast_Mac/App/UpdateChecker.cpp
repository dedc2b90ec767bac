/*
 * Turns requests from the interface into calls on the updater service, and the events that come
 * back into the published state. The prepare hook has to be set before the first start, which
 * creates the service, wires its two hooks and hands over the stored preference once. State
 * changes pass through one setter, so the remembered version follows them. Once input has been
 * stopped for an installation, a latch blocks further checks until a failure or a cancellation
 * releases it and input is resumed.
 */
#include "Quillcast_Mac/App/UpdateChecker.hpp"

#include <exception>

#include "Quillcast_Mac/App/UpdatePolicyError.hpp"
#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/Foundation/UserDefaults.hpp"

namespace quillcast {

using Kind = UpdateChecker::State::Kind;
using EventKind = UpdateServiceEvent::Kind;

// The preference is read through the parameter before it is moved from: automaticallyChecks is
// declared ahead of defaults_, so it is initialised first. Moving its declaration below defaults_
// would read through an empty pointer. A preference that was never stored counts as true.
UpdateChecker::UpdateChecker(std::shared_ptr<platform::UserDefaults> defaults, ServiceFactory makeService)
    : automaticallyChecks(*this, defaults->boolean(PreferencesKey::automaticUpdateChecks).value_or(true),
                          [this](const bool& oldValue) { didSetAutomaticallyChecks(oldValue); }),
      defaults_(std::move(defaults)),
      makeService_(std::move(makeService)) {}

UpdateChecker::~UpdateChecker() {
    // A service that outlives the checker (someone else holds it) must not call into it.
    if (service_) {
        service_->onEvent = nullptr;
        service_->prepareForInstallation = nullptr;
    }
}

void UpdateChecker::start() {
    // A held service makes a repeated call do nothing. A failed start leaves service_ empty, so a
    // later call tries again with a new service, unless isSupported has become false.
    if (service_ || !isSupported.get()) return;
    if (!prepareForInstallation) {
        setState(State::failed(
            std::string(UpdatePolicyError::errorDescription(UpdatePolicyError::Kind::shutdownUnavailable))));
        return;
    }
    auto service = makeService_();
    // The checker owns the service and the service owns these hooks, so a strong capture would
    // make a cycle that keeps both alive. Both hooks are in place before the service starts, since
    // it may ask for the prepare hook there.
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    service->onEvent = [weak](const UpdateServiceEvent& event) {
        if (auto checker = weak.lock()) checker->handleServiceEvent(event);
    };
    service->prepareForInstallation = [weak] {
        auto checker = weak.lock();
        // A checker that is gone answers false, meaning that input was not stopped.
        return checker && checker->prepareInstallation();
    };
    service_ = service;

    const bool migrated = defaults_->boolean(PreferencesKey::updatePreferencesMigrated).value_or(false);
    try {
        // Until the first successful start, the stored preference is handed to the framework.
        // Afterwards nothing is passed, so the framework's own setting stands and comes back as an
        // automaticChecks event. The flag is written only after the start succeeds, so a failed
        // first start hands the preference over again next time.
        service->start(migrated ? std::nullopt : std::optional<bool>(automaticallyChecks.get()));
    } catch (const std::exception& error) {
        // Detached before it is released, as in the destructor, because someone else may still
        // hold the service.
        service->onEvent = nullptr;
        service->prepareForInstallation = nullptr;
        service_.reset();
        canCheckForUpdates = false;
        const auto* policy = dynamic_cast<const UpdatePolicyError*>(&error);
        if (policy && policy->kind() == UpdatePolicyError::Kind::notInThisBuild) {
            isSupported = false;  // the state stays as it is: nothing failed
            return;
        }
        setState(State::failed(error.what()));
        return;
    }
    defaults_->set(std::string(PreferencesKey::updatePreferencesMigrated), true);
}

bool UpdateChecker::isCheckEnabled() const {
    if (installationPrepared_ || !isSupported.get()) return false;
    switch (state.get().kind) {
        case Kind::failed:
            // After a failed start there is no service to report canCheck, so the prepare hook
            // alone decides whether a retry, which runs start() again, is offered.
            return service_ ? canCheckForUpdates.get() : static_cast<bool>(prepareForInstallation);
        case Kind::checking:
        case Kind::installing:
            return false;
        default:
            return canCheckForUpdates.get();
    }
}

void UpdateChecker::checkForUpdates() {
    if (!service_) start();
    if (!canCheckForUpdates.get() || installationPrepared_ || !service_) return;
    // An update that is already offered keeps its state. Switching to checking would make
    // syncAvailableVersion forget its version.
    switch (state.get().kind) {
        case Kind::available:
        case Kind::downloading:
        case Kind::readyToInstall:
        case Kind::installing:
            break;
        default:
            setState(State::of(Kind::checking));
    }
    isPresentingUserInterface = true;
    if (onUserInterfaceChanged) onUserInterfaceChanged(true);
    // The callback above may have started termination, which prepares the installation.
    if (service_) service_->checkForUpdates();
}

void UpdateChecker::installUpdate() {
    const Kind kind = state.get().kind;
    const bool offered = kind == Kind::available || kind == Kind::downloading || kind == Kind::readyToInstall;
    // Installing has no operation of its own on the service: it asks for another check, which
    // brings the framework back to the offered update.
    if (!installationPrepared_ && offered && canCheckForUpdates.get()) checkForUpdates();
}

bool UpdateChecker::prepareInstallation() {
    if (!prepareForInstallation) return false;
    if (!installationPrepared_) {
        // A hook that leads back here while it is still running gets false instead of being run a
        // second time.
        if (preparationInProgress_) return false;
        preparationInProgress_ = true;
        const auto hook = prepareForInstallation;  // the hook may replace itself
        const bool prepared = hook();
        preparationInProgress_ = false;
        if (!prepared) return false;
        installationPrepared_ = true;
    }
    // Reached also when an earlier call has already stopped input: the hook is skipped, but the
    // state is set to installing again.
    setState(State::of(Kind::installing));
    canCheckForUpdates = false;
    return true;
}

void UpdateChecker::abandonPreparedInstallation() {
    if (!installationPrepared_) return;
    // Cleared before the hook runs, so code called from it already sees the installation as not
    // prepared.
    installationPrepared_ = false;
    if (auto resume = resumeAfterCancelledInstallation) resume();
}

void UpdateChecker::handleServiceEvent(const UpdateServiceEvent& event) {
    auto self = shared_from_this();  // a hook below may release the checker's owner
    switch (event.kind) {
        case EventKind::available:
            return setState(State::available(event.text));
        case EventKind::failed:
            abandonPreparedInstallation();
            return setState(State::failed(event.text));
        case EventKind::canCheck:
            // While an installation is prepared, a late report from the framework cannot enable
            // checks again.
            canCheckForUpdates = event.value && !installationPrepared_;
            return;
        case EventKind::automaticChecks:
            // The flag makes didSetAutomaticallyChecks return early, so the framework's own value
            // is not sent back to it. As that skips the store as well, the defaults are written
            // here.
            applyingBackendPreference_ = true;
            automaticallyChecks = event.value;
            applyingBackendPreference_ = false;
            defaults_->set(std::string(PreferencesKey::automaticUpdateChecks), event.value);
            return;
        case EventKind::userInterface:
            isPresentingUserInterface = event.value;
            if (auto changed = onUserInterfaceChanged) changed(event.value);
            return;
        case EventKind::checking:
            return setState(State::of(Kind::checking));
        case EventKind::finished:
            // Only an unanswered check falls back to idle. After checking, current, finished the
            // state remains current, and an available or failed result survives in the same way.
            if (state.get().kind == Kind::checking) setState(State::of(Kind::idle));
            return;
        case EventKind::current:
            return setState(State::of(Kind::current));
        case EventKind::downloading:
            return setState(State::of(Kind::downloading));
        case EventKind::readyToInstall:
            return setState(State::of(Kind::readyToInstall));
        case EventKind::cancelled:
            abandonPreparedInstallation();
            return setState(State::of(Kind::idle));
    }
}

void UpdateChecker::setState(State value) {
    state = std::move(value);
    syncAvailableVersion();
}

// Keeps the version through the later stages, whose states carry no text: available with 1.4.0,
// then downloading, then readyToInstall still gives 1.4.0, while idle, checking or failed clears
// it.
void UpdateChecker::syncAvailableVersion() {
    switch (state.get().kind) {
        case Kind::available:
            availableVersion_ = state.get().text;
            break;
        case Kind::downloading:
        case Kind::readyToInstall:
            break;
        default:
            availableVersion_.reset();
    }
}

void UpdateChecker::didSetAutomaticallyChecks(bool oldValue) {
    const bool value = automaticallyChecks.get();
    // Writing the same value again neither touches the defaults nor calls the service.
    if (value == oldValue || applyingBackendPreference_) return;
    defaults_->set(std::string(PreferencesKey::automaticUpdateChecks), value);
    if (service_) service_->setAutomaticallyChecks(value);
}

}  // namespace quillcast
