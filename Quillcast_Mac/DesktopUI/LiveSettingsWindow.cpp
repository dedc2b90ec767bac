/*
 * Builds the live settings window by passing the controller callbacks, then wiring the desktop's
 * events back to it. While the controller is being constructed, closures create the web host and
 * the GTK backend, and make() keeps both in locals so that they can be joined. The key source and
 * the focus, size and close handlers come afterwards, since they need the finished controller and
 * its window. Separately, openProductLinksOnDesktop() installs a launcher that filters URLs
 * through isProductLink().
 */
#include "Quillcast_Mac/DesktopUI/LiveSettingsWindow.hpp"

#include "Quillcast_Mac/App/DesktopLinks.hpp"
#include "platform/AppKit/DesktopLauncher.hpp"
#include "platform/AppKit/GtkEventMonitors.hpp"
#include "platform/AppKit/GtkPasteboard.hpp"
#include "platform/AppKit/GtkSavePanel.hpp"
#include "platform/AppKit/GtkSession.hpp"
#include "platform/AppKit/GtkWindowBackend.hpp"
#include "platform/AppKit/WorkspaceOpener.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/WebKit/LiveWebKitHost.hpp"
#include "shared/ProductLinks.hpp"

namespace quillcast::LiveSettingsWindow {

namespace {

const platform::Logger& log() {
    static const platform::Logger logger("com.quillcast.mac", "settings");
    return logger;
}

}  // namespace

bool canOpen() {
    return platform::GtkSession::isRunning();
}

std::shared_ptr<DesktopWindowController> make(std::shared_ptr<DesktopCoordinator> coordinator,
                                              std::vector<std::string> languages, bool persistent,
                                              DesktopWindowController::Environment environment) {
    if (!canOpen()) {
        static bool logged = false;
        // std::exchange returns the old flag while setting it, so the first failed call logs and
        // later ones return nullptr silently.
        if (!std::exchange(logged, true))
            log().notice("settings_window_unavailable reason=%s",
                         platform::GtkSession::isBuilt() ? "no_display" : "built_without_webkitgtk");
        return nullptr;
    }
    platform::NSApplication& application =
        environment.application ? *environment.application : platform::NSApplication::shared();
    // Written back so that the controller gets the same application as the close handler below,
    // even when the caller gave none.
    environment.application = &application;

    // Made by the controller's construction, in this order: the engine, the window, then both views.
    std::shared_ptr<platform::LiveWebKitHost> host;
    std::shared_ptr<platform::GtkWindowBackend> backend;
    environment.engine = nullptr;
    // This closure, prepareViews and factory capture locals of make() by reference, so they may
    // run only before it returns. host keeps the concrete type because prepareViews needs attach()
    // and gtkWidget().
    environment.makeEngine = [&host](const std::shared_ptr<platform::WKWebViewConfiguration>& configuration) {
        host = platform::LiveWebKitHost::make(configuration);
        return std::shared_ptr<platform::JavaScriptHost>(host);
    };
    environment.prepareViews = [&](const std::shared_ptr<DesktopWebView>& view,
                                   const std::shared_ptr<platform::NSWindow>& window) {
        // If either part is missing when this runs, nothing is joined; if one is still missing
        // after construction, make() returns nullptr.
        if (!host || !backend) return;
        host->attach(view);
        // The desktop draws the title bar and its buttons above the page.
        window->removeStandardWindowButtons();
        view->setTitleBarOutsidePage(true);
        backend->setContent(host->gtkWidget());
        backend->setFrame(window->frame());
        window->setBackend(backend);
    };
    environment.bridge.pasteboard = platform::GtkPasteboard::make();
    environment.bridge.savePanel = platform::GtkSavePanel::make();
    // The window's own keys reach the shortcut recorder, unless the caller brought a source of its own.
    std::shared_ptr<platform::GtkEventMonitors> keys;
    if (!environment.bridge.events) {
        keys = platform::GtkEventMonitors::make();
        environment.bridge.events = keys;
    }
    auto factory = [&backend](platform::NSWindowStyleMask style, platform::CGRect content) {
        backend = platform::GtkWindowBackend::make("Quillcast", content.size,
                                                   DesktopWindowController::minimumContentSize);
        return DesktopWindowController::makeWindow(style, content);
    };
    auto controller = DesktopWindowController::make(std::move(coordinator), std::move(languages), persistent,
                                                    factory, std::move(environment));
    if (!host || !backend) return nullptr;
    // keys is null when the caller brought its own event source. Attaching waits until here
    // because the GTK window exists only once the factory has run.
    if (keys) keys->attach(backend->gtkWindow(), controller->window());

    // The desktop's requests reach the controller and the application while both are alive.
    const std::weak_ptr<DesktopWindowController> weak = controller;
    const std::weak_ptr<platform::NSWindow> weakWindow = controller->window();
    platform::NSApplication* app = &application;
    // The handlers live in the backend, so strong captures would let it keep the controller and
    // window alive. The close handler's app is a plain pointer, so the application must outlive
    // the backend.
    backend->events.keyChanged = [weak, weakWindow](bool key) {
        const auto self = weak.lock();
        const auto window = weakWindow.lock();
        if (!self || !window) return;
        window->desktopDidChangeKey(key);
        if (key) {
            self->windowDidBecomeKey();
        } else {
            self->windowDidResignKey();
        }
    };
    backend->events.resized = [weak, weakWindow](platform::CGSize size) {
        const auto self = weak.lock();
        const auto window = weakWindow.lock();
        if (!self || !window) return;
        window->desktopDidResize(size);
        self->windowGeometryChanged();
    };
    backend->events.closeRequested = [weak, weakWindow, app] {
        const auto window = weakWindow.lock();
        if (!window) return;
        // The close goes ahead even when the controller is gone. self ends with this statement, so
        // this handler holds only the window during closeWindow().
        if (const auto self = weak.lock()) self->windowWillClose();
        app->closeWindow(window);  // the delegate may release the controller here
    };
    return controller;
}

bool isProductLink(const std::string& url) {
    // Whole strings are compared, so a product address with an added query or fragment does not
    // match.
    return url == ProductLinks::website() || url == ProductLinks::privacyPolicy() ||
           url == supportMailURL().absoluteString() || url == releasesPageURL().absoluteString();
}

void openProductLinksOnDesktop() {
    if (!canOpen()) return;
    platform::WorkspaceOpener::shared()->setLauncher([](const std::string& url) {
        if (isProductLink(url)) platform::DesktopLauncher::openWithDefaultHandler(url);
    });
}

}  // namespace quillcast::LiveSettingsWindow
