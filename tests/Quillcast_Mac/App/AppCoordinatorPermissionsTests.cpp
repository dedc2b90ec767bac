/*
 * Runs an AppCoordinator in virtual time over fakes and checks how its transports, its probe
 * process and its restart alert follow changes in cursor access. The fixture owns the fakes and
 * recorders, and make() wires them in, so a test sets the starting access first, builds the
 * coordinator, then posts notifications and reads what was recorded. Time moves only when a test
 * drives the executor, so delayed work such as the probe stays pending until the clock is
 * advanced.
 */
#include <gtest/gtest.h>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/AppKit/SystemNotificationCenters.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDependencies.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeTransport.hpp"
#include "tests/support/QuietInjector.hpp"

namespace quillcast {
namespace {

using testing::FakeTransport;
using Reason = platform::ProcessTermination::Reason;

constexpr const char* executable = "/usr/lib/quillcast/quillcast";

// A coordinator with the system services over fake transports, whose cursor-access check the test
// flips, and whose permissions start recorded children and answer alerts from a list.
struct PermissionsCoordinator : ::testing::Test {
    // Declared first and so destroyed last: the fakes below go away before the executor does.
    platform::ManualExecutor executor;
    std::shared_ptr<FakeTransport> usb = FakeTransport::make(TransportKind::usb);
    std::shared_ptr<testing::FakeBluetoothTransport> bluetooth = testing::FakeBluetoothTransport::make();
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    // Accessibility changes are posted here and app activation on `center`, so a coordinator
    // observing the wrong one of the two would miss its notification.
    std::shared_ptr<platform::NotificationCenter> distributed =
        std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<platform::RecordingProcessLauncher> launcher =
        std::make_shared<platform::RecordingProcessLauncher>();
    std::vector<platform::NSModalResponse> alertAnswers;
    std::shared_ptr<platform::AlertPresenter> alerts =
        std::make_shared<platform::AlertPresenter>([this](const platform::NSAlert&) {
            // An empty list answers with the second button, "Later" in the restart alert, so a
            // test has to ask for a relaunch explicitly.
            const auto answer =
                alertAnswers.empty() ? platform::alertSecondButtonReturn : alertAnswers.front();
            // Each listed answer serves one alert. The check is needed because erasing begin() of
            // an empty vector is undefined.
            if (!alertAnswers.empty()) alertAnswers.erase(alertAnswers.begin());
            return answer;
        });
    std::shared_ptr<platform::WorkspaceOpener> workspace = std::make_shared<platform::WorkspaceOpener>();
    // Read anew at each check through the lambda in make(), so a test can flip it while the
    // coordinator is running.
    bool access = true;
    int postRequests = 0;
    int terminations = 0;
    // Completions are kept instead of run, which lets a test look at the grant while a renewal is
    // still under way.
    std::vector<std::function<void(bool)>> refreshes;
    std::vector<std::string> log;

    // Set `access` before calling this: the coordinator already starts its transports, or reports
    // the missing permission, by the time it returns.
    std::shared_ptr<AppCoordinator> make() {
        auto d = testing::coordinatorDependencies(executor, usb, bluetooth);
        d.injector = std::make_shared<testing::QuietInjector>();
        d.postAccessCheck = [this] { return access; };
        d.refresh = [this](std::function<void(bool)> completion) {
            refreshes.push_back(std::move(completion));
        };
        d.notificationCenter = center;
        d.distributedCenter = distributed;
        d.permissions.launcher = launcher;
        d.permissions.alerts = alerts;
        d.permissions.workspace = workspace;
        d.permissions.terminate = [this] { ++terminations; };
        d.permissions.executablePath = [] { return std::optional<std::string>(executable); };
        // Counts the request and answers true from the first call on, since the increment comes
        // before the comparison.
        d.permissions.requestPostEventAccess = [this] { return ++postRequests > 0; };
        // Both fakes write into one list, which is what makes the order of starts across
        // transports checkable. Hooked up before the coordinator is built so that starts during
        // make() are logged too.
        bluetooth->log = &log;
        usb->whenCalled = [this](FakeTransport::Call call) {
            log.push_back("usb." + std::string(testing::callName(call)));
        };
        return AppCoordinator::make(std::move(d));
    }
    // Delivers the notification but does not wait out the probe delay; a probe it schedules is
    // still pending on return.
    void accessibilityChanged() {
        distributed->post(std::string(platform::accessibilityAPINotification));
        executor.runUntilIdle();
    }
    // Lets the probe start (0.2 s after the notification) and ends it as given.
    void answerProbe(std::size_t index, int status) {
        executor.advance(AppCoordinator::accessibilityProbeDelay);
        // `index` counts all children since the test began, from 0. Demanding exactly index + 1
        // catches a missing probe as well as an extra one.
        ASSERT_EQ(launcher->children().size(), index + 1);
        launcher->children()[index]->finish({Reason::exit, status});
        executor.runUntilIdle();
    }
    std::size_t starts(std::string_view name) const {
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), name));
    }
};

TEST_F(PermissionsCoordinator, WithoutAccessNothingRunsUntilTheNotificationFindsItGranted) {
    access = false;
    auto coordinator = make();
    EXPECT_EQ(starts("usb.start"), 0u);
    EXPECT_EQ(starts("bluetooth.start"), 0u);
    EXPECT_FALSE(coordinator->wifi()->started);
    EXPECT_EQ(coordinator->state.get(), ConnectionState::error("Cursor control permission required"));
    EXPECT_TRUE(coordinator->observesAccessibility());

    accessibilityChanged();  // still denied: nothing starts, and nothing was asked here, so no probe
    EXPECT_EQ(starts("usb.start"), 0u);
    executor.advance(1);
    EXPECT_TRUE(launcher->launches().empty());

    access = true;
    // Drops the earlier entries so that the order below comes only from the grant.
    log.clear();
    accessibilityChanged();
    std::vector<std::string> startOrder;
    // The log holds other transport calls too; only the starts matter for the order.
    for (const auto& line : log)
        if (line.ends_with(".start")) startOrder.push_back(line);
    EXPECT_EQ(startOrder, (std::vector<std::string>{"usb.start", "bluetooth.start"}));
    EXPECT_TRUE(coordinator->wifi()->started) << "Wi-Fi after them";
    EXPECT_FALSE(coordinator->observesAccessibility());
    executor.advance(1);
    EXPECT_TRUE(launcher->launches().empty()) << "access usable at once needs no probe";
}

TEST_F(PermissionsCoordinator, OpeningTheAccessibilitySettingsRequestsOnceAndOpensEveryTime) {
    auto coordinator = make();
    coordinator->openAccessibilitySettings();
    coordinator->openAccessibilitySettings();
    EXPECT_EQ(postRequests, 1);
    EXPECT_TRUE(coordinator->didRequestAccessibility.get());
    EXPECT_EQ(workspace->opened(),
              std::vector<std::string>(2, std::string(Permissions::accessibilitySettingsURL)));
    // A link of another kind must leave the list at the two entries from above.
    coordinator->openSettingsPane("file:///etc/passwd");
    EXPECT_EQ(workspace->opened().size(), 2u) << "only System Settings links";
    coordinator->openSettingsPane(Permissions::inputMonitoringSettingsURL);
    EXPECT_EQ(workspace->opened().back(), Permissions::inputMonitoringSettingsURL);
    const auto reading = coordinator->reading();
    EXPECT_TRUE(reading.didRequestAccessibility);
    EXPECT_FALSE(reading.accessibilityNeedsRestart);
}

TEST_F(PermissionsCoordinator, LaterShowsTheAlertAgainOnlyAfterTheNeedWentFalseAndTrue) {
    access = false;  // the running instance keeps its old answer
    auto coordinator = make();
    // Without this request a change that still finds access denied starts no probe, as the first
    // test shows.
    coordinator->openAccessibilitySettings();

    accessibilityChanged();
    executor.advance(0.1);
    EXPECT_TRUE(launcher->launches().empty()) << "the probe waits 0.2 s";
    // The helper advances the full delay on top of the 0.1 s already passed. Exit status 0 means
    // the probe found access, while this process is still refused it, hence the need to restart.
    answerProbe(0, 0);
    ASSERT_EQ(launcher->launches().size(), 1u);
    EXPECT_EQ(launcher->launches()[0].executable, executable);
    EXPECT_EQ(launcher->launches()[0].arguments, std::vector<std::string>{"--quillcast-accessibility-probe"});
    EXPECT_TRUE(coordinator->accessibilityNeedsRestart.get());
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].messageText, "Cursor control access granted");
    EXPECT_EQ(alerts->shown()[0].informativeText,
              "Quillcast needs to relaunch before it can control the cursor.");
    EXPECT_EQ(alerts->shown()[0].buttons, (std::vector<std::string>{"Quit & Reopen", "Later"}));
    EXPECT_EQ(launcher->launches().size(), 1u) << "Later relaunches nothing";

    accessibilityChanged();
    answerProbe(1, 0);
    EXPECT_EQ(alerts->shown().size(), 1u) << "still true: no second alert";
    accessibilityChanged();
    // Status 1 turns the need off, which arms the alert again. The statuses 0, 0, 1, 0 therefore
    // give two alerts: at the first probe and at the last.
    answerProbe(2, 1);
    EXPECT_FALSE(coordinator->accessibilityNeedsRestart.get());
    accessibilityChanged();
    answerProbe(3, 0);
    EXPECT_EQ(alerts->shown().size(), 2u);
}

TEST_F(PermissionsCoordinator, QuitAndReopenRelaunchesThroughTheShell) {
    access = false;
    auto coordinator = make();
    coordinator->openAccessibilitySettings();
    alertAnswers = {platform::alertFirstButtonReturn};
    accessibilityChanged();
    answerProbe(0, 0);
    // Entry 0 is the probe and entry 1 the relaunch.
    ASSERT_EQ(launcher->launches().size(), 2u);
    EXPECT_EQ(launcher->launches()[1].executable, "/bin/sh");
    EXPECT_EQ(launcher->launches()[1].arguments.back(), executable);
    EXPECT_EQ(terminations, 1);
}

TEST_F(PermissionsCoordinator, ProbeAnswersOfAnOlderGenerationOrWithoutAnswerChangeNothing) {
    access = false;
    auto coordinator = make();
    coordinator->openAccessibilitySettings();
    accessibilityChanged();
    executor.advance(AppCoordinator::accessibilityProbeDelay);
    ASSERT_EQ(launcher->children().size(), 1u);
    // A probe killed by a signal has given no answer, so its end must not count as access granted.
    launcher->children()[0]->finish({Reason::uncaughtSignal, 11});
    executor.runUntilIdle();
    EXPECT_FALSE(coordinator->accessibilityNeedsRestart.get());

    accessibilityChanged();
    executor.advance(AppCoordinator::accessibilityProbeDelay);
    coordinator->stopInput();  // removes the observer: the running probe is void
    // The same exit status 0 that raises the alert in the tests above; here it arrives after the
    // observer is gone and must be ignored.
    launcher->children()[1]->finish({Reason::exit, 0});
    executor.runUntilIdle();
    EXPECT_FALSE(coordinator->accessibilityNeedsRestart.get());
    EXPECT_TRUE(alerts->shown().empty());
}

TEST_F(PermissionsCoordinator, ActivationRenewsTheGrantAndAnAccessibilityChangeDropsItFirst) {
    auto coordinator = make();
    // Hides the fixture's flag of the same name, which stays true throughout. Being a reference,
    // it shows each later change of the deadline.
    auto& access = coordinator->cursorAccess();
    EXPECT_TRUE(access.isGranted());
    center->post(std::string(platform::NSApplication::didBecomeActiveNotification));
    executor.runUntilIdle();
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_GT(access.validUntil, executor.now()) << "kept while renewing";
    refreshes[0](true);
    accessibilityChanged();
    ASSERT_EQ(refreshes.size(), 2u);
    // Activation keeps the old deadline until the answer arrives, but an accessibility change may
    // mean access was withdrawn, so the grant is zeroed before the new answer.
    EXPECT_EQ(access.validUntil, 0) << "dropped first";
    refreshes[1](true);
    EXPECT_GT(access.validUntil, executor.now());
}

TEST_F(PermissionsCoordinator, ReleasingTheCoordinatorVoidsItsPendingProbe) {
    access = false;
    auto coordinator = make();
    coordinator->openAccessibilitySettings();
    accessibilityChanged();
    // The delayed probe is still queued in the executor, which outlives the coordinator. Advancing
    // 1 s goes well past the 0.2 s delay, so a probe that survived the release would show up as a
    // launch.
    coordinator.reset();
    executor.advance(1);
    EXPECT_TRUE(launcher->launches().empty());
}

}  // namespace
}  // namespace quillcast
