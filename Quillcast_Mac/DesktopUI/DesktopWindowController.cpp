#include "Quillcast_Mac/DesktopUI/DesktopWindowController.hpp"

#include <charconv>
#include <cmath>

namespace quillcast {

using platform::CGPoint;
using platform::CGRect;
using platform::NSWindow;
using platform::NSWindowButton;

namespace {

// The shortest decimal that reads back as the same double, with ".0" on whole numbers (26.0); plain
// notation from 1e-4 up to 1e16, exponent notation outside. REQUIRES: a finite value.
std::string javaScriptNumber(double value) {
    char buffer[400];
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                              : std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

DesktopWebView::DesktopWebView(CGRect frame, std::shared_ptr<platform::WKWebViewConfiguration> configuration,
                               std::shared_ptr<platform::JavaScriptHost> host)
    : WKWebView(frame, std::move(configuration), std::move(host)) {}

std::string DesktopWebView::windowMetricsScript(CGPoint metrics) {
    return std::string(metricsFunction) + javaScriptNumber(metrics.y) + ", " + javaScriptNumber(metrics.x) +
           ")";
}

void DesktopWebView::pushWindowMetrics(bool force) {
    const NSWindow* window = this->window();
    if (!window) return;
    if (!force && !lastMetrics_) return;
    const CGPoint metrics = windowChromeMetrics(*window);
    if (!force && metrics == *lastMetrics_) return;
    lastMetrics_ = metrics;
    headerHeight_ = 2 * metrics.y;
    evaluateJavaScript(windowMetricsScript(metrics));
}

CGPoint DesktopWebView::windowChromeMetrics(const NSWindow& window) const {
    if (contains(window.styleMask(), platform::NSWindowStyleMask::fullScreen)) return fullScreenMetrics;
    const platform::NSButton* close = window.standardWindowButton(NSWindowButton::closeButton);
    const platform::NSButton* zoom = window.standardWindowButton(NSWindowButton::zoomButton);
    // Both buttons in the window, and this view in it too: positions only compare within one window.
    if (!close || !zoom || close->window() != &window || zoom->window() != &window ||
        this->window() != &window) {
        return fallbackMetrics;
    }
    if (close->bounds().isEmpty() || zoom->bounds().isEmpty()) return fallbackMetrics;

    const CGRect own = bounds();
    const CGRect closeRect = convertRectFromView(close->bounds(), close);
    const double y = isFlipped() ? closeRect.midY() - own.minY() : own.maxY() - closeRect.midY();
    const CGRect zoomRect = convertRectFromView(zoom->bounds(), zoom);
    const double w = zoomRect.maxX() - own.minX();
    // The comparisons fail for NaN, and the finiteness checks keep the script's numbers finite.
    const bool inside = y > 0 && y < own.height() / 2 && w > 0 && w < own.width() / 2;
    if (!inside || !std::isfinite(y) || !std::isfinite(w + buttonTrailingGap)) return fallbackMetrics;
    return {w + buttonTrailingGap, y};
}

CGPoint DesktopWebView::fromTopLeft(CGPoint point) const {
    const CGRect own = bounds();
    return {point.x - own.minX(), isFlipped() ? point.y - own.minY() : own.maxY() - point.y};
}

bool DesktopWebView::isWindowDragRegion(CGPoint point) const {
    if (isEditingPencil_ || !bounds().contains(point)) return false;
    // Until the page has reported its interactive rectangles, every click belongs to the page.
    if (interactiveExclusionRects_.empty()) return false;
    const CGPoint page = fromTopLeft(point);
    for (const CGRect& excluded : interactiveExclusionRects_) {
        if (excluded.contains(page)) return false;
    }
    return page.y <= headerHeight_ || page.x < sidebarWidth_;
}

void DesktopWebView::setDragRegions(double sidebarWidth, std::vector<CGRect> interactiveExclusionRects) {
    sidebarWidth_ = sidebarWidth;
    interactiveExclusionRects_ = std::move(interactiveExclusionRects);
}

void DesktopWebView::layout() {
    WKWebView::layout();
    pushWindowMetrics(false);
}

void DesktopWebView::viewDidChangeEffectiveAppearance() {
    WKWebView::viewDidChangeEffectiveAppearance();
    pushWindowMetrics(false);
}

platform::NSView* DesktopWebView::hitTest(CGPoint point) {
    if (isWindowDragRegion(convertPointFromView(point, superview()))) return this;
    return WKWebView::hitTest(point);
}

void DesktopWebView::mouseDown(const platform::NSEvent& event) {
    const CGPoint point = convertPointFromView(event.locationInWindow, nullptr);
    NSWindow* window = this->window();
    if (event.type != platform::NSEventType::leftMouseDown || !window || !isWindowDragRegion(point)) {
        WKWebView::mouseDown(event);
        return;
    }
    if (event.clickCount == 2 && fromTopLeft(point).y <= headerHeight_) {
        window->performZoom();
        return;
    }
    window->performWindowDrag(event);
}

void DesktopWebView::willOpenMenu(platform::NSMenu& menu, const platform::NSEvent&) {
    menu.removeItemsIf([](const platform::NSMenuItem& item) {
        if (!item.identifier) return false;
        const std::string& id = *item.identifier;
        return id.find("Reload") != std::string::npos || id.find("Back") != std::string::npos ||
               id.find("Forward") != std::string::npos;
    });
}

DesktopWindowController::DesktopWindowController(std::shared_ptr<AppCoordinator> coordinator,
                                                 std::vector<std::string> languages,
                                                 platform::NSApplication& application)
    : coordinator_(std::move(coordinator)),
      languages_(std::move(languages)),
      application_(application),
      window_(std::make_shared<platform::NSWindow>(
          platform::CGRect{{0, 0}, {980, 680}},
          platform::NSWindowStyleMask::titled | platform::NSWindowStyleMask::closable |
              platform::NSWindowStyleMask::miniaturizable | platform::NSWindowStyleMask::resizable |
              platform::NSWindowStyleMask::fullSizeContentView)) {
    window_->setIdentifier(std::string(windowIdentifier));
}

void DesktopWindowController::present() {
    application_.addWindow(window_);
    window_->makeKeyAndOrderFront();
    ++presentCount_;
}

}  // namespace quillcast
