// The probe child and the relaunch script run for real, with /bin/sh and posix_spawn.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "Quillcast_Mac/App/Permissions.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "tests/support/LiveWaits.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast {
namespace {

using Permissions::ProbeAnswer;
using platform::ProcessTermination;

std::string writeScript(const std::string& folder, const std::string& name, const std::string& body) {
    const std::string path = folder + "/" + name;
    // The unnamed stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
    return path;
}

// A missing file reads as an empty string, so a marker that was never written fails the comparison
// with "started\n".
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a probe of `executable` and the live main queue until it answers.
std::optional<ProbeAnswer> runProbe(const std::string& executable, std::chrono::duration<double> limit) {
    auto& executor = platform::LiveExecutor::shared();
    // Only the probe queue is chosen here; withDefaults fills in the rest of the environment.
    Permissions::Environment environment;
    environment.probeQueue = executor.makeQueue("probe-test", platform::DispatchQoS::utility);
    environment = std::move(environment).withDefaults();
    // Stays empty when the limit passes without a callback, which is different from the answer
    // noAnswer.
    std::optional<ProbeAnswer> answer;
    Permissions::probeAccessibility(
        executable,
        [&](ProbeAnswer a) {
            answer = a;
            // Ends runMainUntil as soon as the answer is there, so the limit is waited out only
            // when none comes.
            executor.stopMain();
        },
        environment);
    executor.runMainUntil(platform::DispatchTime::now() + limit.count());
    return answer;
}

// Our own built executable beside the test program.
std::optional<std::string> builtQuillcast() {
    // The link /proc/self/exe names the running test program, so the lookup does not depend on the
    // working directory.
    const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillcast";
    if (!std::filesystem::exists(path)) return std::nullopt;
    return path.string();
}

TEST(PermissionsLive, BuiltProbeAnswersByItsExitStatus) {
    const auto quillcast = builtQuillcast();
    if (!quillcast) GTEST_SKIP() << "quillcast not built beside the tests";
    EXPECT_EQ(runProbe(*quillcast, quillcast::testing::liveWaitLimit), ProbeAnswer::granted);
}

// Exit status 1 means denied. Another status such as 3, a program that does not exist and one that
// had to be killed all give noAnswer.
TEST(PermissionsLive, ProbeScriptsAnswerByStatusAndAHungOneIsKilledAtThreeSeconds) {
    testing::TemporaryDirectory folder;
    EXPECT_EQ(runProbe(writeScript(folder.path(), "denied", "exit 1\n"), quillcast::testing::liveWaitLimit),
              ProbeAnswer::denied);
    EXPECT_EQ(runProbe(writeScript(folder.path(), "odd", "exit 3\n"), quillcast::testing::liveWaitLimit),
              ProbeAnswer::noAnswer);
    EXPECT_EQ(runProbe(folder.path() + "/missing", quillcast::testing::liveWaitLimit), ProbeAnswer::noAnswer);
    // The hanging script uses exec, so sleep takes over the shell's process and the kill hits it
    // directly. As a child of the shell it would go on running.
    const auto start = std::chrono::steady_clock::now();
    // The script outlasts the wait: only the kill at 3 s gives this answer within it.
    EXPECT_EQ(runProbe(writeScript(folder.path(), "hang", "exec /bin/sleep 150\n"),
                       quillcast::testing::liveWaitLimit),
              ProbeAnswer::noAnswer);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Shows that the kill did not come early; 2.9 leaves a little room below the 3 seconds for
    // timing differences.
    EXPECT_GE(took.count(), 2.9);
}

// Runs the relaunch script for real: the old process is `old`, the new one appends to started.txt.
struct RelaunchScriptLive : ::testing::Test {
    // Declared first because the marker and the script below take their paths from it while the
    // fixture is built.
    testing::TemporaryDirectory folder;
    std::string marker = folder.path() + "/started.txt";
    // The space in the name checks that the path survives the relaunch script as one word. The
    // script appends to a file beside itself, so a second start would show as a second line.
    std::string newApp =
        writeScript(folder.path(), "new app", "echo started >> \"$(dirname \"$0\")/started.txt\"\n");

    ProcessTermination runScript(std::int32_t oldPid) {
        const RelaunchCommand command = RelaunchCommand::make(oldPid, newApp);
        // Carries the result from the launcher's callback to the waiting test.
        std::promise<ProcessTermination> done;
        platform::LiveProcessLauncher::shared()->launch(command.executableURL, command.arguments,
                                                        [&](ProcessTermination t) { done.set_value(t); });
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(quillcast::testing::liveWaitLimit), std::future_status::ready);
        return future.get();
    }
};

TEST_F(RelaunchScriptLive, OldProcessExitingQuicklyIsFollowedByOneStart) {
    auto old = platform::LiveProcessLauncher::shared()->launch("/bin/sleep", {"0.05"}, nullptr);
    const auto end = runScript(old->processIdentifier());
    EXPECT_EQ(end, (ProcessTermination{ProcessTermination::Reason::exit, 0}));
    // Exactly one line proves that the app was started once, and not merely at least once.
    EXPECT_EQ(readFile(marker), "started\n");
}

TEST_F(RelaunchScriptLive, OldProcessThatNeverExitsStartsNothing) {
    // Sleeps far longer than the script goes on checking, so from the script's view the old
    // process never ends.
    auto old = platform::LiveProcessLauncher::shared()->launch("/bin/sleep", {"60"}, nullptr);
    const auto start = std::chrono::steady_clock::now();
    const auto end = runScript(old->processIdentifier());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Stops the sleeper, which could otherwise outlive the test.
    old->kill();
    EXPECT_EQ(end, (ProcessTermination{ProcessTermination::Reason::exit, 1})) << "gave up after 100 checks";
    // Over 100 checks this comes to at least 0.09 seconds each. There is only a lower bound, since
    // a busy machine may take longer.
    EXPECT_GE(took.count(), 9.0);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace quillcast
