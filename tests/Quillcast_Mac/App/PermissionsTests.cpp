#include <gtest/gtest.h>
#include <signal.h>

#include "Quillcast_Mac/App/Permissions.hpp"
#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast {
namespace {

using Permissions::ProbeAnswer;
using platform::ProcessTermination;
using Reason = ProcessTermination::Reason;

// The name changes at 27.0 and again at 27.3, and the rows sit on both sides of each boundary:
// 26.9 keeps the first name, 27.0 and 27.2 have the second, 27.3 takes the third. 28.0 guards
// against comparing the minor number by itself, which would send it back to the second name.
TEST(Permissions, PaneNamesAndButtonTitlesFollowTheVersion) {
    struct Case {
        int major, minor;
        const char* pane;
        const char* button;
    };
    const Case cases[] = {
        {26, 0, "Accessibility", "Open Accessibility Settings\u2026"},
        {26, 9, "Accessibility", "Open Accessibility Settings\u2026"},
        {27, 0, "Device Control and Data Access", "Open Device Control and Data Access\u2026"},
        {27, 2, "Device Control and Data Access", "Open Device Control and Data Access\u2026"},
        {27, 3, "System & App Protection Override", "Open System & App Protection Override\u2026"},
        {28, 0, "System & App Protection Override", "Open System & App Protection Override\u2026"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Permissions::accessibilityPaneName(c.major, c.minor), c.pane) << c.major << "." << c.minor;
        EXPECT_EQ(Permissions::accessibilitySettingsButtonTitle(c.major, c.minor), c.button)
            << c.major << "." << c.minor;
    }
}

// The reason outranks the number: a process ended by signal gives noAnswer even when it carries 0
// or 1, the values that mean granted and denied after a normal exit.
TEST(Permissions, ProbeAnswersOnlyForExitStatusZeroOrOne) {
    EXPECT_EQ(Permissions::probeFinished({Reason::exit, 0}), ProbeAnswer::granted);
    EXPECT_EQ(Permissions::probeFinished({Reason::exit, 1}), ProbeAnswer::denied);
    EXPECT_EQ(Permissions::probeFinished({Reason::exit, 2}), ProbeAnswer::noAnswer);
    EXPECT_EQ(Permissions::probeFinished({Reason::uncaughtSignal, 0}), ProbeAnswer::noAnswer);
    EXPECT_EQ(Permissions::probeFinished({Reason::uncaughtSignal, 1}), ProbeAnswer::noAnswer);
}

TEST(Permissions, RelaunchCommandPassesPidAndPathAsPositionalArguments) {
    // The space, quotes and semicolons would change the meaning of the script if the path were
    // pasted into its text. Passed as an argument of its own, it has to come back unchanged.
    const std::string path = "/opt/My Apps/quillcast\"; rm -rf ~; \"";
    const RelaunchCommand command = RelaunchCommand::make(4242, path);
    EXPECT_EQ(command.executableURL, "/bin/sh");
    // Asserted, not just expected, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(command.arguments.size(), 5u);
    EXPECT_EQ(command.arguments[0], "-c");
    EXPECT_EQ(command.arguments[1], RelaunchCommand::script) << "the script never holds the path";
    // For sh -c, the first argument after the script becomes $0. This label fills that slot, so
    // the pid arrives as $1 and the path as $2.
    EXPECT_EQ(command.arguments[2], "quillcast-relaunch");
    EXPECT_EQ(command.arguments[3], "4242");
    EXPECT_EQ(command.arguments[4], path);
}

// Members are initialized in declaration order, and the environment copies the pointers declared
// above it, so it has to stay below them. Its lambdas hold the fixture's address and write to its
// counters.
struct PermissionsFixture : ::testing::Test {
    platform::ManualExecutor executor;
    std::shared_ptr<platform::RecordingProcessLauncher> launcher =
        std::make_shared<platform::RecordingProcessLauncher>();
    // The handler answers at once with a fixed value, so a case that raises an alert never waits
    // for a click.
    std::shared_ptr<platform::AlertPresenter> alerts =
        std::make_shared<platform::AlertPresenter>([](const platform::NSAlert&) { return 1000L; });
    std::shared_ptr<platform::WorkspaceOpener> workspace = std::make_shared<platform::WorkspaceOpener>();
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    int terminations = 0;
    int postRequests = 0;
    Permissions::Environment environment = [this] {
        Permissions::Environment e;
        e.launcher = launcher;
        e.alerts = alerts;
        e.workspace = workspace;
        e.defaults = defaults;
        e.terminate = [this] { ++terminations; };
        e.executablePath = [] { return std::optional<std::string>("/usr/lib/quillcast/quillcast"); };
        e.processIdentifier = [] { return 777; };
        // The count goes up before the comparison, so the very first request already reports true.
        e.requestPostEventAccess = [this] { return ++postRequests > 0; };
        return std::move(e).withDefaults();
    }();
    // A list and not a single value, so that a second callback would show: comparing with a
    // one-element vector proves exactly one answer.
    std::vector<ProbeAnswer> answers;

    void probe() {
        Permissions::probeAccessibility(
            "/usr/lib/quillcast/quillcast", [this](ProbeAnswer a) { answers.push_back(a); }, environment);
    }
};

TEST_F(PermissionsFixture, SettingsLinksAreRecordedNotOpened) {
    Permissions::openAccessibilitySettings(environment);
    Permissions::openInputMonitoringSettings(environment);
    Permissions::openBluetoothSettings(environment);
    EXPECT_EQ(workspace->opened(),
              (std::vector<std::string>{
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent",
                  "x-apple.systempreferences:com.apple.BluetoothSettings"}));
}

TEST_F(PermissionsFixture, ProbeStartsOurExecutableWithItsOneArgumentAndAnswersOnMain) {
    probe();
    executor.runUntilIdle();
    ASSERT_EQ(launcher->launches().size(), 1u);
    EXPECT_EQ(launcher->launches()[0].executable, "/usr/lib/quillcast/quillcast");
    EXPECT_EQ(launcher->launches()[0].arguments, std::vector<std::string>{"--quillcast-accessibility-probe"});
    // Ending the child doesn't call back directly. The answer is queued, so the list is still
    // empty here and gets its entry from the next drain.
    launcher->children()[0]->finish({Reason::exit, 0});
    EXPECT_TRUE(answers.empty()) << "answered asynchronously on the main queue";
    executor.runUntilIdle();
    EXPECT_EQ(answers, std::vector<ProbeAnswer>{ProbeAnswer::granted});
}

TEST_F(PermissionsFixture, HungProbeIsKilledAtThreeSecondsAndGivesNoAnswer) {
    probe();
    executor.runUntilIdle();
    // The limit is approached from below: at 2.9 seconds the child is untouched, and the next 0.1
    // reaches 3.0 and kills it once. The child never reports an end here, yet an answer still
    // arrives.
    executor.advance(2.9);
    EXPECT_EQ(launcher->children()[0]->killCount(), 0);
    executor.advance(0.1);
    EXPECT_EQ(launcher->children()[0]->killCount(), 1);
    executor.runUntilIdle();
    EXPECT_EQ(answers, std::vector<ProbeAnswer>{ProbeAnswer::noAnswer});
}

TEST_F(PermissionsFixture, ProbeThatCannotStartGivesNoAnswer) {
    launcher->setLaunchFailure("no such file");
    probe();
    executor.runUntilIdle();
    EXPECT_EQ(answers, std::vector<ProbeAnswer>{ProbeAnswer::noAnswer});
}

TEST_F(PermissionsFixture, RelaunchStartsTheScriptThenTerminates) {
    defaults->set(std::string(PreferencesKey::initialSetupPresented), platform::PropertyList(true));
    Permissions::relaunch(environment);
    // No drain comes before this check, so the launch has to happen inside relaunch itself, while
    // termination waits for the queue.
    ASSERT_EQ(launcher->launches().size(), 1u);
    const auto expected = RelaunchCommand::make(777, "/usr/lib/quillcast/quillcast");
    EXPECT_EQ(launcher->launches()[0].executable, expected.executableURL);
    EXPECT_EQ(launcher->launches()[0].arguments, expected.arguments);
    EXPECT_EQ(defaults->boolean(PreferencesKey::initialSetupPresented), false)
        << "the pencil test is not done";
    EXPECT_EQ(terminations, 0) << "terminated from the main queue";
    executor.runUntilIdle();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(alerts->shown().empty());
}

// Counterpart of the case above: with the pencil test recorded as done, the setup flag stays true
// through the same call.
TEST_F(PermissionsFixture, RelaunchKeepsTheSetupFlagOnceThePencilTestIsDone) {
    defaults->set(std::string(PreferencesKey::pencilTestDone), platform::PropertyList(true));
    defaults->set(std::string(PreferencesKey::initialSetupPresented), platform::PropertyList(true));
    Permissions::relaunch(environment);
    EXPECT_EQ(defaults->boolean(PreferencesKey::initialSetupPresented), true);
}

TEST_F(PermissionsFixture, RelaunchThatCannotStartLogsAlertsAndKeepsRunning) {
    // Has to exist before relaunch is called, or the diagnostic would be written with nothing
    // collecting it.
    platform::LogCapture capture;
    launcher->setLaunchFailure("fork refused");
    Permissions::relaunch(environment);
    executor.runUntilIdle();
    // Checked after the drain, since that is when a successful relaunch terminates; a zero read
    // earlier would prove nothing.
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(capture.diagnostics(), std::vector<std::string>{"[Quillcast] relaunch failed: fork refused"});
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].messageText, "Quillcast couldn't restart");
    EXPECT_EQ(alerts->shown()[0].informativeText, "Please quit Quillcast and open it again manually.");
}

}  // namespace
}  // namespace quillcast
