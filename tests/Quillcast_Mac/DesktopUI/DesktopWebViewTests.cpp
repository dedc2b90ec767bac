/*
 * Checks how DesktopWebView measures the window's title-bar buttons for the page and how it
 * divides mouse events between the page and the window. A push measures the buttons, sends them in
 * a script and sets the header height. That height, together with the sidebar width and the
 * rectangles given to setDragRegions, decides what isWindowDragRegion, hitTest and mouseDown
 * answer. Layout and appearance changes send nothing until a forced push has stored the first
 * metrics. The recording host keeps the scripts and page clicks, and the window counts its drags
 * and zooms.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/DesktopUI/DesktopWindowController.hpp"
#include "platform/WebKit/RecordingJavaScriptHost.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

using Kind = RecordingJavaScriptHost::Kind;

constexpr NSWindowStyleMask settingsStyle = NSWindowStyleMask::titled | NSWindowStyleMask::closable |
                                            NSWindowStyleMask::miniaturizable | NSWindowStyleMask::resizable |
                                            NSWindowStyleMask::fullSizeContentView;
// The limits in the metrics tests follow from this size: the left half ends at x 450 and the upper
// half 300 points below the top.
constexpr double windowWidth = 900;
constexpr double windowHeight = 600;

// A settings-like window (full-size content, standard buttons) whose content view is the web view.
// The standard buttons sit 7 points from the left, 20 apart and 14 wide, centred 14 below the top:
// the zoom button ends at x 61, so the metrics are (73, 14).
class DesktopWebViewTest : public ::testing::Test {
  protected:
    // The view must be in the window before a push, since a view without a window sends nothing.
    DesktopWebViewTest() { window->setContentView(webView); }

    std::vector<std::string> scripts() const { return host->evaluatedScripts(); }
    // A window location for a point given from the web view's top-left corner.
    static CGPoint windowPoint(double x, double yFromTop) { return {x, windowHeight - yFromTop}; }
    // The web view's own coordinates for a point given from its top-left corner.
    CGPoint viewPoint(double x, double yFromTop) const {
        // An unflipped view counts y upwards from its bottom edge, so a point 20 below the top has
        // y 580.
        return webView->isFlipped() ? CGPoint{x, yFromTop} : CGPoint{x, windowHeight - yFromTop};
    }
    // Places a title-bar button by its rectangle from the window's top-left corner.
    void placeButton(NSWindowButton kind, CGRect fromTopLeft) {
        // Window coordinates also grow upwards and a frame starts at its lower edge. {7, 7, 14,
        // 14} from the top ends 21 below it, so its frame starts at y 579.
        window->standardWindowButton(kind)->setFrame({fromTopLeft.minX(), windowHeight - fromTopLeft.maxY(),
                                                      fromTopLeft.width(), fromTopLeft.height()});
    }
    // Calls mouseDown directly, without asking hitTest first. The tests therefore check both:
    // hitTest for where an event would go, and mouseDown for passing on clicks that do not drag.
    void click(double x, double yFromTop, int clickCount = 1, NSEventType type = NSEventType::leftMouseDown) {
        webView->mouseDown(NSEvent{type, windowPoint(x, yFromTop), clickCount});
    }

    // Must stay above webView, whose initializer uses it; members are initialized in the order
    // they are declared.
    std::shared_ptr<RecordingJavaScriptHost> host = std::make_shared<RecordingJavaScriptHost>();
    std::unique_ptr<NSWindow> window =
        std::make_unique<NSWindow>(CGRect{100, 100, windowWidth, windowHeight}, settingsStyle);
    std::shared_ptr<DesktopWebView> webView = std::make_shared<DesktopWebView>(
        CGRect{0, 0, windowWidth, windowHeight}, std::make_shared<WKWebViewConfiguration>(), host);
};

TEST_F(DesktopWebViewTest, StartsWithTheInitialFields) {
    EXPECT_FALSE(webView->lastMetrics().has_value());
    // The header is twice the vertical metric throughout these tests. 52 is twice the fallback's
    // 26, so the band has a height even before the first push.
    EXPECT_EQ(webView->headerHeight(), 52);
    EXPECT_EQ(webView->sidebarWidth(), 0);
    EXPECT_TRUE(webView->interactiveExclusionRects().empty());
    EXPECT_FALSE(webView->isEditingPencil());
}

TEST_F(DesktopWebViewTest, NoScriptBeforeTheFirstForcedPushOrWhenNothingChanged) {
    webView->layout();
    webView->viewDidChangeEffectiveAppearance();
    // An unforced push sends only if metrics were sent before and have changed since. Here there
    // are none to compare with, so it stays silent.
    webView->pushWindowMetrics(false);
    EXPECT_TRUE(host->calls().empty());

    webView->pushWindowMetrics(true);
    // The script takes the vertical value first, while the CGPoint holds the horizontal one in x.
    // 73 is the zoom button's right end at 61 plus a gap of 12.
    EXPECT_EQ(scripts(), std::vector<std::string>{"window.__applyWindowMetrics(14.0, 73.0)"});
    EXPECT_EQ(webView->lastMetrics(), CGPoint(73, 14));
    EXPECT_EQ(webView->headerHeight(), 28);

    webView->layout();
    webView->pushWindowMetrics(false);
    EXPECT_EQ(scripts().size(), 1u);

    // Buttons moved: the next layout sends the new metrics, once.
    placeButton(NSWindowButton::closeButton, {10, 19, 14, 14});
    // The close button's centre now lies at 19 + 7 = 26 and the zoom button ends at 50 + 14 = 64,
    // which gives 76 with the gap of 12.
    placeButton(NSWindowButton::zoomButton, {50, 19, 14, 14});
    webView->layout();
    // The layout has already sent these metrics, so the appearance change finds nothing new.
    webView->viewDidChangeEffectiveAppearance();
    EXPECT_EQ(scripts(), (std::vector<std::string>{"window.__applyWindowMetrics(14.0, 73.0)",
                                                   "window.__applyWindowMetrics(26.0, 76.0)"}));
    EXPECT_EQ(webView->headerHeight(), 52);

    // Forced pushes always send.
    webView->pushWindowMetrics(true);
    EXPECT_EQ(scripts().size(), 3u);
    // Evaluating scripts is the only kind of call a push makes, and no call asks for a result.
    EXPECT_EQ(host->count(Kind::evaluateJavaScript), host->calls().size());
    for (const auto& call : host->calls()) EXPECT_FALSE(call.completion);
}

TEST_F(DesktopWebViewTest, FullScreenAndButtonlessWindowsGetFixedMetrics) {
    // Full screen has its own metrics, (16, 20), whatever the buttons' frames say.
    window->setStyleMask(settingsStyle | NSWindowStyleMask::fullScreen);
    webView->pushWindowMetrics(true);
    EXPECT_EQ(scripts().back(), "window.__applyWindowMetrics(20.0, 16.0)");
    EXPECT_EQ(webView->headerHeight(), 40);

    window->setStyleMask(settingsStyle);
    // A close button without width cannot be measured, so the fallback of (91, 26) applies, just
    // as it does once the buttons are removed.
    placeButton(NSWindowButton::closeButton, {7, 7, 0, 14});
    webView->pushWindowMetrics(false);
    EXPECT_EQ(scripts().back(), "window.__applyWindowMetrics(26.0, 91.0)");
    EXPECT_EQ(webView->headerHeight(), 52);

    window->removeStandardWindowButtons();
    // Forced because the metrics are still the fallback; an unforced push would send nothing and
    // the count would stay at two.
    webView->pushWindowMetrics(true);
    EXPECT_EQ(scripts().back(), "window.__applyWindowMetrics(26.0, 91.0)");
    EXPECT_EQ(scripts().size(), 3u);
}

// A title bar the desktop draws above the page leaves the header its height and no buttons to clear;
// full screen still takes its own metrics.
TEST_F(DesktopWebViewTest, ATitleBarOutsideThePageLeavesNoRoomForButtons) {
    window->removeStandardWindowButtons();
    webView->setTitleBarOutsidePage(true);
    webView->pushWindowMetrics(true);
    // The vertical value stays at the fallback's 26, so the header keeps its height, but the
    // horizontal one shrinks from 91 to 16.
    EXPECT_EQ(scripts().back(), "window.__applyWindowMetrics(26.0, 16.0)");
    EXPECT_EQ(webView->headerHeight(), 52);
    window->setStyleMask(settingsStyle | NSWindowStyleMask::fullScreen);
    // No force is needed here: the change from (16, 26) to (16, 20) is enough to send.
    webView->pushWindowMetrics(false);
    EXPECT_EQ(scripts().back(), "window.__applyWindowMetrics(20.0, 16.0)");
}

TEST_F(DesktopWebViewTest, MetricsFromTheButtonsInFlippedAndUnflippedViews) {
    struct Case {
        const char* name;
        CGRect close;  // from the window's top-left corner
        CGRect zoom;
        // (91, 26) marks a layout that was turned down; a single button out of range discards both
        // values, not just its own.
        CGPoint expected;
    };
    // In the fractional case the centre is 19.5 + 7 = 26.5 and the zoom button ends at 60 + 14.5 =
    // 74.5, plus 12 makes 86.5. The rejected cases lie just past a limit: a centre at -7 + 7 = 0,
    // one at 300 + 7 = 307, and zoom ends at 440 + 14 = 454 and -20 + 14 = -6.
    const Case cases[] = {
        {"standard", {7, 7, 14, 14}, {47, 7, 14, 14}, {73, 14}},
        {"fractional centre", {20, 19.5, 14, 14}, {60, 19.5, 14.5, 14}, {86.5, 26.5}},
        // The button centre must lie in the upper half and the zoom button's end in the left half.
        {"centre at the top edge", {7, -7, 14, 14}, {47, 7, 14, 14}, {91, 26}},
        {"centre in the lower half", {7, 300, 14, 14}, {47, 7, 14, 14}, {91, 26}},
        {"zoom button past the middle", {7, 7, 14, 14}, {440, 7, 14, 14}, {91, 26}},
        {"zoom button left of the view", {7, 7, 14, 14}, {-20, 7, 14, 14}, {91, 26}},
        {"empty zoom button", {7, 7, 14, 14}, {47, 7, 14, 0}, {91, 26}},
    };
    // The metrics are distances from the view's top-left corner, so the direction of its y axis
    // must not change them.
    for (const bool flipped : {true, false}) {
        webView->setFlipped(flipped);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (flipped ? " (flipped)" : " (unflipped)"));
            placeButton(NSWindowButton::closeButton, c.close);
            placeButton(NSWindowButton::zoomButton, c.zoom);
            EXPECT_EQ(webView->windowChromeMetrics(*window), c.expected);
        }
    }
}

TEST_F(DesktopWebViewTest, MetricsAreMeasuredFromTheWebViewsTop) {
    // The web view below a 28-point title bar: the buttons' centre lies above it.
    auto plain = std::make_unique<NSWindow>(CGRect{0, 0, windowWidth, windowHeight},
                                            NSWindowStyleMask::titled | NSWindowStyleMask::closable);
    // The window's style lacks fullSizeContentView, so its content view begins under the title bar
    // and the centre's distance from the view's top comes out negative.
    auto view = std::make_shared<DesktopWebView>(CGRect{}, std::make_shared<WKWebViewConfiguration>(), host);
    plain->setContentView(view);
    EXPECT_EQ(view->windowChromeMetrics(*plain), DesktopWebView::fallbackMetrics);

    // Another window's buttons do not count.
    EXPECT_EQ(webView->windowChromeMetrics(*plain), DesktopWebView::fallbackMetrics);
}

TEST_F(DesktopWebViewTest, WithoutAWindowNothingIsSent) {
    webView->removeFromSuperview();
    webView->pushWindowMetrics(true);
    // The fixture's reference keeps the view alive beyond its window, so the push and the layout
    // that follow must manage without one.
    window.reset();
    auto orphan = webView;
    orphan->pushWindowMetrics(true);
    orphan->layout();
    EXPECT_TRUE(host->calls().empty());
    EXPECT_FALSE(orphan->lastMetrics().has_value());
}

TEST_F(DesktopWebViewTest, ScriptNumbersAreShortestWithAFractionOnWholeNumbers) {
    // Numbers use the shortest text that reads back as the same double, which takes 17 digits for
    // 0.1 + 0.2. Whole numbers get ".0" so long as they are written without an exponent: 100000
    // does, 1e16 does not.
    const std::pair<CGPoint, const char*> cases[] = {
        {{91, 26}, "window.__applyWindowMetrics(26.0, 91.0)"},
        {{73.5, 14.25}, "window.__applyWindowMetrics(14.25, 73.5)"},
        {{0.1 + 0.2, 100000}, "window.__applyWindowMetrics(100000.0, 0.30000000000000004)"},
        {{1e16, 1.5e-5}, "window.__applyWindowMetrics(1.5e-05, 1e+16)"},
    };
    for (const auto& [metrics, script] : cases) {
        EXPECT_EQ(DesktopWebView::windowMetricsScript(metrics), script);
    }
}

TEST_F(DesktopWebViewTest, HeaderClicksReachThePageUntilExclusionsArrive) {
    const CGPoint header = viewPoint(500, 20);
    // With no exclusions the view cannot know where the page has its controls, so treating the
    // header as a drag area would swallow clicks meant for them.
    EXPECT_FALSE(webView->isWindowDragRegion(header));
    EXPECT_EQ(webView->hitTest(windowPoint(500, 20)), &webView->pageContentView());
    click(500, 20);
    click(500, 20, 2);
    EXPECT_EQ(host->count(Kind::pageMouseDown), 2u);
    EXPECT_EQ(window->windowDragCount(), 0);
    EXPECT_EQ(window->zoomCount(), 0);

    webView->setDragRegions(200, {{300, 10, 100, 30}});
    EXPECT_TRUE(webView->isWindowDragRegion(header));
    // Returning the web view itself instead of its content view is what brings the event to the
    // view's own mouseDown, where the drag starts.
    EXPECT_EQ(webView->hitTest(windowPoint(500, 20)), webView.get());
    click(500, 20);
    EXPECT_EQ(window->windowDragCount(), 1);
    // A double click in the header zooms the window and must not start a second drag, so the drag
    // count below stays at one.
    click(500, 20, 2);
    EXPECT_EQ(window->zoomCount(), 1);
    EXPECT_EQ(window->windowDragCount(), 1);
    EXPECT_EQ(host->count(Kind::pageMouseDown), 2u);
}

TEST_F(DesktopWebViewTest, DragRegions) {
    // Header 52 (no metrics yet), sidebar 200 wide, one button in the header and one in the sidebar.
    const std::vector<CGRect> exclusions = {{300, 10, 100, 30}, {20, 300, 150, 40}};
    struct Case {
        double x, yFromTop;
        bool drags;
    };
    const Case cases[] = {
        {500, 20, true},                          // header band
        {500, 52, true},                          // its lower edge counts
        {500, 52.5, false},                       // below it, right of the sidebar: the page's
        {300, 10, false},                         // an exclusion's minimum corner is inside it
        {399.5, 39.5, false}, {400, 20, true},    // its maximum edge is outside it
        {100, 300, false},                        // the sidebar's button
        {100, 200, true},                         // sidebar strip below the header
        {199.5, 500, true},   {200, 500, false},  // the sidebar's width is exclusive
        {899.5, 0.5, true},   {900, 10, false},   // outside the view
        {-1, 10, false},
    };
    // The rectangles are given from the top-left corner for both orientations. The corner (300,
    // 10) is tested as y 10 in the flipped view and as y 590 in the unflipped one, with the same
    // answer.
    webView->setDragRegions(200, exclusions);
    for (const bool flipped : {true, false}) {
        webView->setFlipped(flipped);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.x << ", " << c.yFromTop << (flipped ? " flipped" : " unflipped"));
            EXPECT_EQ(webView->isWindowDragRegion(viewPoint(c.x, c.yFromTop)), c.drags);
        }
    }
}

TEST_F(DesktopWebViewTest, ADoubleClickInTheSidebarDragsAndOtherButtonsGoToThePage) {
    webView->setDragRegions(200, {{300, 10, 100, 30}});
    // 300 points down is below the header, and only the header zooms; in the sidebar strip a
    // double click drags like a single one.
    click(100, 300, 2);
    EXPECT_EQ(window->windowDragCount(), 1);
    EXPECT_EQ(window->zoomCount(), 0);

    // The point lies in the drag region, so it is the right button alone that sends this click to
    // the page.
    click(500, 20, 1, NSEventType::rightMouseDown);
    click(350, 20);   // an excluded rectangle
    click(500, 300);  // the page body
    EXPECT_EQ(host->count(Kind::pageMouseDown), 3u);
    EXPECT_EQ(window->windowDragCount(), 1);
}

TEST_F(DesktopWebViewTest, NothingDragsWhileEditingThePencil) {
    webView->setDragRegions(200, {{300, 10, 100, 30}});
    // Editing overrides the regions without clearing them: once it ends, the same header point
    // drags again with no new setDragRegions call.
    webView->setEditingPencil(true);
    EXPECT_FALSE(webView->isWindowDragRegion(viewPoint(500, 20)));
    EXPECT_FALSE(webView->isWindowDragRegion(viewPoint(100, 300)));
    EXPECT_EQ(webView->hitTest(windowPoint(500, 20)), &webView->pageContentView());
    click(500, 20);
    click(500, 20, 2);
    EXPECT_EQ(window->windowDragCount() + window->zoomCount(), 0);

    webView->setEditingPencil(false);
    click(500, 20);
    EXPECT_EQ(window->windowDragCount(), 1);
}

TEST_F(DesktopWebViewTest, TheHeaderBandFollowsTheMetrics) {
    webView->setDragRegions(0, {{300, 10, 100, 30}});
    // With a sidebar of 0 the header alone can drag. Before the push it reaches down to 52 and
    // takes in y 40; afterwards it ends at 28, its lower edge included.
    EXPECT_TRUE(webView->isWindowDragRegion(viewPoint(500, 40)));
    webView->pushWindowMetrics(true);  // header 28
    EXPECT_FALSE(webView->isWindowDragRegion(viewPoint(500, 40)));
    EXPECT_TRUE(webView->isWindowDragRegion(viewPoint(500, 28)));
}

TEST_F(DesktopWebViewTest, ContextMenuLosesReloadBackAndForward) {
    NSMenu menu;
    // Items are judged by identifier, not by title. One without an identifier stays, and so does
    // "reloadPage", which differs from the reload item's identifier in case as well as in wording.
    const std::vector<std::pair<std::string, std::optional<std::string>>> items = {
        {"Open Link", "WKMenuItemIdentifierOpenLink"},
        {"Back", "WKMenuItemIdentifierGoBack"},
        {"Copy", "WKMenuItemIdentifierCopy"},
        {"Forward", "WKMenuItemIdentifierGoForward"},
        {"Inspect", std::nullopt},
        {"Reload", "WKMenuItemIdentifierReload"},
        {"Lower case", "reloadPage"},
        {"Paste", "WKMenuItemIdentifierPaste"},
    };
    for (const auto& [title, identifier] : items)
        menu.addItem(std::make_shared<NSMenuItem>(NSMenuItem{title, identifier}));
    // The menu is edited in place, and the items that remain must keep their order.
    webView->willOpenMenu(menu, NSEvent{NSEventType::rightMouseDown, windowPoint(10, 10), 1});
    std::vector<std::string> titles;
    for (const auto& item : menu.items()) titles.push_back(item->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Open Link", "Copy", "Inspect", "Lower case", "Paste"}));
}

}  // namespace
