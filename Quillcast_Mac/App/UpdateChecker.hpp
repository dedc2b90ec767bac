// The application's model of software updates: one observable state for the settings page and the
// menu bar, the automatic-check preference kept in the user defaults and in step with the framework,
// and the guard that stops input once before the framework may restart the application. It creates
// its updater service on first start through a factory. Main queue only; own it by a shared_ptr.
//
// Seams for the application shell: set `prepareForInstallation` (stop input once; true when stopped)
// and `resumeAfterCancelledInstallation` (restart input) before `start`; set `onUserInterfaceChanged`;
// call `start` when the menu-bar item is ready and `prepareInstallation` at termination.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quillcast_Mac/App/UpdateServicing.hpp"
#include "platform/Foundation/ObservableObject.hpp"
#include "platform/Foundation/Published.hpp"

namespace quillcast::platform {
class UserDefaults;
}

namespace quillcast {

class UpdateChecker final : public platform::ObservableObject,
                            public std::enable_shared_from_this<UpdateChecker> {
  public:
    struct State {
        enum class Kind {
            idle,
            checking,
            current,
            available,
            downloading,
            readyToInstall,
            installing,
            failed
        };
        Kind kind = Kind::idle;
        std::string text;  // the display version of `available`, the message of `failed`

        static State of(Kind kind) { return {kind, {}}; }
        static State available(std::string version) { return {Kind::available, std::move(version)}; }
        static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
        friend bool operator==(const State&, const State&) = default;
    };

    using ServiceFactory = std::function<std::shared_ptr<UpdateServicing>()>;

    UpdateChecker(std::shared_ptr<platform::UserDefaults> defaults, ServiceFactory makeService);
    ~UpdateChecker() override;

    platform::Published<State> state{*this, State{}};
    platform::Published<bool> canCheckForUpdates{*this, false};
    platform::Published<bool> isPresentingUserInterface{*this, false};
    // False once a start found that this build carries no update key: nothing checks or starts again.
    platform::Published<bool> isSupported{*this, true};
    // Writing it from the interface stores it and hands it to the framework.
    platform::Published<bool> automaticallyChecks;

    const std::optional<std::string>& availableVersion() const { return availableVersion_; }

    std::function<bool()> prepareForInstallation;
    std::function<void()> resumeAfterCancelledInstallation;
    std::function<void(bool)> onUserInterfaceChanged;

    void start();
    bool isCheckEnabled() const;
    void checkForUpdates();
    void installUpdate();
    // At termination and before a relaunch: runs the prepare hook once; true once input is stopped.
    bool prepareInstallation();
    void handleServiceEvent(const UpdateServiceEvent& event);

    bool hasService() const { return service_ != nullptr; }
    bool isInstallationPrepared() const { return installationPrepared_; }

  private:
    void setState(State value);
    void syncAvailableVersion();
    void didSetAutomaticallyChecks(bool oldValue);
    void abandonPreparedInstallation();

    std::shared_ptr<platform::UserDefaults> defaults_;
    ServiceFactory makeService_;
    std::shared_ptr<UpdateServicing> service_;
    std::optional<std::string> availableVersion_;
    bool applyingBackendPreference_ = false;
    bool installationPrepared_ = false;
    bool preparationInProgress_ = false;
};

}  // namespace quillcast
