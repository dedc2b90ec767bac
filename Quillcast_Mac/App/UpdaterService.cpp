/*
 * Sits between the framework's updater and the checker. Starting validates the configuration,
 * creates the controller with this object as both delegates, and then observes two of its
 * properties. From there the framework calls in, and most callbacks become one or more events sent
 * through emit(), in an order the checker's state depends on. Whether the framework's interface
 * counts as visible is worked out from two shared fields, the update window flag and the depth of
 * open alerts.
 */
#include "Quillcast_Mac/App/UpdaterService.hpp"

#include "Quillcast_Mac/App/ReleasePolicy.hpp"
#include "Quillcast_Mac/App/UpdatePolicyError.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/SoftwareUpdate/StandardUpdater.hpp"

namespace quillcast {

using platform::AppcastItem;
using platform::SoftwareUpdateError;
using Kind = UpdateServiceEvent::Kind;

UpdaterService::UpdaterService(platform::PropertyList::Dictionary info,
                               platform::SoftwareUpdaterFactory makeController)
    : info_(std::move(info)), makeController_(std::move(makeController)) {}

std::shared_ptr<UpdaterService> UpdaterService::makeDefault() {
    auto info = ReleasePolicy::informationDictionary(platform::BundleInfo::main().entries());
    // The factory is made before the dictionary is moved into the service; the other way round it
    // would be built from a moved-from dictionary.
    auto factory = platform::StandardUpdater::factory(info);
    return std::make_shared<UpdaterService>(std::move(info), std::move(factory));
}

void UpdaterService::start(std::optional<bool> automaticChecks) {
    if (controller_) return;
    // Checked before the hook, so a configuration error is the one reported when both are missing.
    // Either exception leaves controller_ empty.
    ReleasePolicy::validateUpdateConfiguration(info_);
    if (!prepareForInstallation) throw UpdatePolicyError(UpdatePolicyError::Kind::shutdownUnavailable);
    auto self = shared_from_this();
    controller_ = makeController_(std::weak_ptr<platform::UpdaterDelegate>(self),
                                  std::weak_ptr<platform::UserDriverDelegate>(self));
    controller_->start();  // a SoftwareUpdateError reaches the caller with the framework's text
    // Without a value the framework's setting is left alone. The two settings below are not left
    // to the caller and are turned off.
    if (automaticChecks) controller_->setAutomaticallyChecksForUpdates(*automaticChecks);
    controller_->setAutomaticallyDownloadsUpdates(false);
    controller_->setSendsSystemProfile(false);

    // Observations report on the main queue, reading the property then, while the service lives.
    std::weak_ptr<UpdaterService> weak = self;
    // Makes the observer for one of the two properties: true selects canCheck, false
    // automaticChecks. Because the property is read when the queued block runs, two quick changes
    // may send the latest value twice, but not an outdated one.
    const auto report = [weak](bool canCheck) {
        return [weak, canCheck] {
            platform::DispatchQueue::main()->async([weak, canCheck] {
                auto service = weak.lock();
                if (!service || !service->controller_) return;
                const auto& controller = *service->controller_;
                service->emit(canCheck ? UpdateServiceEvent::canCheck(controller.canCheckForUpdates())
                                       : UpdateServiceEvent::automaticChecks(
                                             controller.automaticallyChecksForUpdates()));
            });
        };
    };
    observations_ += controller_->observeCanCheckForUpdates(report(true));
    observations_ += controller_->observeAutomaticallyChecksForUpdates(report(false));
}

void UpdaterService::checkForUpdates() {
    if (controller_) controller_->checkForUpdates();
}

void UpdaterService::setAutomaticallyChecks(bool value) {
    if (controller_) controller_->setAutomaticallyChecksForUpdates(value);
}

void UpdaterService::isTrustedRelease(const AppcastItem& item) const {
    ReleasePolicy::checkTrustedRelease(item, info_);
}

bool UpdaterService::shouldPostponeRelaunch(const AppcastItem&, std::function<void()>) {
    // False lets the relaunch go ahead at once, which is allowed only after the hook has confirmed
    // that input is stopped. A missing hook counts as a refusal.
    if (prepareForInstallation && prepareForInstallation()) return false;
    // The relaunch block is dropped: the installation waits for the next cycle.
    emit(UpdateServiceEvent::failed(
        std::string(UpdatePolicyError::errorDescription(UpdatePolicyError::Kind::shutdownUnavailable))));
    return true;
}

// Two of the codes are ordinary outcomes rather than failures: finding nothing means the
// application is current, and a cancelled installation lets the checker resume input.
void UpdaterService::reportError(const SoftwareUpdateError& error) {
    switch (error.code()) {
        case SoftwareUpdateError::Code::noUpdateFound:
            return emit(UpdateServiceEvent::of(Kind::current));
        case SoftwareUpdateError::Code::installationCancelled:
            return emit(UpdateServiceEvent::of(Kind::cancelled));
        default:
            return emit(UpdateServiceEvent::failed(error.localizedDescription()));
    }
}

void UpdaterService::finishUpdateCycle(const std::optional<SoftwareUpdateError>& error) {
    // The outcome goes out before finished, because the checker turns a state that is still
    // checking into idle on finished.
    if (error) reportError(*error);
    emit(UpdateServiceEvent::of(Kind::finished));
    updateWindowActive_ = false;
    // With the window flag just cleared, only an alert that is still open keeps the interface
    // reported as visible.
    emit(UpdateServiceEvent::userInterface(modalDepth_ > 0));
    emit(UpdateServiceEvent::canCheck(controller_ && controller_->canCheckForUpdates()));
}

std::string UpdaterService::feedURLString() {
    return ReleasePolicy::feedURL();
}

bool UpdaterService::mayPerformUpdateCheck() {
    // The framework's question doubles as the sign that a check begins, so the state also changes
    // for checks that did not come through checkForUpdates().
    emit(UpdateServiceEvent::of(Kind::checking));
    return true;
}

std::optional<SoftwareUpdateError> UpdaterService::shouldProceedWithUpdate(const AppcastItem& item) {
    // Turns the policy's exception into the refusal value the framework expects. Only
    // UpdatePolicyError is converted; another exception type would pass through to the framework.
    try {
        isTrustedRelease(item);
        return std::nullopt;
    } catch (const UpdatePolicyError& error) {
        return SoftwareUpdateError(SoftwareUpdateError::Code::updateRefused, error.what());
    }
}

void UpdaterService::didFindValidUpdate(const AppcastItem& item) {
    emit(UpdateServiceEvent::available(item.displayVersionString));
}

void UpdaterService::didNotFindUpdate(const SoftwareUpdateError&) {
    // The same event that reportError sends for noUpdateFound, so a cycle that reports both merely
    // sets current twice.
    emit(UpdateServiceEvent::of(Kind::current));
}

void UpdaterService::willDownloadUpdate(const AppcastItem&) {
    emit(UpdateServiceEvent::of(Kind::downloading));
}

void UpdaterService::userDidCancelDownload() {
    emit(UpdateServiceEvent::of(Kind::cancelled));
}

void UpdaterService::didExtractUpdate(const AppcastItem&) {
    emit(UpdateServiceEvent::of(Kind::readyToInstall));
}

void UpdaterService::willInstallUpdate(const AppcastItem&) {
    // Sends no installing event: the checker enters that state itself when its prepare hook
    // succeeds.
    emit(UpdateServiceEvent::of(Kind::readyToInstall));
}

void UpdaterService::willRelaunchApplication() {
    // The last point at which input can be stopped. If shouldPostponeRelaunch has already done so,
    // the checker answers true without running its hook again.
    if (prepareForInstallation) prepareForInstallation();  // the answer does not matter any more
}

void UpdaterService::userDidMakeChoice(platform::UpdateUserChoice choice, const AppcastItem&) {
    // The other choices leave the state to the callbacks that follow them.
    if (choice == platform::UpdateUserChoice::skip) emit(UpdateServiceEvent::of(Kind::cancelled));
}

void UpdaterService::didAbortWithError(const SoftwareUpdateError& error) {
    // If the cycle then ends with the same error, finishUpdateCycle reports it again, which leads
    // the checker to the same state.
    reportError(error);
}

void UpdaterService::didFinishUpdateCycle(const std::optional<SoftwareUpdateError>& error) {
    finishUpdateCycle(error);
}

void UpdaterService::willHandleShowingUpdate(bool handleShowing, const AppcastItem& item,
                                             platform::UpdateUserState state) {
    // Sent first so that the checker records the version, which readyToInstall then keeps. In the
    // reverse order, available would replace readyToInstall.
    emit(UpdateServiceEvent::available(item.displayVersionString));
    if (state.stage != 0) emit(UpdateServiceEvent::of(Kind::readyToInstall));
    if (handleShowing) {
        updateWindowActive_ = true;
        emit(UpdateServiceEvent::userInterface(true));
    }
}

void UpdaterService::didReceiveUserAttention(const AppcastItem&) {
    updateWindowActive_ = true;
    emit(UpdateServiceEvent::userInterface(true));
}

void UpdaterService::willFinishUpdateSession() {
    updateWindowActive_ = false;
    // With one alert open this still reports true; modalAlertDidShow then brings the depth to 0
    // and reports false.
    emit(UpdateServiceEvent::userInterface(modalDepth_ > 0));
}

void UpdaterService::modalAlertWillShow() {
    // A count rather than a flag, so that of two nested alerts, closing the inner one takes the
    // depth from 2 to 1 and the interface stays visible.
    ++modalDepth_;
    emitInterface();
}

void UpdaterService::modalAlertDidShow() {
    // An unmatched close must not go below zero: from -1, the next alert would reach only 0 and be
    // reported as not visible.
    if (modalDepth_ > 0) --modalDepth_;
    emitInterface();
}

void UpdaterService::emit(const UpdateServiceEvent& event) {
    // A copy: the handler may replace or clear `onEvent`, or release this service.
    if (auto handler = onEvent) handler(event);
}

}  // namespace quillcast
