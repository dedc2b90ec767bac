// What the update framework asks and tells its client: the updater delegate (questions about the feed
// and each update, and the cycle's events) and the user-driver delegate (what the framework's own
// interface shows). Both are called on the main queue; the framework holds them weakly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/SoftwareUpdate/AppcastItem.hpp"
#include "platform/SoftwareUpdate/SoftwareUpdateError.hpp"

namespace quillcast::platform {

// The user's answer to a found update. Values never change.
enum class UpdateUserChoice { skip = 0, install = 1, dismiss = 2 };

// How far a shown update has come: 0 not downloaded, 1 downloaded, 2 installing.
struct UpdateUserState {
    int stage = 0;
    bool userInitiated = false;
};

class UpdaterDelegate {
  public:
    virtual ~UpdaterDelegate() = default;

    virtual std::string feedURLString() = 0;
    virtual bool shouldPromptForPermissionToCheckAutomatically() = 0;
    virtual std::vector<std::string> allowedSystemProfileKeys() = 0;
    virtual bool mayPerformUpdateCheck() = 0;
    // Nothing lets the update proceed; an error refuses it, and the cycle aborts with that error.
    virtual std::optional<SoftwareUpdateError> shouldProceedWithUpdate(const AppcastItem& item) = 0;
    virtual void didFindValidUpdate(const AppcastItem& item) = 0;
    virtual void didNotFindUpdate(const SoftwareUpdateError& error) = 0;
    virtual bool shouldDownloadReleaseNotes() = 0;
    virtual void willDownloadUpdate(const AppcastItem& item) = 0;
    virtual void userDidCancelDownload() = 0;
    virtual void didExtractUpdate(const AppcastItem& item) = 0;
    virtual void willInstallUpdate(const AppcastItem& item) = 0;
    // True postpones: the framework then relaunches only if `relaunch` is called.
    virtual bool shouldPostponeRelaunch(const AppcastItem& item, std::function<void()> relaunch) = 0;
    virtual void willRelaunchApplication() = 0;
    virtual void userDidMakeChoice(UpdateUserChoice choice, const AppcastItem& item) = 0;
    virtual void didAbortWithError(const SoftwareUpdateError& error) = 0;
    virtual void didFinishUpdateCycle(const std::optional<SoftwareUpdateError>& error) = 0;
};

class UserDriverDelegate {
  public:
    virtual ~UserDriverDelegate() = default;

    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    virtual bool shouldHandleShowingScheduledUpdate(const AppcastItem& item, bool immediateFocus) = 0;
    virtual void willHandleShowingUpdate(bool handleShowing, const AppcastItem& item,
                                         UpdateUserState state) = 0;
    virtual void didReceiveUserAttention(const AppcastItem& item) = 0;
    virtual void willFinishUpdateSession() = 0;
    virtual void modalAlertWillShow() = 0;
    // The alert was shown and has closed.
    virtual void modalAlertDidShow() = 0;
};

}  // namespace quillcast::platform
