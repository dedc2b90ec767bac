/*
 * Builds the settings window around one web view, brings it to the front, and keeps page and
 * window in step. Construction has two stages, because the second hands out shared_from_this(),
 * which needs a shared_ptr that already owns the controller. The first metrics go out when the
 * bridge calls onReady; after that, layout, appearance, key and geometry events send them again
 * only if they changed. The same push sets the header height by which hit testing and mouse
 * handling tell a window drag from a click for the page. Activation has at most one retry pending,
 * dropped on key status, closing, a new activation or destruction.
 */
#include "Quillcast_Mac/DesktopUI/DesktopWindowController.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "Quillcast_Mac/DesktopUI/DesktopUISchemeHandler.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Precondition.hpp"
#include "platform/WebKit/RecordingJavaScriptHost.hpp"

namespace quillcast {

using platform::CGPoint;
using platform::CGRect;
using platform::NSWindow;
using platform::NSWindowButton;

namespace {

// The shortest decimal that reads back as the same double, with ".0" on whole numbers (26.0); plain
// notation from 1e-4 up to 1e16, exponent notation outside. REQUIRES: a finite value.
std::string javaScriptNumber(double value) {
    // Far more room than needed: plain notation stays below 1e16 and the shortest form has at most
    // 17 significant digits, so the conversion cannot run out of space and its error code is not
    // read.
    char buffer[400];
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                              : std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 0.5 and 1e+20 stay as they are; appending to the latter would give "1e+20.0", which is not a
    // number.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

DesktopWebView::DesktopWebView(CGRect frame, std::shared_ptr<platform::WKWebViewConfiguration> configuration,
                               std::shared_ptr<platform::JavaScriptHost> host)
    : WKWebView(frame, std::move(configuration), std::move(host)) {}

std::string DesktopWebView::windowMetricsScript(CGPoint metrics) {
    // y goes first although CGPoint stores x first: {91, 26} becomes
    // "window.__applyWindowMetrics(26.0, 91.0)".
    return std::string(metricsFunction) + javaScriptNumber(metrics.y) + ", " + javaScriptNumber(metrics.x) +
           ")";
}

void DesktopWebView::pushWindowMetrics(bool force) {
    const NSWindow* window = this->window();
    if (!window) return;
    if (!force && !lastMetrics_) return;
    const CGPoint metrics = windowChromeMetrics(*window);
    // An unforced call that gets here has a last value, so the dereference holds. A forced call
    // sends even equal metrics, since a newly loaded page has none yet.
    if (!force && metrics == *lastMetrics_) return;
    lastMetrics_ = metrics;
    // The buttons sit at the header's vertical centre, so twice their y is its height: 26 gives
    // 52, the initial height, and 20 in full screen gives 40.
    headerHeight_ = 2 * metrics.y;
    evaluateJavaScript(windowMetricsScript(metrics));
}

CGPoint DesktopWebView::windowChromeMetrics(const NSWindow& window) const {
    // Tested first, so full screen wins even when the title bar is drawn outside the page.
    if (contains(window.styleMask(), platform::NSWindowStyleMask::fullScreen)) return fullScreenMetrics;
    if (titleBarOutsidePage_) return desktopTitleBarMetrics;
    const platform::NSButton* close = window.standardWindowButton(NSWindowButton::closeButton);
    const platform::NSButton* zoom = window.standardWindowButton(NSWindowButton::zoomButton);
    // Both buttons in the window, and this view in it too: positions only compare within one window.
    if (!close || !zoom || close->window() != &window || zoom->window() != &window ||
        this->window() != &window) {
        return fallbackMetrics;
    }
    // A button without an area has no centre or edge to measure.
    if (close->bounds().isEmpty() || zoom->bounds().isEmpty()) return fallbackMetrics;

    const CGRect own = bounds();
    const CGRect closeRect = convertRectFromView(close->bounds(), close);
    // Distance from the top edge in either orientation. In an unflipped view 560 high, a close
    // button centred at 534 gives 26; with the zoom button ending at 79, the result is {79 + 12,
    // 26}, the same as the fallback.
    const double y = isFlipped() ? closeRect.midY() - own.minY() : own.maxY() - closeRect.midY();
    const CGRect zoomRect = convertRectFromView(zoom->bounds(), zoom);
    const double w = zoomRect.maxX() - own.minX();
    // The comparisons fail for NaN, and the finiteness checks keep the script's numbers finite.
    const bool inside = y > 0 && y < own.height() / 2 && w > 0 && w < own.width() / 2;
    // Buttons outside the upper left quarter of the view do not fit the page's layout. Both values
    // are then replaced together, never one alone.
    if (!inside || !std::isfinite(y) || !std::isfinite(w + buttonTrailingGap)) return fallbackMetrics;
    return {w + buttonTrailingGap, y};
}

CGPoint DesktopWebView::fromTopLeft(CGPoint point) const {
    const CGRect own = bounds();
    // In an unflipped view 560 high with its origin at zero, a point at y 550 lies 10 below the
    // top.
    return {point.x - own.minX(), isFlipped() ? point.y - own.minY() : own.maxY() - point.y};
}

bool DesktopWebView::isWindowDragRegion(CGPoint point) const {
    if (isEditingPencil_ || !bounds().contains(point)) return false;
    // Until the page has reported its interactive rectangles, every click belongs to the page.
    if (interactiveExclusionRects_.empty()) return false;
    // The header height, the sidebar width and the page's rectangles all count from the top left,
    // so the point is converted once before the comparisons. The rectangles are tested first and
    // win over header and sidebar.
    const CGPoint page = fromTopLeft(point);
    for (const CGRect& excluded : interactiveExclusionRects_) {
        if (excluded.contains(page)) return false;
    }
    // The header's lower edge belongs to it, the sidebar's right edge does not: with a header of
    // 52 and a sidebar of 200, y 52 drags, while x 200 below the header goes to the page.
    return page.y <= headerHeight_ || page.x < sidebarWidth_;
}

// An empty list turns window dragging off until the next report, because isWindowDragRegion takes
// it to mean that nothing was reported.
void DesktopWebView::setDragRegions(double sidebarWidth, std::vector<CGRect> interactiveExclusionRects) {
    sidebarWidth_ = sidebarWidth;
    interactiveExclusionRects_ = std::move(interactiveExclusionRects);
}

void DesktopWebView::layout() {
    // The base class lays out first, so the push measures the new geometry.
    WKWebView::layout();
    pushWindowMetrics(false);
}

void DesktopWebView::viewDidChangeEffectiveAppearance() {
    WKWebView::viewDidChangeEffectiveAppearance();
    pushWindowMetrics(false);
}

platform::NSView* DesktopWebView::hitTest(CGPoint point) {
    // The point arrives in the superview's coordinates. Returning this view instead of a subview
    // is what brings the click to mouseDown below.
    if (isWindowDragRegion(convertPointFromView(point, superview()))) return this;
    return WKWebView::hitTest(point);
}

void DesktopWebView::mouseDown(const platform::NSEvent& event) {
    // A null view stands for window coordinates, the ones an event's location uses.
    const CGPoint point = convertPointFromView(event.locationInWindow, nullptr);
    NSWindow* window = this->window();
    // The region is tested again because the base hit test can also return this view for a click
    // that belongs to the page.
    if (event.type != platform::NSEventType::leftMouseDown || !window || !isWindowDragRegion(point)) {
        WKWebView::mouseDown(event);
        return;
    }
    // Only the header zooms. A double click in the sidebar below it starts a drag, as a single
    // click does.
    if (event.clickCount == 2 && fromTopLeft(point).y <= headerHeight_) {
        window->performZoom();
        return;
    }
    window->performWindowDrag(event);
}

void DesktopWebView::willOpenMenu(platform::NSMenu& menu, const platform::NSEvent&) {
    // Matching uses identifiers, not titles, so it does not depend on the menu's language. An item
    // without an identifier stays.
    menu.removeItemsIf([](const platform::NSMenuItem& item) {
        if (!item.identifier) return false;
        const std::string& id = *item.identifier;
        return id.find("Reload") != std::string::npos || id.find("Back") != std::string::npos ||
               id.find("Forward") != std::string::npos;
    });
}

void WeakScriptMessageHandler::didReceiveScriptMessage(platform::WKUserContentController& controller,
                                                       const platform::WKScriptMessage& message) {
    // The locked pointer keeps the delegate alive until the call returns.
    if (const auto target = delegate.lock()) target->didReceiveScriptMessage(controller, message);
}

std::shared_ptr<DesktopWindowController> DesktopWindowController::make(
    std::shared_ptr<DesktopCoordinator> coordinator, std::vector<std::string> languages, bool persistent,
    WindowFactory factory, Environment environment) {
    // The constructor is public only so that make_shared can reach it. A controller built without
    // finish() has no content view, no bridge callbacks and no page.
    auto controller =
        std::make_shared<DesktopWindowController>(Private{}, std::move(coordinator), std::move(languages),
                                                  persistent, std::move(factory), std::move(environment));
    controller->finish();
    return controller;
}

std::shared_ptr<NSWindow> DesktopWindowController::makeWindow(platform::NSWindowStyleMask style,
                                                              CGRect contentRect) {
    return std::make_shared<NSWindow>(contentRect, style);
}

platform::NSDynamicColor DesktopWindowController::backgroundColor() {
    return {{246 / 255.0, 246 / 255.0, 248 / 255.0, 1}, {26 / 255.0, 26 / 255.0, 30 / 255.0, 1}};
}

DesktopWindowController::DesktopWindowController(Private, std::shared_ptr<DesktopCoordinator> coordinator,
                                                 std::vector<std::string> languages, bool persistent,
                                                 WindowFactory factory, Environment environment)
    : application_(environment.application ? *environment.application : platform::NSApplication::shared()),
      workspace_(environment.workspace ? std::move(environment.workspace)
                                       : platform::SimulatedWorkspace::system()),
      screens_(std::move(environment.screens)) {
    // The bridge first, then the configuration with the page's scheme and its message handler.
    DesktopUIBridge::Dependencies bridgeDependencies = std::move(environment.bridge);
    // The coordinator and languages passed as arguments replace whatever the environment's bridge
    // settings held, while a screen list set there is kept.
    bridgeDependencies.coordinator = std::move(coordinator);
    bridgeDependencies.languages = std::move(languages);
    if (!bridgeDependencies.screens) bridgeDependencies.screens = screens_;
    bridge_ = DesktopUIBridge::make(std::move(bridgeDependencies));

    // The configuration is complete before makeEngine sees it further down; a scheme or handler
    // added later would come after the engine was made.
    configuration_ = std::make_shared<platform::WKWebViewConfiguration>();
    if (!persistent) configuration_->websiteDataStore = platform::WKWebsiteDataStore::nonPersistent;
    configuration_->setURLSchemeHandler(
        std::make_shared<DesktopUISchemeHandler>(environment.bundle ? *environment.bundle
                                                                    : platform::Bundle::main()),
        urlScheme);
    configuration_->userContentController->addScriptMessageHandler(
        std::make_shared<WeakScriptMessageHandler>(bridge_), std::string(messageHandlerName));
    configuration_->elementFullscreenEnabled = false;

    std::shared_ptr<platform::JavaScriptHost> engine = std::move(environment.engine);
    if (!engine && environment.makeEngine) engine = environment.makeEngine(configuration_);
    if (!engine) engine = std::make_shared<platform::RecordingJavaScriptHost>();
    // Kept for finish(), since neither the view nor the window exists yet.
    prepareViews_ = std::move(environment.prepareViews);
    webView_ =
        std::make_shared<DesktopWebView>(CGRect{{0, 0}, contentSize}, configuration_, std::move(engine));
    webView_->setFillsSuperview(true);

    using Style = platform::NSWindowStyleMask;
    window_ = (factory ? factory : WindowFactory(&makeWindow))(Style::titled | Style::closable |
                                                                   Style::miniaturizable | Style::resizable |
                                                                   Style::fullSizeContentView,
                                                               CGRect{{0, 0}, contentSize});
    // Everything below, and most methods, use the window without a null check.
    QC_PRECONDITION(window_ != nullptr, "the window factory made no window");
    NSWindow& window = *window_;
    window.setIdentifier(std::string(windowIdentifier));
    window.title = "Quillcast";
    window.titleHidden = true;
    window.titlebarAppearsTransparent = true;
    window.toolbar = platform::NSToolbar{std::string(toolbarIdentifier), false,
                                         platform::NSToolbar::DisplayMode::iconOnly};
    window.toolbarStyle = platform::NSWindowToolbarStyle::unified;
    window.titlebarSeparatorStyle = platform::NSTitlebarSeparatorStyle::none;
    window.movableByWindowBackground = false;  // the web view drags the window
    window.contentMinSize = minimumContentSize;
    // Gives the window a place when no saved frame is found; a restored frame replaces it.
    centreOnFirstScreen(window);

    if (persistent) {
        // The legacy name is tried only when nothing is saved under the current one.
        if (!window.setFrameUsingName(autosaveName) && window.setFrameUsingName(legacyAutosaveName)) {
            const CGRect restored = window.frame();
            // Only a window still at the old default size is shrunk; another size was chosen by
            // the user and stays.
            if (restored.size == legacySize) {
                // Half the difference on each side keeps the centre: dx is (960 - 780) / 2 = 90
                // and dy is (680 - 560) / 2 = 60, so an origin of (100, 100) becomes (190, 160).
                const double dx = (legacySize.width - contentSize.width) / 2;
                const double dy = (legacySize.height - contentSize.height) / 2;
                window.setFrame({{restored.origin.x + dx, restored.origin.y + dy}, contentSize}, false);
            }
        }
        // The saved frame may lie on a screen that is no longer connected.
        fitFrameToScreens(window);
        // Named last, so that the trial frames above are not saved under this name.
        window.setFrameAutosaveName(std::string(autosaveName));
    }
    window.backgroundColor = backgroundColor();
}

void DesktopWindowController::finish() {
    window_->setContentView(webView_);
    // The delegate, the bridge's targets and its callbacks are all in place before load(), so the
    // page's first navigation and messages find them.
    webView_->setNavigationDelegate(shared_from_this());

    bridge_->setWebView(webView_);
    bridge_->setWindow(window_);
    // The bridge stores the callbacks; a strong pointer in them would let the bridge keep the view
    // alive.
    const std::weak_ptr<DesktopWebView> weakView = webView_;
    bridge_->onReady = [weakView] {
        if (const auto view = weakView.lock()) view->pushWindowMetrics(true);
    };
    bridge_->onDragRegions = [weakView](double width, std::vector<CGRect> rectangles) {
        if (const auto view = weakView.lock()) view->setDragRegions(width, std::move(rectangles));
    };
    // The exchange empties the member before the call, so the hook runs once and what it captured
    // is released afterwards.
    if (prepareViews_) std::exchange(prepareViews_, nullptr)(webView_, window_);
    // The engine applies the 60 s load time-out of the settings page.
    webView_->load(platform::URLRequest{platform::URL::parse(DesktopUIBridge::pageURL)});
}

DesktopWindowController::~DesktopWindowController() {
    cancelActivationRetry();
    // The bridge is shared and may outlive the controller, so a recording is ended here and not
    // left to the bridge's release.
    bridge_->shortcutRecorder().stop();
}

namespace {

// The screens with an area to put a window on; one that reports none is no place to fit it to.
std::vector<platform::NSScreen> usableScreens(const std::shared_ptr<const platform::NSScreenList>& list) {
    std::vector<platform::NSScreen> screens = list ? list->screens() : std::vector<platform::NSScreen>{};
    std::erase_if(screens, [](const platform::NSScreen& screen) {
        // Written as a negation so that a NaN size is dropped too.
        return !(screen.visibleFrame.width() > 0 && screen.visibleFrame.height() > 0);
    });
    return screens;
}

}  // namespace

void DesktopWindowController::centreOnFirstScreen(NSWindow& window) const {
    const auto screens = usableScreens(screens_);
    if (screens.empty()) return;
    const CGRect visible = screens.front().visibleFrame;
    const CGRect frame = window.frame();
    // A window of 780 by 560 on a visible frame of 1000 by 500 at the origin becomes 780 by 500 at
    // (110, 0).
    const double width = std::min(frame.width(), visible.width());
    const double height = std::min(frame.height(), visible.height());
    window.setFrame(
        {{std::round(visible.midX() - width / 2), std::round(visible.midY() - height / 2)}, {width, height}},
        false);
}

void DesktopWindowController::fitFrameToScreens(NSWindow& window) const {
    const auto screens = usableScreens(screens_);
    if (screens.empty()) return;
    const CGRect frame = window.frame();
    for (const auto& screen : screens)
        if (frame.intersects(screen.visibleFrame)) return;
    centreOnFirstScreen(window);
}

void DesktopWindowController::present() {
    // Noted before activation changes it; the retry compares against this application.
    const auto previous = workspace_->frontmostApplication();
    const std::weak_ptr<DesktopWindowController> weak = weak_from_this();
    // The block runs after the rest of this method, and does nothing if the controller is gone by
    // then.
    platform::DispatchQueue::main()->async([weak, previous] {
        if (const auto self = weak.lock()) self->activateWindow(previous);
    });
    application_.addWindow(window_);
    bridge_->refreshPermissionStatus();
    // Before the page is ready this sends nothing; onReady delivers the metrics then.
    webView_->pushWindowMetrics(false);
    bridge_->sendNavigatePane();
}

void DesktopWindowController::cancelActivationRetry() {
    if (activationRetry_) activationRetry_->cancel();
    activationRetry_.reset();
}

void DesktopWindowController::activateWindow(
    const std::shared_ptr<platform::NSRunningApplication>& previous) {
    if (!window_) return;
    cancelActivationRetry();
    if (window_->isMiniaturized()) {
        // Restoring finishes later, so the rest of the activation waits for
        // windowDidDeminiaturize, which this flag lets through.
        focusAfterRestore_ = true;
        application_.activate();
        window_->deminiaturize();
        return;
    }
    // Screens may have changed since the window was last shown.
    fitFrameToScreens(*window_);
    window_->makeKeyAndOrderFront();
    application_.activate();
    // Without a previous application, the retry could not tell whether the user has moved on, so
    // none is made.
    if (application_.isActive() || !previous) return;
    const std::weak_ptr<DesktopWindowController> weak = weak_from_this();
    activationRetry_ = platform::DispatchWorkItem::make([weak, previous] {
        if (const auto self = weak.lock()) self->retryActivation(previous);
    });
    platform::DispatchQueue::main()->asyncAfter(platform::DispatchTime::now() + activationRetryDelay,
                                                activationRetry_);
}

void DesktopWindowController::retryActivation(
    const std::shared_ptr<platform::NSRunningApplication>& previous) {
    // The item has fired; clearing it makes hasActivationRetry() report false.
    activationRetry_.reset();
    if (!window_ || !window_->isVisible() || window_->isMiniaturized()) return;
    // A hidden application or an open modal window is left alone, as bringing the settings forward
    // would disturb it.
    if (application_.isActive() || application_.isHidden() || application_.hasModalWindow()) return;
    // A different application in front means the user switched meanwhile, and the focus is not
    // taken from it.
    if (workspace_->frontmostApplication() != previous) return;
    application_.activate();
    window_->makeKeyAndOrderFront();
}

void DesktopWindowController::windowDidBecomeKey() {
    // Key status shows that the window has the focus, so a pending retry has no more to do.
    cancelActivationRetry();
    static const platform::Logger log("com.quillcast.mac", "settings");
    log.debug("settings_key key=%s visible=%s", window_ && window_->isKeyWindow() ? "true" : "false",
              window_ && window_->isVisible() ? "true" : "false");
    webView_->pushWindowMetrics(false);
}

void DesktopWindowController::windowDidResignKey() {
    // Keystrokes now go to another window, so a shortcut recording cannot go on.
    bridge_->shortcutRecorder().stop();
}

void DesktopWindowController::windowWillClose() {
    // Otherwise a late restore event would bring the closing window to the front again.
    focusAfterRestore_ = false;
    cancelActivationRetry();
    bridge_->shortcutRecorder().stop();
}

void DesktopWindowController::windowDidDeminiaturize() {
    // A restore that activateWindow did not ask for, such as a click in the Dock, needs no
    // activation from here.
    if (!focusAfterRestore_) return;
    // Cleared first, so one request leads to one activation.
    focusAfterRestore_ = false;
    activateWindow(workspace_->frontmostApplication());
}

void DesktopWindowController::windowGeometryChanged() {
    webView_->pushWindowMetrics(false);
}

void DesktopWindowController::decidePolicyForNavigationAction(
    platform::WKWebView&, const platform::WKNavigationAction& action,
    std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) {
    const auto& url = action.request.url;
    // The whole string must match: the same page with a query or fragment is refused, as is a
    // missing URL. The handler is called exactly once either way, as WebKit requires.
    const bool page = url && url->absoluteString() == DesktopUIBridge::pageURL;
    decisionHandler(page ? platform::WKNavigationActionPolicy::allow
                         : platform::WKNavigationActionPolicy::cancel);
}

void DesktopWindowController::webContentProcessDidTerminate(platform::WKWebView&) {
    // The page that showed the recording is gone. The reloaded one gets its metrics from the
    // forced push in onReady, since unforced pushes skip values equal to the last ones sent.
    bridge_->shortcutRecorder().stop();
    webView_->reload();
}

}  // namespace quillcast
