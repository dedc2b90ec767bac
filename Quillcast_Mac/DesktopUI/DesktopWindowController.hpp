// The settings window's web view. The page draws its own title-bar area, header band and sidebar under
// a transparent title bar; this view tells it where the window's title-bar buttons are (the window
// metrics), turns clicks on the page's background (the header band and the sidebar strip, outside the
// rectangles the page reports as interactive) into window drags and title-bar zooms, and keeps
// navigation items out of the context menu. Main thread only.
//
// The page learns the metrics only through "window.__applyWindowMetrics(y, x)", a script built from
// two finite numbers; nothing else this view sends is script text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AppKit/NSApplication.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/WebKit/WKWebView.hpp"

namespace quillcast {

class AppCoordinator;

class DesktopWebView final : public platform::WKWebView {
  public:
    static constexpr double initialHeaderHeight = 52;
    // x: leading inset of the page's title area; y: centre of the title-bar buttons from the top.
    static constexpr platform::CGPoint fullScreenMetrics{16, 20};
    static constexpr platform::CGPoint fallbackMetrics{91, 26};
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
    std::vector<platform::CGRect> interactiveExclusionRects_;
    bool isEditingPencil_ = false;
};

// The settings window controller: made from the coordinator and the preferred languages, it owns the
// settings window (identifier "settings") and shows it on present(). The Linux window is a recorded
// stand-in: presenting adds it to the application's windows, visible and key; the web view showing
// the settings page joins it with the page work. Main thread only.
class DesktopWindowController {
  public:
    static constexpr std::string_view windowIdentifier = "settings";

    DesktopWindowController(std::shared_ptr<AppCoordinator> coordinator, std::vector<std::string> languages,
                            platform::NSApplication& application);

    // Shows the window and makes it key.
    void present();
    int presentCount() const { return presentCount_; }

    const std::shared_ptr<platform::NSWindow>& window() const { return window_; }
    const std::vector<std::string>& languages() const { return languages_; }

  private:
    std::shared_ptr<AppCoordinator> coordinator_;
    std::vector<std::string> languages_;
    platform::NSApplication& application_;
    std::shared_ptr<platform::NSWindow> window_;
    int presentCount_ = 0;
};

}  // namespace quillcast
