// The settings window's web view. The page draws its own title-bar area, header band and sidebar under
// a transparent title bar; this view tells it where the window's title-bar buttons are (the window
// metrics), turns clicks on the page's background (the header band and the sidebar strip, outside the
// rectangles the page reports as interactive) into window drags and title-bar zooms, and keeps
// navigation items out of the context menu. Main thread only.
//
// The page learns the metrics only through "window.__applyWindowMetrics(y, x)", a script built from
// two finite numbers; nothing else this view sends is script text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/AppKit/NSWorkspace.hpp"
#include "platform/Dispatch/DispatchWorkItem.hpp"
#include "platform/Foundation/Bundle.hpp"
#include "platform/WebKit/WKWebView.hpp"

namespace quillcast {

class DesktopWebView final : public platform::WKWebView {
  public:
    static constexpr double initialHeaderHeight = 52;
    // x: leading inset of the page's title area; y: centre of the title-bar buttons from the top.
    static constexpr platform::CGPoint fullScreenMetrics{16, 20};
    static constexpr platform::CGPoint fallbackMetrics{91, 26};
    // A title bar the desktop draws above the page: the header keeps its height, with no buttons to
    // clear.
    static constexpr platform::CGPoint desktopTitleBarMetrics{16, 26};
    // Space between the zoom button and the page's title area.
    static constexpr double buttonTrailingGap = 12;
    static constexpr std::string_view metricsFunction = "window.__applyWindowMetrics(";

    DesktopWebView(platform::CGRect frame, std::shared_ptr<platform::WKWebViewConfiguration> configuration,
                   std::shared_ptr<platform::JavaScriptHost> host);

    // Sends the metrics to the page when they changed since the last push, or always when forced.
    // Nothing without a window, and nothing unforced before the first forced push (the page is not
    // ready before).
    void pushWindowMetrics(bool force);
    // The metrics of the window's title-bar buttons, as seen from this view.
    platform::CGPoint windowChromeMetrics(const platform::NSWindow& window) const;
    // Whether a click at `point` (this view's coordinates) moves the window.
    bool isWindowDragRegion(platform::CGPoint point) const;
    // The script that hands `metrics` to the page.
    static std::string windowMetricsScript(platform::CGPoint metrics);

    const std::optional<platform::CGPoint>& lastMetrics() const { return lastMetrics_; }
    // The window's title bar and its buttons are drawn by the desktop, outside the page.
    void setTitleBarOutsidePage(bool outside) { titleBarOutsidePage_ = outside; }
    double headerHeight() const { return headerHeight_; }
    double sidebarWidth() const { return sidebarWidth_; }
    const std::vector<platform::CGRect>& interactiveExclusionRects() const {
        return interactiveExclusionRects_;
    }
    bool isEditingPencil() const { return isEditingPencil_; }

    // The page's last report of its sidebar width and interactive rectangles (page coordinates, origin
    // top left); replaces the previous one whole.
    void setDragRegions(double sidebarWidth, std::vector<platform::CGRect> interactiveExclusionRects);
    void setEditingPencil(bool editing) { isEditingPencil_ = editing; }

    void layout() override;
    void viewDidChangeEffectiveAppearance() override;
    platform::NSView* hitTest(platform::CGPoint point) override;
    void mouseDown(const platform::NSEvent& event) override;
    // Drops the reload, back and forward items, keeping the rest in order.
    void willOpenMenu(platform::NSMenu& menu, const platform::NSEvent& event) override;

  private:
    // `point` measured from the bounds' top-left corner, whether the view is flipped or not.
    platform::CGPoint fromTopLeft(platform::CGPoint point) const;

    std::optional<platform::CGPoint> lastMetrics_;
    double sidebarWidth_ = 0;
    double headerHeight_ = initialHeaderHeight;
    bool titleBarOutsidePage_ = false;
    std::vector<platform::CGRect> interactiveExclusionRects_;
    bool isEditingPencil_ = false;
};

// Hands the page's script messages to its delegate without the user-content controller (which keeps
// its handlers) keeping the delegate alive; drops them once the delegate is gone.
class WeakScriptMessageHandler final : public platform::WKScriptMessageHandler {
  public:
    explicit WeakScriptMessageHandler(std::weak_ptr<platform::WKScriptMessageHandler> delegate)
        : delegate(std::move(delegate)) {}
    void didReceiveScriptMessage(platform::WKUserContentController& controller,
                                 const platform::WKScriptMessage& message) override;

    std::weak_ptr<platform::WKScriptMessageHandler> delegate;
};

// The settings window controller: builds the window (identifier "settings"), its one content view,
// the web view showing "quillcast://ui/index.html", and the page bridge; brings the window to the front
// reliably (one retry 0.15 s later when another application kept the front) and reacts to window and
// web view events. The application delegate keeps it while the window is open and drops it when the
// window closes; releasing it at any moment leaves no block, subscription or recording that runs.
// Main thread only.
class DesktopWindowController final : public platform::WKNavigationDelegate,
                                      public std::enable_shared_from_this<DesktopWindowController> {
  public:
    static constexpr std::string_view windowIdentifier = "settings";
    static constexpr std::string_view autosaveName = "QuillcastTabletSettings";
    static constexpr std::string_view legacyAutosaveName = "QuillcastSettingsWindow";
    static constexpr std::string_view toolbarIdentifier = "QuillcastUnifiedToolbar";
    static constexpr std::string_view urlScheme = "quillcast";
    static constexpr std::string_view messageHandlerName = "quillCast";
    static constexpr platform::CGSize contentSize{780, 560};
    static constexpr platform::CGSize legacySize{960, 680};
    static constexpr platform::CGSize minimumContentSize{720, 500};
    static constexpr double loadTimeout = 60;
    static constexpr double activationRetryDelay = 0.15;

    using WindowFactory =
        std::function<std::shared_ptr<platform::NSWindow>(platform::NSWindowStyleMask, platform::CGRect)>;

    // What the controller runs on. Empty members take the noted default.
    struct Environment {
        platform::NSApplication* application = nullptr;         // default: NSApplication::shared()
        std::shared_ptr<platform::NSWorkspace> workspace;       // default: SimulatedWorkspace::system()
        std::shared_ptr<const platform::NSScreenList> screens;  // default: no screens
        std::shared_ptr<platform::JavaScriptHost> engine;       // default: a recording engine
        // Makes the engine from the finished configuration (the live engine registers its schemes
        // and handlers then); used when `engine` is empty.
        std::function<std::shared_ptr<platform::JavaScriptHost>(
            const std::shared_ptr<platform::WKWebViewConfiguration>&)>
            makeEngine;
        // Told the web view and the window once both exist, before the page loads (the live window
        // takes the engine's widget then).
        std::function<void(const std::shared_ptr<DesktopWebView>&,
                           const std::shared_ptr<platform::NSWindow>&)>
            prepareViews;
        const platform::Bundle* bundle = nullptr;  // default: Bundle::main()
        // What else the bridge is made with; its coordinator and languages are set here.
        DesktopUIBridge::Dependencies bridge;
    };

    static std::shared_ptr<DesktopWindowController> make(std::shared_ptr<DesktopCoordinator> coordinator,
                                                         std::vector<std::string> languages, bool persistent,
                                                         WindowFactory factory, Environment environment);
    // A buffered window, not deferred.
    static std::shared_ptr<platform::NSWindow> makeWindow(platform::NSWindowStyleMask style,
                                                          platform::CGRect contentRect);
    // Dark: sRGB 26, 26, 30; light: 246, 246, 248 (of 255); opaque.
    static platform::NSDynamicColor backgroundColor();
    ~DesktopWindowController() override;

    // Shows the settings: activation on the next main-loop turn; permission refresh, metrics and the
    // pane at once.
    void present();
    void activateWindow(const std::shared_ptr<platform::NSRunningApplication>& previous);
    // Centres a window that lies on no screen on the first screen's visible frame.
    void fitFrameToScreens(platform::NSWindow& window) const;

    // Window events.
    void windowDidBecomeKey();
    void windowDidResignKey();
    void windowWillClose();
    void windowDidDeminiaturize();
    // Resize, backing change, full screen entered or left.
    void windowGeometryChanged();

    // Web view events.
    void decidePolicyForNavigationAction(
        platform::WKWebView& webView, const platform::WKNavigationAction& action,
        std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) override;
    void webContentProcessDidTerminate(platform::WKWebView& webView) override;

    const std::shared_ptr<platform::NSWindow>& window() const { return window_; }
    const std::shared_ptr<DesktopWebView>& webView() const { return webView_; }
    const std::shared_ptr<DesktopUIBridge>& bridge() const { return bridge_; }
    const std::shared_ptr<platform::WKWebViewConfiguration>& configuration() const { return configuration_; }
    const std::vector<std::string>& languages() const { return bridge_->languages(); }
    bool focusAfterRestore() const { return focusAfterRestore_; }
    bool hasActivationRetry() const { return activationRetry_ != nullptr; }

  private:
    struct Private {};

  public:
    DesktopWindowController(Private, std::shared_ptr<DesktopCoordinator> coordinator,
                            std::vector<std::string> languages, bool persistent, WindowFactory factory,
                            Environment environment);

  private:
    void finish();
    void retryActivation(const std::shared_ptr<platform::NSRunningApplication>& previous);
    void cancelActivationRetry();
    // The size clamped to the first screen's visible frame and centred there; nothing without screens.
    void centreOnFirstScreen(platform::NSWindow& window) const;

    platform::NSApplication& application_;
    std::shared_ptr<platform::NSWorkspace> workspace_;
    std::shared_ptr<const platform::NSScreenList> screens_;
    std::shared_ptr<DesktopUIBridge> bridge_;
    std::shared_ptr<platform::WKWebViewConfiguration> configuration_;
    std::shared_ptr<DesktopWebView> webView_;
    std::shared_ptr<platform::NSWindow> window_;
    bool focusAfterRestore_ = false;
    std::shared_ptr<platform::DispatchWorkItem> activationRetry_;
    std::function<void(const std::shared_ptr<DesktopWebView>&, const std::shared_ptr<platform::NSWindow>&)>
        prepareViews_;
};

}  // namespace quillcast
