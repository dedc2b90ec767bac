// The update framework's updater: scheduled and user-started checks of a signed feed, the delegate's
// questions, and the download and verification of a chosen archive. The feed's bytes are verified
// against the bundle's public key before they are parsed; an archive is verified before anything else
// touches it. This system installs nothing: a verified archive is dropped and the cycle ends with
// installationUnavailable. Main queue only; delegates are held weakly, and a delegate call may release
// the updater.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Crypto/Curve25519Signing.hpp"
#include "platform/Foundation/PropertyList.hpp"
#include "platform/SoftwareUpdate/SoftwareUpdater.hpp"
#include "platform/SoftwareUpdate/UpdateFetching.hpp"
#include "platform/SoftwareUpdate/UpdateUserDriver.hpp"

namespace quillcast::platform {

class DispatchWorkItem;
class UserDefaults;

class StandardUpdater final : public SoftwareUpdater, public std::enable_shared_from_this<StandardUpdater> {
  public:
    static constexpr double defaultCheckInterval = 86'400;
    static constexpr double minimumCheckInterval = 3'600;
    static constexpr std::uint64_t maxArchiveBytes = 512ull << 20;
    // The framework's own settings in the user defaults.
    static constexpr std::string_view automaticallyChecksKey = "QCUpdate.automaticallyChecks";
    static constexpr std::string_view lastCheckTimeKey = "QCUpdate.lastCheckTime";

    struct Collaborators {
        std::shared_ptr<UpdateFetching> fetcher;
        std::shared_ptr<UpdateUserDriver> userDriver;
        std::shared_ptr<UserDefaults> defaults;
    };

    // `info` is the bundle's information dictionary: the public key, the check interval and the
    // installed "CFBundleVersion" come from it.
    StandardUpdater(PropertyList::Dictionary info, std::weak_ptr<UpdaterDelegate> delegate,
                    std::weak_ptr<UserDriverDelegate> userDriverDelegate, Collaborators collaborators);
    ~StandardUpdater() override;

    // The live framework: libcurl, no updater window, the standard user defaults.
    static SoftwareUpdaterFactory factory(PropertyList::Dictionary info);

    // Throws SoftwareUpdateError invalidConfiguration without a Base64 32-byte public key, or when the
    // delegate's feed URL is not https on a host without port or user information.
    void start() override;
    void checkForUpdates() override { beginCheck(true); }
    void setAutomaticallyChecksForUpdates(bool value) override;
    void setAutomaticallyDownloadsUpdates(bool) override {}  // never: downloads wait for the user
    void setSendsSystemProfile(bool) override {}             // never: no profile is collected

    // The scheduled check's next deadline, when one is armed (tests).
    bool hasScheduledCheck() const { return scheduled_ != nullptr; }

  private:
    void beginCheck(bool userInitiated);
    void feedArrived(UpdateFetchResult result, bool userInitiated);
    void offer(AppcastItem item, bool userInitiated);
    void userChose(UpdateUserChoice choice, const AppcastItem& item);
    void archiveArrived(UpdateFetchResult result, const AppcastItem& item);
    void finish(const std::optional<SoftwareUpdateError>& error, bool aborted);
    void schedule(std::optional<double> after = std::nullopt);

    PropertyList::Dictionary info_;
    std::weak_ptr<UpdaterDelegate> delegate_;
    std::weak_ptr<UserDriverDelegate> userDriverDelegate_;
    Collaborators collaborators_;
    std::optional<Curve25519::Signing::PublicKey> key_;
    std::string feedURL_;
    std::string host_;
    double interval_ = defaultCheckInterval;
    bool started_ = false;
    bool sessionShown_ = false;
    std::unique_ptr<UpdateFetchHandle> fetch_;
    std::shared_ptr<DispatchWorkItem> scheduled_;
};

}  // namespace quillcast::platform
