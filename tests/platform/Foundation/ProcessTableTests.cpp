/*
 * Checks how a process is identified by its pid together with its start time, since a pid alone
 * can be reused. Parsing is tested on hand-written stat text, the live table against this process
 * and a child that has ended, and the simulated table on a reused pid.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Foundation/ProcessTable.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"

using namespace quillcast::platform;

namespace {

// Fields 3 to 21 of a stat line, then the start ticks (field 22) and the rest.
std::string statLine(const std::string& comm, const std::string& start) {
    // The fixed text supplies fields 3 (the state S) to 21, so start lands on field 22 whatever
    // comm holds.
    return "4242 (" + comm + ") S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " + start +
           " 12345678 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

TEST(ProcessTableParsingTest, StartTicksAreField22WhateverTheCommandName) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::uint64_t> ticks;
    };
    // The name may hold blanks and parentheses, so fields can only be counted from the last
    // closing parenthesis. Splitting "a) (b c) d" at blanks would shift the count by 3 and read
    // field 19 instead. The out-of-range start is 2^64, one more than 64 bits can hold.
    const Case cases[] = {
        {"plain", statLine("quillcast", "987654"), 987654},
        {"spaces and parentheses in the name", statLine("a) (b c) d", "55"), 55},
        {"empty name", statLine("", "7"), 7},
        {"no name", "4242 S 1 2 3", std::nullopt},
        {"cut before field 22", "4242 (x) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0",
         std::nullopt},
        {"start not a number", statLine("x", "12a"), std::nullopt},
        {"start negative", statLine("x", "-5"), std::nullopt},
        {"start out of range", statLine("x", "18446744073709551616"), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveProcessTable::startTicksFromStat(c.text), c.ticks);
    }
}

TEST(ProcessTableParsingTest, BootTimeIsTheBtimeLine) {
    EXPECT_EQ(LiveProcessTable::bootTimeFromStat("cpu  1 2 3\nintr 5 0 0\nbtime 1798695146\nprocesses 9\n"),
              1798695146u);
    // The line may be the first and may lack its newline, but the key must open the line: "xbtime"
    // does not count.
    EXPECT_EQ(LiveProcessTable::bootTimeFromStat("btime 12"), 12u);
    EXPECT_FALSE(LiveProcessTable::bootTimeFromStat("cpu 1\nxbtime 12\n"));
    EXPECT_FALSE(LiveProcessTable::bootTimeFromStat("btime twelve\n"));
    EXPECT_FALSE(LiveProcessTable::bootTimeFromStat(""));
}

TEST(LiveProcessTable, IdentifiesThisProcess) {
    LiveProcessTable table;
    EXPECT_EQ(table.currentPID(), ::getpid());
    auto start = table.startTime(table.currentPID());
    ASSERT_TRUE(start);
    EXPECT_LT(start->microseconds, 1'000'000u);
    // Leaves one second of slack above the wall clock.
    EXPECT_LE(start->seconds, static_cast<std::uint64_t>(std::time(nullptr)) + 1);
    // A billion seconds after 1970 is in 2001; a time counted from boot and passed off as Unix
    // time would fall far below it.
    EXPECT_GT(start->seconds, 1'000'000'000u);
    EXPECT_EQ(table.startTime(table.currentPID()), start);  // the same run reads the same every time
    auto path = table.executablePath(table.currentPID());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(path->front(), '/');
}

TEST(LiveProcessTable, AnEndedProcessHasNoIdentity) {
    LiveProcessTable table;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and buffers copied from the test process, which must not run
    // twice.
    if (child == 0) ::_exit(0);
    int status = 0;
    // Until it is reaped, an ended child stays in the process table as a zombie and could still be
    // looked up.
    ASSERT_EQ(::waitpid(child, &status, 0), child);  // reaped: the pid names no process now
    EXPECT_FALSE(table.startTime(child));
    EXPECT_FALSE(table.executablePath(child));
    for (std::int32_t pid : {0, -1, -4242}) {
        EXPECT_FALSE(table.startTime(pid));
        EXPECT_FALSE(table.executablePath(pid));
    }
}

TEST(SimulatedProcessTableTest, AReusedPidCarriesTheNewRunsStartTime) {
    SimulatedProcessTable table(77);
    EXPECT_EQ(table.currentPID(), 77);
    table.start(500, {1'700'000'000, 1}, "/Applications/Old.app/Contents/MacOS/Old");
    table.exit(500);
    EXPECT_FALSE(table.startTime(500));
    // The second run of pid 500 is started without a path, so a path found below would be left
    // over from the first run.
    table.start(500, {1'700'000'100, 2});
    EXPECT_EQ(table.startTime(500), (ProcessStartTime{1'700'000'100, 2}));
    EXPECT_FALSE(table.executablePath(500));
}

}  // namespace
