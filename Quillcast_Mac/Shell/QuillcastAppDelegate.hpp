// The application delegate: attaches the coordinator and its update checker, shows the settings
// window and the About panel (the application then becomes a regular one), returns to a menu-bar
// accessory once no managed window ("settings", "about") is visible and the updater's own interface
// is hidden, and at termination stops the coordinator's input once. Main thread only; its deferred
// work and the update checker's callback hold it weakly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopWindowController.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/Foundation/Subscription.hpp"

namespace quillcast {

class QuillcastAppDelegate final : public platform::NSApplicationDelegate,
                                   public std::enable_shared_from_this<QuillcastAppDelegate> {
  public:
    static constexpr std::string_view aboutWindowIdentifier = "about";

    // `preferredLanguages` gives the user's languages in the system's order (default: none).
    explicit QuillcastAppDelegate(platform::NSApplication& application,
                                  std::function<std::vector<std::string>()> preferredLanguages = {});

    std::shared_ptr<AppCoordinator> coordinator;
    std::shared_ptr<DesktopWindowController> settings;
    bool updaterUserInterfaceVisible = false;

    // The label's onReady: a second call with the same coordinator does nothing.
    void attach(const std::shared_ptr<AppCoordinator>& coordinator);
    void showSettings();
    void showAbout();
    void updaterInterfaceChanged(bool visible);
    void returnToAccessoryIfIdle();
    void appWindowWillClose(const platform::Notification& notification);

    // The credits of the About panel: the web site, "Privacy" and "Support" links.
    static platform::NSAttributedString aboutCredits();

    // --- NSApplicationDelegate
    void applicationDidFinishLaunching() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
    TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;

  private:
    void shutDown();

    platform::NSApplication& application_;
    std::function<std::vector<std::string>()> preferredLanguages_;
    platform::Subscription windowCloseObservation_;
};

}  // namespace quillcast
