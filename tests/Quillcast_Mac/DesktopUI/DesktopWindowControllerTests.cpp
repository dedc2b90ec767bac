/*
 * Builds a DesktopWindowController on simulated screens, workspace, saved frames and JavaScript
 * host, and checks its window set-up, frame restoring, activation, navigation policy and teardown.
 * The fixture owns one set of these objects and passes them in through an Environment, so a second
 * controller in the same test meets what the first left behind. Deferred work waits until a test
 * drives the executor, which lets a test look at the state between a call and its effect. Results
 * are read back from the host's recorded calls, the application's activation count, the frame
 * store and the coordinator's counters.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Quillcast_Mac/DesktopUI/DesktopWindowController.hpp"
#include "platform/AppKit/SimulatedScreens.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Security/SecRandom.hpp"
#include "platform/WebKit/RecordingJavaScriptHost.hpp"
#include "tests/Quillcast_Mac/DesktopUI/FakeDesktopCoordinator.hpp"

namespace quillcast {
namespace {

using platform::CGRect;
using Kind = platform::RecordingJavaScriptHost::Kind;

class DesktopWindowControllerTest : public ::testing::Test {
  protected:
    DesktopWindowControllerTest() {
        // Screen 1 spans x 0 to 1440, and screen 2 joins its right edge and ends at x 3360. The
        // expected frames in the tests are worked out from these sizes, so changing them means
        // recomputing those tables.
        displays->configure({{1, std::nullopt, {0, 0, 1440, 900}, true, 0},
                             {2, std::nullopt, {1440, 0, 1920, 1080}, false, 0}},
                            1);
        // The activation tests name applications by these process ids: setFrontmost(200) puts the
        // editor in front, setFrontmost(300) the browser.
        self = workspace->launch(100, "com.quillcast.mac");
        other = workspace->launch(200, "com.example.editor");
        third = workspace->launch(300, "com.example.browser");
    }

    DesktopWindowController::Environment environment(platform::NSApplication& app) {
        DesktopWindowController::Environment e;
        // A plain pointer, so the application must outlive every controller built from this
        // environment.
        e.application = &app;
        e.workspace = workspace;
        e.screens = screens;
        e.engine = host;
        // The fixed seed makes the bridge's random bytes the same on each run.
        e.bridge.random = std::make_shared<platform::SeededSecRandom>(5);
        e.bridge.info = platform::BundleInfo();
        e.bridge.center = center;
        return e;
    }

    // Uses the real makeWindow and adds only the fixture's frame store, so saved frames stay
    // within the test and can be set up or read through `frames`.
    std::shared_ptr<DesktopWindowController> make() {
        auto factory = [this](platform::NSWindowStyleMask style, CGRect rect) {
            auto window = DesktopWindowController::makeWindow(style, rect);
            window->setFrameStore(frames);
            return window;
        };
        return DesktopWindowController::make(coordinator, {"en"}, true, factory, environment(application));
    }

    // Not handed to any object here, yet runUntilIdle() and advance() are what make the
    // controller's deferred activation and its retry happen.
    platform::ManualExecutor executor;
    // Declaration order matters from here on: `application` is initialised from `center`, and
    // `screens` from `displays`, so each source has to stand before its user.
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    platform::NSApplication application{center};
    std::shared_ptr<platform::SimulatedWorkspace> workspace = platform::SimulatedWorkspace::make();
    std::shared_ptr<platform::SimulatedDisplays> displays = std::make_shared<platform::SimulatedDisplays>();
    std::shared_ptr<platform::SimulatedScreens> screens =
        std::make_shared<platform::SimulatedScreens>(displays);
    std::shared_ptr<platform::NSWindowFrameStore> frames = std::make_shared<platform::NSWindowFrameStore>();
    std::shared_ptr<platform::RecordingJavaScriptHost> host =
        std::make_shared<platform::RecordingJavaScriptHost>();
    std::shared_ptr<FakeDesktopCoordinator> coordinator = std::make_shared<FakeDesktopCoordinator>();
    std::shared_ptr<platform::SimulatedRunningApplication> self, other, third;
};

TEST_F(DesktopWindowControllerTest, BuildsTheWindowTheWebViewAndLoadsThePage) {
    const auto controller = make();
    const platform::NSWindow& window = *controller->window();
    EXPECT_EQ(window.identifier(), "settings");
    EXPECT_EQ(window.title, "Quillcast");
    EXPECT_TRUE(window.titleHidden);
    EXPECT_TRUE(window.titlebarAppearsTransparent);
    ASSERT_TRUE(window.toolbar.has_value());
    EXPECT_EQ(window.toolbar->identifier, "QuillcastUnifiedToolbar");
    EXPECT_FALSE(window.toolbar->allowsUserCustomization);
    EXPECT_EQ(window.toolbar->displayMode, platform::NSToolbar::DisplayMode::iconOnly);
    EXPECT_EQ(window.toolbarStyle, platform::NSWindowToolbarStyle::unified);
    EXPECT_EQ(window.titlebarSeparatorStyle, platform::NSTitlebarSeparatorStyle::none);
    EXPECT_FALSE(window.movableByWindowBackground);
    EXPECT_EQ(window.contentMinSize, (platform::CGSize{720, 500}));
    // Colour components are compared exactly, not within a tolerance, so the controller has to
    // arrive at the very same double as 26 / 255.0.
    EXPECT_EQ(window.backgroundColor->darkAqua[0], 26 / 255.0);
    EXPECT_EQ(window.backgroundColor->aqua[2], 248 / 255.0);
    EXPECT_EQ(window.contentView(), controller->webView());
    EXPECT_EQ(controller->webView()->navigationDelegate(), controller);
    // Centred on the first screen, then saved under the new name.
    EXPECT_EQ(window.frame(), (CGRect{330, 170, 780, 560}));
    EXPECT_EQ(window.frameAutosaveName(), "QuillcastTabletSettings");
    // The frame must already be in the store right after construction, without the window being
    // moved or closed first.
    EXPECT_EQ(frames->frames.at("QuillcastTabletSettings"), window.frame());

    const auto& configuration = *controller->configuration();
    EXPECT_NE(configuration.urlSchemeHandler("quillcast"), nullptr);
    EXPECT_TRUE(configuration.userContentController->hasScriptMessageHandler("quillCast"));
    EXPECT_FALSE(configuration.elementFullscreenEnabled);
    EXPECT_EQ(configuration.websiteDataStore, platform::WKWebsiteDataStore::defaultStore);
    // Stops the test here on a wrong count, since the next check reads the last recorded call and
    // its URL.
    ASSERT_EQ(host->count(Kind::load), 1u);
    EXPECT_EQ(host->calls().back().url->absoluteString(), "quillcast://ui/index.html");
}

// Each row seeds the store under the present name, the older name or neither, builds a controller
// and checks both the window and what was stored. The old default 960 by 680 at (100, 100) has its
// centre at (580, 440); taking off half of 780 and of 560 gives (190, 160). A width of 961 is no
// longer that default and is kept. The sliver row overlaps screen 2 by 10 by 10 points, which is
// enough to count as on screen.
TEST_F(DesktopWindowControllerTest, RestoresTheSavedFrameAndShrinksTheOldDefault) {
    struct Case {
        const char* what;
        std::optional<CGRect> saved, legacy;
        CGRect expected;
    };
    const std::vector<Case> cases = {
        {"old default shrinks about its centre", std::nullopt, CGRect{100, 100, 960, 680},
         CGRect{190, 160, 780, 560}},
        {"another old size stays", std::nullopt, CGRect{100, 100, 961, 680}, CGRect{100, 100, 961, 680}},
        {"the new name wins", CGRect{50, 60, 800, 600}, CGRect{100, 100, 960, 680}, CGRect{50, 60, 800, 600}},
        {"off every screen: centred on the first", CGRect{5000, 5000, 800, 600}, std::nullopt,
         CGRect{320, 150, 800, 600}},
        {"a sliver on the second screen stays", CGRect{3350, 1070, 800, 600}, std::nullopt,
         CGRect{3350, 1070, 800, 600}},
        {"larger than the screen: clamped", CGRect{-9000, 0, 2000, 1200}, std::nullopt,
         CGRect{0, 0, 1440, 900}},
    };
    for (const auto& c : cases) {
        // Building a controller stores a frame under the new name, and that name wins over the old
        // one, so without clearing, each row would restore the result of the row before.
        frames->frames.clear();
        if (c.saved) frames->frames["QuillcastTabletSettings"] = *c.saved;
        if (c.legacy) frames->frames["QuillcastSettingsWindow"] = *c.legacy;
        const auto controller = make();
        EXPECT_EQ(controller->window()->frame(), c.expected) << c.what;
        // Whatever was restored, shrunk or centred is stored under the new name, also when it came
        // from the old one.
        EXPECT_EQ(frames->frames.at("QuillcastTabletSettings"), c.expected) << c.what;
    }
}

// A screen that reports no usable area (a list filled in before the desktop answered) is no place to
// fit the window to: shrinking to it would give the window no size at all.
TEST_F(DesktopWindowControllerTest, AScreenWithoutAnAreaLeavesTheFrameAlone) {
    // Both screens are empty, so there is no second screen with a real area to fall back on.
    class EmptyScreens final : public platform::NSScreenList {
      public:
        std::vector<platform::NSScreen> screens() const override {
            return {{7, "Built-in", {}}, {9, "Side", {}}};
        }
    };
    // The same off-screen frame that is centred on screen 1 in the table above, so the controller
    // does reach the point of looking for a screen to fit to.
    frames->frames["QuillcastTabletSettings"] = CGRect{5000, 5000, 800, 600};
    auto e = environment(application);
    e.screens = std::make_shared<EmptyScreens>();
    auto factory = [this](platform::NSWindowStyleMask style, CGRect rect) {
        auto window = DesktopWindowController::makeWindow(style, rect);
        window->setFrameStore(frames);
        return window;
    };
    const auto controller = DesktopWindowController::make(coordinator, {"en"}, true, factory, e);
    // Only the size is checked; where the window ends up is left open.
    EXPECT_EQ(controller->window()->frame().size, (platform::CGSize{800, 600}));
}

TEST_F(DesktopWindowControllerTest, PresentingActivatesOnTheNextTurnAndSendsThePaneAtOnce) {
    const auto controller = make();
    workspace->setFrontmost(200);
    // The page reports ready before the window is presented. Clearing the host afterwards drops
    // the page load and anything the ready message caused, so the counts below belong to present()
    // alone.
    controller->bridge()->acceptScriptMessage(
        {"quillCast",
         platform::JSON::parse(R"({"version":1,"action":"ready","payload":{}})"),
         {true, platform::URLRequest{platform::URL::parse("quillcast://ui/index.html")}}});
    host->clear();
    controller->present();
    // Activation has only been queued at this point; the pane event and the login refresh do not
    // wait for it.
    EXPECT_FALSE(controller->window()->isVisible());
    // This counter is not reset after make(), so building the controller and the ready message
    // must not refresh the login status themselves.
    EXPECT_EQ(coordinator->loginRefreshes, 1);
    ASSERT_EQ(host->count(Kind::callAsyncJavaScript), 1u);
    EXPECT_EQ(host->calls().back().arguments.at("event"), "navigatePane");

    executor.runUntilIdle();
    EXPECT_TRUE(controller->window()->isKeyWindow());
    EXPECT_TRUE(application.isActive());
    EXPECT_FALSE(controller->hasActivationRetry());
}

// A refused activation is tried again once, 0.15 s later, and only if the application that was in
// front is still there. With 200 still in front the count goes from 1 to 2; with 300 in front it
// stays at 1, so the window does not push aside something the user has since switched to.
TEST_F(DesktopWindowControllerTest, RetriesActivationOnceWhileTheOtherApplicationStaysInFront) {
    struct Case {
        const char* what;
        std::int32_t frontAtRetry;
        int activations;
    };
    const std::vector<Case> cases = {{"the same application stays in front", 200, 2},
                                     {"a third application came forward", 300, 1}};
    for (const auto& c : cases) {
        // A new application for each row starts the activation count at zero. It is declared
        // before the controller, so it is destroyed after it, as the raw pointer in the
        // environment requires.
        platform::NSApplication app{center};
        app.setActivationRefused(true);
        const auto controller =
            DesktopWindowController::make(coordinator, {}, false, nullptr, environment(app));
        workspace->setFrontmost(200);
        controller->present();
        executor.runUntilIdle();
        EXPECT_EQ(app.activationCount(), 1) << c.what;
        EXPECT_TRUE(controller->hasActivationRetry()) << c.what;
        workspace->setFrontmost(c.frontAtRetry);
        // Steps to just short of the delay and then onto it, which pins the retry at 0.15 s from
        // both sides.
        executor.advance(0.149);
        EXPECT_EQ(app.activationCount(), 1) << c.what;
        executor.advance(0.001);
        EXPECT_EQ(app.activationCount(), c.activations) << c.what;
        executor.advance(5);
        EXPECT_EQ(app.activationCount(), c.activations) << c.what << ": no further retry";
    }
}

TEST_F(DesktopWindowControllerTest, BecomingKeyCancelsTheRetry) {
    application.setActivationRefused(true);
    const auto controller = make();
    workspace->setFrontmost(200);
    // Called directly instead of through present(), so the first attempt happens at once and the
    // retry is pending without running the executor.
    controller->activateWindow(workspace->frontmostApplication());
    ASSERT_TRUE(controller->hasActivationRetry());
    controller->windowDidBecomeKey();
    EXPECT_FALSE(controller->hasActivationRetry());
    // Well past the 0.15 s delay with 200 still in front, so a retry that had not been cancelled
    // would raise the count to 2.
    executor.advance(1);
    EXPECT_EQ(application.activationCount(), 1);
}

// Every activation of the window passes here: its line is detail, not news.
TEST_F(DesktopWindowControllerTest, BecomingKeyLogsAtDebug) {
    const auto controller = make();
    // Starts after make(), so lines logged while building the controller are not counted.
    platform::LogCapture capture;
    controller->windowDidBecomeKey();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix; the value after `key=` is left open.
    EXPECT_EQ(lines[0].message.rfind("settings_key key=", 0), 0u) << lines[0].message;
    EXPECT_EQ(lines[0].level, platform::LogLevel::debug);
    EXPECT_EQ(lines[0].category, "settings");
}

TEST_F(DesktopWindowControllerTest, AMiniaturizedWindowIsRestoredThenActivated) {
    const auto controller = make();
    application.addWindow(controller->window());
    controller->window()->setMiniaturized(true);
    // A miniaturized window cannot take the focus yet, so the controller asks for it to be
    // restored and remembers to focus it in focusAfterRestore().
    controller->activateWindow(nullptr);
    EXPECT_TRUE(controller->focusAfterRestore());
    EXPECT_EQ(controller->window()->deminiaturizeRequests(), 1);
    EXPECT_FALSE(controller->window()->isKeyWindow());

    // The test plays the system's part: it changes the window's state and then reports it to the
    // controller.
    controller->window()->setMiniaturized(false);
    controller->windowDidDeminiaturize();
    EXPECT_FALSE(controller->focusAfterRestore());
    EXPECT_TRUE(controller->window()->isKeyWindow());
    controller->windowDidDeminiaturize();  // a later one does nothing more
    // Two is the total for the request, the restore and the extra notice together, so the extra
    // notice added nothing.
    EXPECT_EQ(application.activationCount(), 2);
}

TEST_F(DesktopWindowControllerTest, OnlyThePageItselfIsNavigatedTo) {
    const auto controller = make();
    for (const auto& [text, allowed] :
         std::vector<std::pair<const char*, bool>>{{"quillcast://ui/index.html", true},
                                                   {"quillcast://ui/index.html#x", false},
                                                   {"quillcast://ui/other.html", false},
                                                   {"https://quillcast.example", false},
                                                   {"", false}}) {
        // Stays empty if the handler is not called before the method returns, and an empty
        // optional equals neither policy, so a lost answer fails too.
        std::optional<platform::WKNavigationActionPolicy> decision;
        controller->decidePolicyForNavigationAction(
            *controller->webView(), {platform::URLRequest{platform::URL::parse(text)}},
            [&](platform::WKNavigationActionPolicy policy) { decision = policy; });
        EXPECT_EQ(decision, allowed ? platform::WKNavigationActionPolicy::allow
                                    : platform::WKNavigationActionPolicy::cancel)
            << text;
    }
}

TEST_F(DesktopWindowControllerTest, AnEndedContentProcessReloadsThePage) {
    const auto controller = make();
    controller->webContentProcessDidTerminate(*controller->webView());
    EXPECT_EQ(host->count(Kind::reload), 1u);
}

TEST_F(DesktopWindowControllerTest, PageMessagesReachTheBridgeOnlyWhileItLives) {
    auto controller = make();
    // Held apart from the controller so that the test can still post a message after the
    // controller is gone.
    const auto userContent = controller->configuration()->userContentController;
    // Weak, so the test itself does not keep the bridge alive; expired() later shows that nothing
    // else does either, including the message handler registered with the page.
    const std::weak_ptr<DesktopUIBridge> bridge = controller->bridge();
    userContent->post({"quillCast",
                       platform::JSON::parse(R"({"version":1,"action":"ready","payload":{}})"),
                       {true, platform::URLRequest{platform::URL::parse("quillcast://ui/index.html")}}});
    EXPECT_TRUE(bridge.lock()->isReady());

    // Close, destroy, show again: nothing of the old controller runs, and the new bridge starts afresh.
    application.setActivationRefused(true);
    workspace->setFrontmost(200);
    controller->present();  // an activation on its way
    const std::weak_ptr<DesktopWebView> view = controller->webView();
    // The order follows a real close: the controller hears of it, the application lets go of the
    // window, and then the last reference held here is dropped.
    controller->windowWillClose();
    application.closeWindow(controller->window());
    controller.reset();
    EXPECT_TRUE(bridge.expired());
    EXPECT_TRUE(view.expired());
    // From here on the host must stay silent, although the coordinator sends a change and the page
    // posts again.
    host->clear();
    coordinator->changed();
    userContent->post({"quillCast",
                       platform::JSON::parse(R"({"version":1,"action":"ready","payload":{}})"),
                       {true, platform::URLRequest{platform::URL::parse("quillcast://ui/index.html")}}});
    executor.advance(1);
    // The activation queued by present() has had its turn and did nothing, as its controller no
    // longer exists.
    EXPECT_EQ(application.activationCount(), 0);
    EXPECT_TRUE(host->calls().empty());

    // The coordinator and host are the same objects as before, so readiness and the last state
    // must live in the bridge and not in anything shared.
    const auto again = make();
    EXPECT_FALSE(again->bridge()->isReady());
    EXPECT_FALSE(again->bridge()->lastState().has_value());
}

}  // namespace
}  // namespace quillcast
