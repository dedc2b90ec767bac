// The run command's arguments: every option that takes a value refuses to go on without one, and the
// run folder (which it empties) must lie under build/ of the source tree: never empty, "/", the tree
// itself, a folder of the tree outside build/ or one outside the tree. Each refusal is a usage error
// (status 2) before anything is built, started or removed; --help names every option.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast::e2e {
namespace {

const std::string root = QUILLCAST_SOURCE_DIR;
const std::string script = root + "/scripts/run";

struct RunCase {
    const char* name;
    std::vector<std::string> arguments;  // after --no-build and the programs
    std::string says;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class RunCommandArgumentsTest : public ::testing::TestWithParam<RunCase> {
  protected:
    // Runs the command with programs that would fail at once, so nothing runs even if it went on.
    std::pair<std::optional<int>, std::string> run(std::vector<std::string> arguments, bool withPrograms = true) {
        ChildProcess::Options options;
        if (withPrograms) options.arguments = {"--no-build", "--app", "/bin/false", "--sim", "/bin/false"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        ChildProcess command(script, options, output.path() + "/output.txt");
        const auto status = command.waitForExit(60);
        return {status, command.output()};
    }
    testing::TemporaryDirectory output{"quillcast-run-args"};
};

TEST_P(RunCommandArgumentsTest, RefusesWithAUsageErrorAndRemovesNothing) {
    const RunCase& c = GetParam();
    // A folder outside the tree that must survive, and one inside it.
    testing::TemporaryDirectory outside("quillcast-run-outside");
    std::ofstream(outside.path() + "/keep") << "kept";
    auto arguments = c.arguments;
    for (auto& argument : arguments)
        if (argument == "OUTSIDE") argument = outside.path();
    const auto [status, text] = run(arguments);
    ASSERT_TRUE(status && WIFEXITED(*status)) << ChildProcess::describe(status) << "\n" << text;
    EXPECT_EQ(WEXITSTATUS(*status), 2) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.says << " in:\n" << text;
    EXPECT_EQ(text.find("unbound variable"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(outside.path() + "/keep"));
    EXPECT_TRUE(std::filesystem::exists(root + "/scripts/run"));
    EXPECT_TRUE(std::filesystem::exists(root + "/tests/e2e"));
}

const RunCase runCases[] = {
    {"AppWithoutValue", {"--app"}, "--app needs a value"},
    {"SimWithoutValue", {"--sim"}, "--sim needs a value"},
    {"RunDirWithoutValue", {"--run-dir"}, "--run-dir needs a value"},
    {"RunDirTakingTheNextOption", {"--run-dir", "--once"}, "--run-dir needs a value"},
    {"AppTakingTheNextOption", {"--app", "--once"}, "--app needs a value"},
    {"EmptyRunDir", {"--run-dir", ""}, "--run-dir needs a value"},
    {"RootRunDir", {"--run-dir", "/"}, "refusing the run folder /"},
    {"SourceTreeRunDir", {"--run-dir", root}, "refusing the source tree"},
    {"SourceTreeRunDirByDots", {"--run-dir", root + "/build/.."}, "refusing the source tree"},
    {"BuildFolderItself", {"--run-dir", root + "/build"}, "not under build/"},
    {"FolderOfTheTree", {"--run-dir", root + "/tests"}, "not under build/"},
    {"OutOfBuildByDots", {"--run-dir", root + "/build/../tests"}, "not under build/"},
    {"OutsideTheTree", {"--run-dir", "OUTSIDE"}, "outside the source tree"},
    {"UnknownOption", {"--verbose"}, "unknown option --verbose"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, RunCommandArgumentsTest, ::testing::ValuesIn(runCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunCommandArgumentsTest, HelpNamesEveryOption) {
    const auto [status, text] = run({"--help"}, false);
    ASSERT_TRUE(status && WIFEXITED(*status)) << ChildProcess::describe(status) << "\n" << text;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << text;
    for (const char* option : {"--once", "--expect-wifi", "--no-build", "--app", "--sim", "--run-dir", "--help"})
        EXPECT_NE(text.find(option), std::string::npos) << option << " in:\n" << text;
}

}  // namespace
}  // namespace quillcast::e2e
