// The application object, simulated: its activation policy, activation, its windows in order, the
// standard About panel, the delegate's launch and termination calls. Linux draws nothing, so every
// change is kept for tests to read (the policy history, activations, About panel openings). Window
// closings are announced on the application's notification center before the window leaves the screen.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AppKit/NSApplicationActivationPolicy.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/Foundation/NotificationCenter.hpp"

namespace quillcast::platform {

// One run of an attributed string: its text and, for a link, the URL it opens.
struct NSAttributedRun {
    std::string text;
    std::optional<std::string> link;
    friend bool operator==(const NSAttributedRun&, const NSAttributedRun&) = default;
};
using NSAttributedString = std::vector<NSAttributedRun>;

class NSApplicationDelegate {
  public:
    enum class TerminateReply : std::uint8_t { terminateCancel, terminateNow, terminateLater };

    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::terminateNow; }
    virtual void applicationWillTerminate() {}
};

class NSApplication {
  public:
    // Posted with the closing window under userInfo windowKey (a std::shared_ptr<NSWindow>).
    static constexpr std::string_view windowWillCloseNotification = "NSWindowWillCloseNotification";
    static constexpr std::string_view windowKey = "NSWindow";
    static constexpr std::string_view didBecomeActiveNotification =
        "NSApplicationDidBecomeActiveNotification";

    struct AboutPanelOptions {
        NSAttributedString credits;
        bool applicationIcon = false;
    };

    // Window notifications go to `center` (default: the process's default center).
    explicit NSApplication(std::shared_ptr<NotificationCenter> center = nullptr);
    NSApplication(const NSApplication&) = delete;
    NSApplication& operator=(const NSApplication&) = delete;

    // The process's application object.
    static NSApplication& shared();

    const std::shared_ptr<NotificationCenter>& center() const { return center_; }

    // Starts as accessory: the application is a menu-bar item until a window asks for more.
    NSApplicationActivationPolicy activationPolicy() const { return policy_; }
    void setActivationPolicy(NSApplicationActivationPolicy policy);
    // Every setActivationPolicy call, in order.
    const std::vector<NSApplicationActivationPolicy>& policyChanges() const { return policyChanges_; }
    // Makes the application active, unless a test made another application keep the front.
    void activate() {
        ++activationCount_;
        if (!activationRefused_) active_ = true;
    }
    int activationCount() const { return activationCount_; }
    bool isActive() const { return active_; }
    // Simulated: the application gives up the front (false), or another keeps it against activate().
    void setActive(bool active) { active_ = active; }
    void setActivationRefused(bool refused) { activationRefused_ = refused; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool hasModalWindow() const { return modal_; }
    void setHasModalWindow(bool modal) { modal_ = modal; }

    // Held weakly.
    void setDelegate(const std::shared_ptr<NSApplicationDelegate>& delegate) { delegate_ = delegate; }

    // The application's windows in the order they were added (visible or not).
    const std::vector<std::shared_ptr<NSWindow>>& windows() const { return windows_; }
    // Adds the window unless it is already listed.
    void addWindow(const std::shared_ptr<NSWindow>& window);
    // Announces windowWillCloseNotification, then orders the window out and drops it from the list.
    void closeWindow(const std::shared_ptr<NSWindow>& window);

    // Shows the About panel (one window, made on first use and reused) in front, visible, and hands
    // it to the presenter when one is set.
    void orderFrontStandardAboutPanel(AboutPanelOptions options);
    // Shows the About panel on the desktop too (the live application with a display): called with the
    // options and what to run when the user closes it there, which closes the panel's window here.
    // The application must outlive what the presenter shows.
    using AboutPanelPresenter = std::function<void(const AboutPanelOptions&, std::function<void()> closed)>;
    void setAboutPanelPresenter(AboutPanelPresenter presenter) { aboutPresenter_ = std::move(presenter); }
    const std::optional<AboutPanelOptions>& lastAboutPanelOptions() const { return aboutOptions_; }
    int aboutPanelCount() const { return aboutPanelCount_; }

    // Tells the delegate that launching finished.
    void finishLaunching();
    // Asks the delegate; on terminateNow tells it the application will terminate and marks it
    // terminated. Nothing once terminated.
    void terminate();
    bool isTerminated() const { return terminated_; }
    int terminateRequests() const { return terminateRequests_; }

  private:
    std::shared_ptr<NotificationCenter> center_;
    NSApplicationActivationPolicy policy_ = NSApplicationActivationPolicy::accessory;
    std::vector<NSApplicationActivationPolicy> policyChanges_;
    int activationCount_ = 0;
    bool active_ = false;
    bool activationRefused_ = false;
    bool hidden_ = false;
    bool modal_ = false;
    std::weak_ptr<NSApplicationDelegate> delegate_;
    std::vector<std::shared_ptr<NSWindow>> windows_;
    std::shared_ptr<NSWindow> aboutWindow_;
    std::optional<AboutPanelOptions> aboutOptions_;
    AboutPanelPresenter aboutPresenter_;
    int aboutPanelCount_ = 0;
    bool terminated_ = false;
    int terminateRequests_ = 0;
};

}  // namespace quillcast::platform
