/*
 * Tests the app shell over fakes: the helpers that answer probes and command-line arguments, the
 * delegate that opens windows and sets the activation policy, and the menu bar scene. The fixture
 * shares one notification center between the application and the coordinators, and a hand-run
 * executor holds queued work until a test runs it. A typical test attaches a coordinator, acts on
 * a window, a menu item or the update checker, runs the executor where work is queued, then reads
 * the policy, the windows and the counters.
 */
#include <gtest/gtest.h>

#include "Quillcast_Mac/Shell/QuillcastApp.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDependencies.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeTransport.hpp"
#include "tests/support/FakeUpdateService.hpp"
#include "tests/support/TransportModelPrinters.hpp"

namespace quillcast {
namespace {

using Policy = platform::NSApplicationActivationPolicy;
using testing::FakeTransport;

// The status is 0 for a granted permission, 1 for a refused one and nothing when no probe was
// asked for. When both probes are given, monitoring is answered although accessibility stands
// first, so the position of the arguments does not decide. A probe with a suffix, a prefix or a
// missing first character is not recognized.
TEST(QuillcastAppProbes, WholeArgumentsOnlyAndTheFirstProbeWins) {
    struct Case {
        std::vector<std::string> arguments;
        bool listen, post;
        std::optional<int> status;
        int listenChecks, postChecks;
    };
    const std::string monitoring(QuillcastApp::inputMonitoringProbe),
        accessibility(QuillcastApp::accessibilityProbe);
    const std::vector<Case> cases{
        {{"quillcast"}, true, true, std::nullopt, 0, 0},
        {{"quillcast", monitoring}, true, false, 0, 1, 0},
        {{"quillcast", monitoring}, false, true, 1, 1, 0},
        {{"quillcast", accessibility}, false, true, 0, 0, 1},
        {{"quillcast", accessibility}, true, false, 1, 0, 1},
        {{"quillcast", accessibility, monitoring}, false, true, 1, 1, 0},
        {{"quillcast", monitoring + "=1", "x" + accessibility}, true, true, std::nullopt, 0, 0},
        {{"quillcast", monitoring.substr(1)}, true, true, std::nullopt, 0, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        int listenChecks = 0, postChecks = 0;
        // Each callback counts its call before giving the case's answer, so the test also sees
        // that the other permission was never queried.
        const auto status = QuillcastApp::probeExitStatus(
            c.arguments, {[&] { return ++listenChecks, c.listen; }, [&] { return ++postChecks, c.post; }});
        EXPECT_EQ(status, c.status) << "case " << i;
        EXPECT_EQ(listenChecks, c.listenChecks) << "case " << i;
        EXPECT_EQ(postChecks, c.postChecks) << "case " << i;
    }
}

// Help wins over version even when it comes second, and a bad argument wins over both: "--help"
// followed by an empty argument gives status 2. Refused arguments that start with a dash are
// called unknown options, the others unexpected arguments.
TEST(QuillcastAppCommandLine, HelpVersionAndEveryOtherArgumentRefused) {
    const platform::BundleInfo bundle(platform::PropertyList::Dictionary{
        {"CFBundleName", std::string("Quillcast")},
        {"CFBundleShortVersionString", std::string("2.4.1")},
        {"CFBundleVersion", std::string("318")}});
    struct Case {
        std::vector<std::string> arguments;
        std::optional<int> status;  // nothing: the application runs
        bool toStandardError;
        std::string begins;  // the reply's first line
    };
    const std::vector<Case> cases{
        {{"quillcast"}, std::nullopt, false, ""},
        {{"quillcast", "--help"}, 0, false, "Usage: quillcast [--help | --version]"},
        {{"quillcast", "-h"}, 0, false, "Usage: quillcast [--help | --version]"},
        {{"quillcast", "--version"}, 0, false, "Quillcast 2.4.1 (build 318)"},
        {{"quillcast", "--version", "-h"}, 0, false, "Usage: quillcast [--help | --version]"},
        {{"quillcast", "--verbose"}, 2, true, "quillcast: unknown option '--verbose'"},
        {{"quillcast", "-help"}, 2, true, "quillcast: unknown option '-help'"},
        {{"quillcast", "--help=1"}, 2, true, "quillcast: unknown option '--help=1'"},
        {{"quillcast", "settings"}, 2, true, "quillcast: unexpected argument 'settings'"},
        {{"quillcast", "--help", ""}, 2, true, "quillcast: unexpected argument ''"},
    };
    for (const auto& c : cases) {
        const auto reply = QuillcastApp::commandLineReply(c.arguments, bundle);
        // Element 0 is the program's name, so failures are labelled with the first argument after
        // it.
        const std::string shown = c.arguments.size() > 1 ? c.arguments[1] : "(none)";
        // Both sides must agree before going on, because c.status is dereferenced below whenever
        // there is a reply.
        ASSERT_EQ(reply.has_value(), c.status.has_value()) << shown;
        if (!reply) continue;
        EXPECT_EQ(reply->status, *c.status) << shown;
        EXPECT_EQ(reply->toStandardError, c.toStandardError) << shown;
        EXPECT_EQ(reply->text.substr(0, reply->text.find('\n')), c.begins) << shown;
        // A refusal starts with its error line, so the usage text is looked for further on.
        if (reply->status == 2) {
            EXPECT_NE(reply->text.find("Usage: quillcast"), std::string::npos) << shown;
        }
    }
    // A bundle without its list still answers.
    EXPECT_EQ(QuillcastApp::commandLineReply(std::vector<std::string>{"quillcast", "--version"},
                                             platform::BundleInfo())
                  ->text,
              "Quillcast unknown (build unknown)\n");
}

TEST(QuillcastAppRuntime, TestRunsAreDetectedByClassOrAnyOfThreeKeys) {
    EXPECT_FALSE(AppRuntime::isRunningTests({}, false));
    // Sharing the prefix is not enough; the key has to be one of the three.
    EXPECT_FALSE(AppRuntime::isRunningTests({{"XCTestOther", "1"}, {"HOME", "/"}}, false));
    EXPECT_TRUE(AppRuntime::isRunningTests({}, true));
    // The value is empty, so it is the presence of the key that counts.
    for (const char* key : {"XCTestConfigurationFilePath", "XCTestBundlePath", "XCTestSessionIdentifier"})
        EXPECT_TRUE(AppRuntime::isRunningTests({{key, ""}}, false)) << key;

    int made = 0;
    auto make = [&] { return ++made, std::shared_ptr<AppCoordinator>(); };
    // Under tests the runtime still exists but holds no coordinator, and the factory is not even
    // called.
    EXPECT_EQ(AppRuntime::makeCoordinator({{"XCTestBundlePath", "x"}}, false, make)->coordinator, nullptr);
    EXPECT_EQ(made, 0);
}

// Members are built from top to bottom, so the center has to come before the application and the
// application before the delegate that takes it.
struct DelegateFixture : ::testing::Test {
    // Declared first and so destroyed last, after the members below.
    platform::ManualExecutor executor;
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    platform::NSApplication application{center};
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    std::shared_ptr<FakeTransport> usb = FakeTransport::make(TransportKind::usb);
    std::vector<std::shared_ptr<testing::FakeUpdateService>> services;  // one per started checker
    std::shared_ptr<QuillcastAppDelegate> delegate = std::make_shared<QuillcastAppDelegate>(application, [] {
        return std::vector<std::string>{"de", "en"};
    });

    // Each call makes a new coordinator over the fixture's current defaults, center and USB
    // transport. A test that wants other defaults must replace them before calling this.
    std::shared_ptr<AppCoordinator> makeCoordinator(bool startsSystemServices = true) {
        auto d = testing::coordinatorDependencies(executor, usb, testing::FakeBluetoothTransport::make());
        d.defaults = defaults;
        d.notificationCenter = center;
        d.startsSystemServices = startsSystemServices;
        // Captures the fixture itself, so the coordinator must not ask for a service after the
        // fixture is gone. The list then tells how many services were made.
        d.makeUpdateService = [this] {
            services.push_back(std::make_shared<testing::FakeUpdateService>());
            return services.back();
        };
        return AppCoordinator::make(std::move(d));
    }

    void SetUp() override {
        application.setDelegate(delegate);
        application.finishLaunching();
    }
    // The window comes forward on the main loop's next turn.
    bool settingsVisible() {
        executor.runUntilIdle();
        // The controller is null before the first showSettings and again after its window closes,
        // hence the check before window().
        return delegate->settings && delegate->settings->window()->isVisible();
    }
};

// Follows an event from the update service through the checker to the callback set by attach, and
// on to the activation policy: regular while the updater shows its interface, accessory when it
// hides.
TEST_F(DelegateFixture, AttachTwiceStartsTheCheckerOnceAndWiresItsInterfaceCallback) {
    auto coordinator = makeCoordinator();
    delegate->attach(coordinator);
    // The same coordinator a second time must not make or start another service.
    delegate->attach(coordinator);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0]->starts.size(), 1u);
    const auto checker = coordinator->updateChecker();
    ASSERT_TRUE(checker->onUserInterfaceChanged);
    checker->handleServiceEvent(UpdateServiceEvent::userInterface(true));
    EXPECT_EQ(application.activationPolicy(), Policy::regular);
    EXPECT_TRUE(delegate->updaterUserInterfaceVisible);
    checker->handleServiceEvent(UpdateServiceEvent::userInterface(false));
    EXPECT_EQ(application.activationPolicy(), Policy::accessory);

    // This coordinator gets its callback like the other, but the service count stays at the 1 left
    // by the first.
    auto quiet = makeCoordinator(false);
    delegate->attach(quiet);
    EXPECT_EQ(services.size(), 1u) << "no checks without system services";
    EXPECT_TRUE(quiet->updateChecker()->onUserInterfaceChanged);
}

// The policy is regular while settings, About or the updater's interface is showing, and accessory
// once none of them is. The test takes them away one at a time.
TEST_F(DelegateFixture, WindowsDecideThePolicy) {
    auto coordinator = makeCoordinator();
    delegate->attach(coordinator);
    delegate->showSettings();
    ASSERT_TRUE(settingsVisible());
    EXPECT_EQ(delegate->settings->languages(), (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(application.activationPolicy(), Policy::regular);

    delegate->showAbout();
    ASSERT_EQ(application.aboutPanelCount(), 1);
    // A window added last is last in the list, which is how About is found.
    const auto about = application.windows().back();
    EXPECT_EQ(about->identifier(), "about");
    EXPECT_EQ(delegate->settings->window()->identifier(), "settings");

    // Closing About while settings shows keeps the regular policy.
    application.closeWindow(about);
    // Closing a window leaves work in the queue, so the queue is run before the policy is read.
    executor.runUntilIdle();
    EXPECT_EQ(application.activationPolicy(), Policy::regular);

    // A visible window without an identifier does not count.
    auto stray = std::make_shared<platform::NSWindow>(platform::CGRect{{0, 0}, {10, 10}},
                                                      platform::NSWindowStyleMask::borderless);
    // Stays open to the end, so the accessory policy below is reached in spite of it.
    application.addWindow(stray);
    stray->makeKeyAndOrderFront();

    // Closing settings drops the controller; the updater's interface keeps the policy until it hides.
    delegate->updaterInterfaceChanged(true);
    // Closing the window clears the delegate's pointer. This copy keeps the old controller alive,
    // so the new one cannot reuse its address and the last comparison means something.
    const auto first = delegate->settings;
    application.closeWindow(first->window());
    EXPECT_EQ(delegate->settings, nullptr);
    executor.runUntilIdle();
    EXPECT_EQ(application.activationPolicy(), Policy::regular);
    // This takes effect at once, with no turn of the queue in between.
    delegate->updaterInterfaceChanged(false);
    EXPECT_EQ(application.activationPolicy(), Policy::accessory);

    delegate->showSettings();
    EXPECT_NE(delegate->settings, first) << "a closed window's controller is built anew";
}

TEST_F(DelegateFixture, WithoutACoordinatorSettingsDoNothingButAboutOpens) {
    delegate->showSettings();
    EXPECT_EQ(delegate->settings, nullptr);
    // Settings must give up before touching the policy; otherwise the app would turn regular with
    // no window to show.
    EXPECT_TRUE(application.policyChanges().empty());
    delegate->showAbout();
    EXPECT_EQ(application.aboutPanelCount(), 1);
    application.terminate();
    EXPECT_TRUE(application.isTerminated());
}

TEST_F(DelegateFixture, AboutShownOnTheDesktopAndClosedThereReturnsToTheMenuBar) {
    int shown = 0;
    std::function<void()> closeOnDesktop;
    // Takes the place of the desktop's panel and keeps the closing callback, so the test can close
    // About from outside the application.
    application.setAboutPanelPresenter(
        [&](const platform::NSApplication::AboutPanelOptions& options, std::function<void()> closed) {
            ++shown;
            EXPECT_EQ(options.credits, QuillcastAppDelegate::aboutCredits());
            EXPECT_TRUE(options.applicationIcon);
            closeOnDesktop = std::move(closed);
        });
    delegate->showAbout();
    ASSERT_EQ(shown, 1);
    const auto about = application.windows().back();
    EXPECT_EQ(about->identifier(), "about");
    EXPECT_EQ(application.activationPolicy(), Policy::regular);

    // The callback hides the window right away; the return to accessory is read after the queue
    // has run.
    closeOnDesktop();
    EXPECT_FALSE(about->isVisible());
    executor.runUntilIdle();
    EXPECT_EQ(application.activationPolicy(), Policy::accessory);
    closeOnDesktop();  // a late second close changes nothing
    executor.runUntilIdle();
    EXPECT_EQ(application.activationPolicy(), Policy::accessory);

    // Opening About after it was closed calls the presenter again and raises the policy again.
    delegate->showAbout();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(application.activationPolicy(), Policy::regular);
}

TEST_F(DelegateFixture, AboutCreditsLinkTheSitePrivacyAndSupport) {
    const auto credits = QuillcastAppDelegate::aboutCredits();
    // Fatal, because the runs are indexed below. The runs between the links hold just spacing.
    ASSERT_EQ(credits.size(), 6u);
    EXPECT_EQ(credits[0],
              (platform::NSAttributedRun{"https://quillcast.example", "https://quillcast.example"}));
    EXPECT_EQ(credits[1].text, "\n");
    EXPECT_EQ(credits[2], (platform::NSAttributedRun{"Privacy", "https://quillcast.example/privacy"}));
    EXPECT_EQ(credits[3].text, "    ");
    EXPECT_EQ(credits[4].text, "Support");
    // rfind from position 0 can match only at the start, so this is a prefix test and leaves open
    // what follows the address.
    EXPECT_EQ(credits[4].link->rfind("mailto:support@quillcast.example", 0), 0u);
}

// Quitting passes through both callbacks, and the second must find the work already done. Calling
// them directly, without terminate(), keeps the application running while the result is read.
TEST_F(DelegateFixture, BothTerminationCallbacksStopInputOnceThroughTheCheckersHook) {
    auto coordinator = makeCoordinator();
    delegate->attach(coordinator);
    EXPECT_EQ(delegate->applicationShouldTerminate(),
              platform::NSApplicationDelegate::TerminateReply::terminateNow);
    delegate->applicationWillTerminate();
    EXPECT_EQ(coordinator->stopInputCount, 1);
    EXPECT_TRUE(coordinator->isPreparingForUpdate.get());
    // The transport's own record confirms the coordinator's counter: a single stop reached USB.
    EXPECT_EQ(std::count(usb->calls.begin(), usb->calls.end(), FakeTransport::Call::stop), 1);
    EXPECT_TRUE(coordinator->updateChecker()->isInstallationPrepared());
    // Termination uses the same preparation as an update, so the checker ends in its installing
    // state though no update was started here.
    EXPECT_EQ(coordinator->updateChecker()->state.get().kind, UpdateChecker::State::Kind::installing);
}

TEST_F(DelegateFixture, TerminationStopsInputItselfWhenTheCheckerPreparesNothing) {
    auto coordinator = makeCoordinator();
    delegate->attach(coordinator);
    // Replaces the checker's hook with one that reports nothing prepared. The delegate then has to
    // stop the input itself, or the app would quit with it still running.
    coordinator->updateChecker()->prepareForInstallation = [] { return false; };
    application.terminate();
    EXPECT_EQ(coordinator->stopInputCount, 1);
    EXPECT_TRUE(coordinator->isPreparingForUpdate.get());
    EXPECT_TRUE(application.isTerminated());
}

// When the label appears it attaches the coordinator, marks the setup as presented and queues the
// settings window. The mark is set in both rounds, but the window opens just in the one where the
// pencil test is not done.
TEST_F(DelegateFixture, TheLabelAttachesAndShowsSetupOnceOnlyWhileThePencilTestIsOpen) {
    for (bool testDone : {false, true}) {
        // Each round needs new defaults, since the mark left by the round before would hold the
        // setup back. They are replaced before makeCoordinator, which hands them to the
        // coordinator.
        defaults = std::make_shared<platform::UserDefaults>();
        defaults->set(std::string(AppCoordinator::pencilTestDoneKey), platform::PropertyList(testDone));
        delegate = std::make_shared<QuillcastAppDelegate>(application);
        auto coordinator = makeCoordinator();
        QuillcastApp app(delegate, [&] { return std::make_shared<AppRuntime>(AppRuntime{coordinator}); });
        auto scene = app.body();
        ASSERT_TRUE(scene.hasMenuBarExtra && scene.label);
        // Stands for the label coming on screen; the attaching happens here, not when body() is
        // called.
        scene.label->appear();
        EXPECT_EQ(delegate->coordinator, coordinator);
        EXPECT_EQ(defaults->boolean(QuillcastMenuBarLabel::initialSetupPresentedKey), true) << testDone;
        EXPECT_EQ(delegate->settings, nullptr) << "the setup waits one turn of the main queue";
        executor.runUntilIdle();
        EXPECT_EQ(delegate->settings != nullptr, !testDone);

        // Clears the controller so that a second setup would show up as a new one.
        delegate->settings.reset();
        app.body().label->appear();
        executor.runUntilIdle();
        EXPECT_EQ(delegate->settings, nullptr) << "only at the first showing";
    }
}

TEST_F(DelegateFixture, TheSceneKeepsOneMenuBarItemWhoseMenuFollowsTheCoordinator) {
    auto coordinator = makeCoordinator();
    QuillcastApp app(delegate, [&] { return std::make_shared<AppRuntime>(AppRuntime{coordinator}); });
    int quits = 0;
    // Choosing Quit now raises a counter and leaves the application running.
    app.quit = [&] { ++quits; };
    const auto first = app.body();
    ASSERT_TRUE(first.statusItem);
    // body() may be evaluated many times; a new item on each call would put several icons in the
    // menu bar.
    EXPECT_EQ(app.body().statusItem, first.statusItem) << "made once";
    const std::string menu = first.statusItem->menu().render();
    EXPECT_NE(menu.find("Not connected"), std::string::npos) << menu;

    // A baseline, so that just the rebuild caused by the prompt is counted.
    const int rebuilds = first.statusItem->rebuildCount();
    coordinator->bluetoothPairingPrompt = BluetoothPairingPrompt{};
    // The rebuild is queued by the change and has not happened until the executor runs.
    executor.runUntilIdle();
    EXPECT_EQ(first.statusItem->rebuildCount(), rebuilds + 1);
    EXPECT_NE(first.statusItem->menu().render().find("Pair iPad"), std::string::npos);

    // Items are found by title. A count of 1 below means that there is one Quit item and that its
    // action reaches app.quit.
    for (const MenuBarItem& item : first.statusItem->menu().items)
        if (item.title == "Quit") item.action();
    EXPECT_EQ(quits, 1) << "the application's own termination";
    // The label never appeared in this test, so nothing has attached the coordinator yet, and
    // without one the Settings item would open nothing.
    delegate->attach(coordinator);
    for (const MenuBarItem& item : first.statusItem->menu().items)
        if (item.title == "Settings") item.action();
    EXPECT_TRUE(settingsVisible());
}

// The session key makes the runtime come without a coordinator, so the scene has neither item nor
// label and the settings command does nothing. About needs no coordinator and still opens.
TEST_F(DelegateFixture, UnderTestsTheSceneHasNoMenuBarItem) {
    QuillcastApp app(delegate, [] {
        return AppRuntime::makeCoordinator({{"XCTestSessionIdentifier", "1"}}, false);
    });
    const auto scene = app.body();
    EXPECT_FALSE(scene.hasMenuBarExtra);
    EXPECT_FALSE(scene.label);
    app.settingsCommand();
    EXPECT_EQ(delegate->settings, nullptr);
    app.aboutCommand();
    EXPECT_EQ(application.aboutPanelCount(), 1);
}

TEST_F(DelegateFixture, AClosingNotificationWithoutAManagedWindowIsIgnored) {
    // A notification that carries no window must be ignored, not dereferenced.
    delegate->appWindowWillClose(
        {std::string(platform::NSApplication::windowWillCloseNotification), nullptr, {}});
    auto window = std::make_shared<platform::NSWindow>(platform::CGRect{{0, 0}, {10, 10}},
                                                       platform::NSWindowStyleMask::titled);
    // The window has an identifier, but neither "settings" nor "about", so its closing is none of
    // the delegate's business.
    window->setIdentifier("other");
    application.addWindow(window);
    application.closeWindow(window);
    // An empty queue shows that the closings scheduled nothing, which is stronger than finding the
    // policy unchanged.
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(DelegateFixture, AReleasedDelegateIgnoresItsQueuedWork) {
    auto coordinator = makeCoordinator();
    delegate->attach(coordinator);
    delegate->showSettings();
    // Leaves the delegate's follow-up work in the queue.
    application.closeWindow(delegate->settings->window());
    // Drops the fixture's pointer while that work still waits. The queued work and the checker's
    // callback must not rely on the delegate being alive.
    delegate.reset();
    // The leftover work runs before the count is taken, so the comparison below covers the
    // checker's callback alone.
    executor.runUntilIdle();
    const auto policyChanges = application.policyChanges().size();
    // The checker outlives the delegate and still holds the callback that attach gave it, so the
    // event arrives there and must end without effect.
    coordinator->updateChecker()->handleServiceEvent(UpdateServiceEvent::userInterface(true));
    EXPECT_EQ(application.policyChanges().size(), policyChanges) << "the released delegate is not called";
}

}  // namespace
}  // namespace quillcast
