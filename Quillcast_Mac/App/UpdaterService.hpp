// The application's one adapter to the update framework: refuses to start without a secure update
// configuration and a shutdown hook, answers the framework's questions (above all the release policy),
// and turns its callbacks into UpdateServiceEvent values for the update checker. It shows nothing of
// its own. Main queue only; must be owned by a shared_ptr (the framework holds it weakly).
#pragma once

#include <memory>

#include "Quillcast_Mac/App/UpdateServicing.hpp"
#include "platform/Foundation/PropertyList.hpp"
#include "platform/Foundation/Subscription.hpp"
#include "platform/SoftwareUpdate/SoftwareUpdater.hpp"

namespace quillcast {

class UpdaterService final : public UpdateServicing,
                             public platform::UpdaterDelegate,
                             public platform::UserDriverDelegate,
                             public std::enable_shared_from_this<UpdaterService> {
  public:
    // `info`: the running bundle's information dictionary (ReleasePolicy::informationDictionary).
    UpdaterService(platform::PropertyList::Dictionary info, platform::SoftwareUpdaterFactory makeController);
    // The application's: the main bundle's dictionary and the framework's standard updater.
    static std::shared_ptr<UpdaterService> makeDefault();

    void start(std::optional<bool> automaticChecks) override;
    void checkForUpdates() override;
    void setAutomaticallyChecks(bool value) override;

    // Throws UpdatePolicyError untrustedRelease for an item outside the release policy.
    void isTrustedRelease(const platform::AppcastItem& item) const;
    bool shouldPostponeRelaunch(const platform::AppcastItem& item, std::function<void()> relaunch) override;
    void reportError(const platform::SoftwareUpdateError& error);
    void finishUpdateCycle(const std::optional<platform::SoftwareUpdateError>& error);

    bool isUpdateWindowActive() const { return updateWindowActive_; }
    int modalDepth() const { return modalDepth_; }
    bool hasController() const { return controller_ != nullptr; }

    // UpdaterDelegate
    std::string feedURLString() override;
    bool shouldPromptForPermissionToCheckAutomatically() override { return false; }
    std::vector<std::string> allowedSystemProfileKeys() override { return {}; }
    bool mayPerformUpdateCheck() override;
    std::optional<platform::SoftwareUpdateError> shouldProceedWithUpdate(
        const platform::AppcastItem& item) override;
    void didFindValidUpdate(const platform::AppcastItem& item) override;
    void didNotFindUpdate(const platform::SoftwareUpdateError& error) override;
    bool shouldDownloadReleaseNotes() override { return false; }
    void willDownloadUpdate(const platform::AppcastItem& item) override;
    void userDidCancelDownload() override;
    void didExtractUpdate(const platform::AppcastItem& item) override;
    void willInstallUpdate(const platform::AppcastItem& item) override;
    void willRelaunchApplication() override;
    void userDidMakeChoice(platform::UpdateUserChoice choice, const platform::AppcastItem& item) override;
    void didAbortWithError(const platform::SoftwareUpdateError& error) override;
    void didFinishUpdateCycle(const std::optional<platform::SoftwareUpdateError>& error) override;

    // UserDriverDelegate
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool shouldHandleShowingScheduledUpdate(const platform::AppcastItem&, bool) override { return false; }
    void willHandleShowingUpdate(bool handleShowing, const platform::AppcastItem& item,
                                 platform::UpdateUserState state) override;
    void didReceiveUserAttention(const platform::AppcastItem& item) override;
    void willFinishUpdateSession() override;
    void modalAlertWillShow() override;
    void modalAlertDidShow() override;

  private:
    void emit(const UpdateServiceEvent& event);
    void emitInterface() { emit(UpdateServiceEvent::userInterface(modalDepth_ > 0 || updateWindowActive_)); }

    platform::PropertyList::Dictionary info_;
    platform::SoftwareUpdaterFactory makeController_;
    std::shared_ptr<platform::SoftwareUpdater> controller_;
    platform::SubscriptionSet observations_;
    bool updateWindowActive_ = false;
    int modalDepth_ = 0;
};

}  // namespace quillcast
