/*
 * Keeps the application's window list and carries out window closing, the About panel and
 * termination. Closing the About panel on the desktop comes back through closeWindow, so it is
 * announced like other closings. Termination is decided by the delegate, which is held weakly and
 * may be gone; then nothing objects.
 */
#include "platform/AppKit/NSApplication.hpp"

#include <algorithm>

namespace quillcast::platform {

NSApplication::NSApplication(std::shared_ptr<NotificationCenter> center)
    : center_(center ? std::move(center) : NotificationCenter::defaultCenter()) {}

NSApplication& NSApplication::shared() {
    static NSApplication application;
    return application;
}

void NSApplication::setActivationPolicy(NSApplicationActivationPolicy policy) {
    policy_ = policy;
    policyChanges_.push_back(policy);
}

void NSApplication::addWindow(const std::shared_ptr<NSWindow>& window) {
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
}

void NSApplication::closeWindow(const std::shared_ptr<NSWindow>& window) {
    if (!window) return;
    const auto keep = window;  // observers may drop their own reference
    Notification::UserInfo info;
    info.emplace(std::string(windowKey), keep);
    // Posted first, so observers still find the window listed and not yet ordered out by this
    // call.
    center_->post(std::string(windowWillCloseNotification), keep, std::move(info));
    keep->orderOut();
    std::erase(windows_, keep);
    // Forgetting the closed panel makes the next opening build a new window; reuse lasts only
    // while it stays unclosed.
    if (keep == aboutWindow_) aboutWindow_.reset();
}

void NSApplication::orderFrontStandardAboutPanel(AboutPanelOptions options) {
    if (!aboutWindow_)
        aboutWindow_ = std::make_shared<NSWindow>(CGRect{{0, 0}, {285, 320}},
                                                  NSWindowStyleMask::titled | NSWindowStyleMask::closable);
    addWindow(aboutWindow_);
    aboutWindow_->makeKeyAndOrderFront();
    aboutOptions_ = std::move(options);
    ++aboutPanelCount_;
    if (aboutPresenter_)
        aboutPresenter_(*aboutOptions_, [this, window = std::weak_ptr<NSWindow>(aboutWindow_)] {
            if (auto shown = window.lock(); shown && shown->isVisible()) closeWindow(shown);
        });
}

void NSApplication::finishLaunching() {
    if (auto delegate = delegate_.lock()) delegate->applicationDidFinishLaunching();
}

void NSApplication::terminate() {
    if (terminated_) return;
    // Counts refused requests too. A terminateLater reply stops here just as terminateCancel does,
    // and a later call asks the delegate again.
    ++terminateRequests_;
    auto delegate = delegate_.lock();
    if (delegate &&
        delegate->applicationShouldTerminate() != NSApplicationDelegate::TerminateReply::terminateNow)
        return;
    if (delegate) delegate->applicationWillTerminate();
    terminated_ = true;
}

}  // namespace quillcast::platform
