/*
 * Switches the application between a regular one and a menu-bar accessory as its windows come and
 * go. showSettings, showAbout and a visible updater make it regular; a closing managed window or a
 * hidden updater leads to returnToAccessoryIfIdle, which looks at what is still visible. Windows
 * are recognised by identifier, so showAbout has to tag the panel it opened. attach must come
 * first, since showSettings and shutDown do nothing without a coordinator.
 */
#include "Quillcast_Mac/Shell/QuillcastAppDelegate.hpp"

#include <algorithm>
#include <set>

#include "Quillcast_Mac/DesktopUI/LiveSettingsWindow.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/ProductLinks.hpp"

namespace quillcast {

using platform::NSApplication;
using Policy = platform::NSApplicationActivationPolicy;

namespace {

// Both the close handler and the idle check use this set, so a window missing from it neither
// keeps the application regular nor triggers the return to accessory when it closes.
const std::set<std::string, std::less<>>& managedWindowIdentifiers() {
    static const std::set<std::string, std::less<>> identifiers{
        std::string(DesktopWindowController::windowIdentifier),
        std::string(QuillcastAppDelegate::aboutWindowIdentifier)};
    return identifiers;
}

}  // namespace

QuillcastAppDelegate::QuillcastAppDelegate(platform::NSApplication& application,
                                           std::function<std::vector<std::string>()> preferredLanguages)
    : application_(application), preferredLanguages_(std::move(preferredLanguages)) {}

void QuillcastAppDelegate::attach(const std::shared_ptr<AppCoordinator>& attached) {
    if (!attached || coordinator == attached) return;
    coordinator = attached;
    const auto checker = coordinator->updateChecker();
    const std::weak_ptr<QuillcastAppDelegate> weak = weak_from_this();
    // Installed before start, so that a change the checker reports while starting is not lost.
    checker->onUserInterfaceChanged = [weak](bool visible) {
        if (auto self = weak.lock()) self->updaterInterfaceChanged(visible);
    };
    if (coordinator->startsSystemServices) checker->start();
}

void QuillcastAppDelegate::showSettings() {
    if (!coordinator) return;
    application_.setActivationPolicy(Policy::regular);
    if (!settings) {
        DesktopWindowController::Environment environment;
        environment.application = &application_;
        // Passed to the live window without being moved, because the fallback below still needs
        // them when that returns nothing.
        auto languages = preferredLanguages_ ? preferredLanguages_() : std::vector<std::string>{};
        // On the desktop when a window can open; else the recorded stand-in (logged once).
        settings = LiveSettingsWindow::make(coordinator->desktop(), languages, true, environment);
        if (!settings)
            settings =
                DesktopWindowController::make(coordinator->desktop(), std::move(languages), true,
                                              &DesktopWindowController::makeWindow, std::move(environment));
    }
    settings->present();
}

platform::NSAttributedString QuillcastAppDelegate::aboutCredits() {
    const std::string& website = ProductLinks::website();
    const std::vector<platform::NSAttributedRun> links{{website, website},
                                                       {"Privacy", ProductLinks::privacyPolicy()},
                                                       {"Support", ProductLinks::supportMailURL()}};
    platform::NSAttributedString credits;
    for (const auto& link : links) {
        credits.push_back(link);
        // The site ends its line; Privacy and Support share the next, each followed by four
        // spaces.
        credits.push_back({link.link == website ? "\n" : "    ", std::nullopt});
    }
    return credits;
}

void QuillcastAppDelegate::showAbout() {
    application_.setActivationPolicy(Policy::regular);
    application_.activate();
    // The About panel is found by comparison: the first window visible afterwards that was not
    // visible before and is not the settings window gets the identifier. When the panel was
    // already open nothing new appears, and it keeps the identifier from its first showing.
    std::set<const platform::NSWindow*> visibleBefore;
    for (const auto& window : application_.windows())
        if (window->isVisible()) visibleBefore.insert(window.get());
    application_.orderFrontStandardAboutPanel({aboutCredits(), true});
    const platform::NSWindow* settingsWindow = settings ? settings->window().get() : nullptr;
    for (const auto& window : application_.windows()) {
        if (!window->isVisible() || visibleBefore.contains(window.get()) || window.get() == settingsWindow)
            continue;
        window->setIdentifier(std::string(aboutWindowIdentifier));
        break;
    }
}

void QuillcastAppDelegate::updaterInterfaceChanged(bool visible) {
    updaterUserInterfaceVisible = visible;
    if (visible) {
        application_.setActivationPolicy(Policy::regular);
        application_.activate();
    } else {
        returnToAccessoryIfIdle();
    }
}

void QuillcastAppDelegate::returnToAccessoryIfIdle() {
    if (updaterUserInterfaceVisible) return;
    const auto& managed = managedWindowIdentifiers();
    const bool managedVisible =
        std::any_of(application_.windows().begin(), application_.windows().end(), [&](const auto& w) {
            return w->isVisible() && w->identifier() && managed.contains(*w->identifier());
        });
    if (!managedVisible) application_.setActivationPolicy(Policy::accessory);
}

void QuillcastAppDelegate::applicationDidFinishLaunching() {
    const std::weak_ptr<QuillcastAppDelegate> weak = weak_from_this();
    windowCloseObservation_ =
        application_.center()->addObserver(std::string(NSApplication::windowWillCloseNotification), nullptr,
                                           nullptr, [weak](const platform::Notification& notification) {
                                               if (auto self = weak.lock())
                                                   self->appWindowWillClose(notification);
                                           });
}

void QuillcastAppDelegate::appWindowWillClose(const platform::Notification& notification) {
    const auto* window = notification.info<std::shared_ptr<platform::NSWindow>>(NSApplication::windowKey);
    if (!window || !*window) return;
    const auto& identifier = (*window)->identifier();
    if (!identifier || !managedWindowIdentifiers().contains(*identifier)) return;
    // Dropping the controller makes the next showSettings build a new one; closing About leaves it
    // in place.
    if (settings && settings->window() == *window) settings.reset();
    const std::weak_ptr<QuillcastAppDelegate> weak = weak_from_this();
    // The notification comes before the window is gone. Checked now, it would still count as
    // visible and the application would stay regular, so the check waits for a later turn of the
    // main queue.
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->returnToAccessoryIfIdle();
    });
}

platform::NSApplicationDelegate::TerminateReply QuillcastAppDelegate::applicationShouldTerminate() {
    shutDown();
    return TerminateReply::terminateNow;
}

void QuillcastAppDelegate::applicationWillTerminate() {
    shutDown();
}

// Reached from both termination hooks, so it has to tolerate a second call: prepareInstallation
// runs each time, stopInput only while the flag is unset.
void QuillcastAppDelegate::shutDown() {
    if (!coordinator) return;
    // Holds the coordinator through the calls even if one of them clears the member.
    const auto keep = coordinator;
    keep->updateChecker()->prepareInstallation();
    if (!keep->isPreparingForUpdate.get()) {
        // Set before stopInput, so a nested shutDown during it does not stop the input again.
        keep->isPreparingForUpdate = true;
        keep->stopInput();
    }
}

}  // namespace quillcast
