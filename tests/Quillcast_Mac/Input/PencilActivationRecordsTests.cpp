/*
 * Pins down two things: that an application identity combines a pid with its process start time,
 * and that scheduled work runs when the clock reaches its delay. The identity tests look processes
 * up through a table, simulated where start times must be chosen and live for the running process.
 * The scheduler tests never hand the executor to the scheduler, yet advancing that executor is
 * what makes the scheduled work run.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "Quillcast_Mac/Input/PencilActivationRecords.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/ProcessTable.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"

namespace quillcast {
namespace {

using Identity = PencilActivationRecords::ApplicationIdentity;
using platform::ProcessStartTime;
using platform::SimulatedProcessTable;

TEST(ApplicationIdentityTest, ComesFromAProcessWithAPlausibleStartTime) {
    SimulatedProcessTable table;
    table.start(500, {1'700'000'000, 250'000});
    // Zero seconds is refused even though the microseconds are non-zero.
    table.start(501, {0, 10});
    table.start(502, {1'700'000'000, 1'000'000});
    // Largest microsecond part accepted; one more, as for 502, makes a full second and gives no
    // identity.
    table.start(503, {1'700'000'000, 999'999});
    struct Case {
        std::int32_t pid;
        std::optional<Identity> identity;
    };
    const Case cases[] = {
        {500, Identity{500, 1'700'000'000, 250'000}},
        {503, Identity{503, 1'700'000'000, 999'999}},
        {501, std::nullopt},  // no start time
        {502, std::nullopt},  // microseconds out of range
        {404, std::nullopt},  // no such process
        {0, std::nullopt},
        {-500, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(Identity::ofProcess(table, c.pid), c.identity);
    }
}

TEST(ApplicationIdentityTest, AReusedPidNeverMatchesTheEarlierRun) {
    SimulatedProcessTable table;
    table.start(500, {1'700'000'000, 250'000});
    const auto first = Identity::ofProcess(table, 500);
    ASSERT_TRUE(first);
    table.exit(500);
    EXPECT_FALSE(Identity::ofProcess(table, 500));
    // Seconds stay equal, so the identities differ only if microseconds are compared too.
    table.start(500, {1'700'000'000, 250'001});  // same pid, a microsecond later
    const auto second = Identity::ofProcess(table, 500);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(second->pid, first->pid);
}

TEST(LiveApplicationIdentityTest, ThisProcessHasOneStableIdentity) {
    platform::LiveProcessTable table;
    const auto identity = Identity::ofProcess(table, table.currentPID());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->pid, table.currentPID());
    EXPECT_EQ(Identity::ofProcess(table, table.currentPID()), identity);
}

TEST(PencilActivationSchedulerTest, RunsOnTheMainQueueAfterTheDelayUnlessCancelled) {
    platform::ManualExecutor executor;
    LivePencilActivationScheduler scheduler;
    std::vector<double> ran;
    auto record = [&] { ran.push_back(executor.now()); };
    // The returned handle is dropped, and the work must still run.
    scheduler.schedule(record, 0.008);
    auto cancelled = scheduler.schedule([&] { ADD_FAILURE() << "cancelled work ran"; }, 0.004);
    // Scheduled last but due first, at the starting time of 1000.0.
    scheduler.schedule(record, 0);
    cancelled->cancel();
    cancelled->cancel();  // twice is harmless
    // Goes past the cancelled work's 0.004 but stops short of 0.008.
    executor.advance(0.007);
    EXPECT_EQ(ran, std::vector<double>{1000.0});
    executor.advance(0.001);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_DOUBLE_EQ(ran[1], 1000.008);
}

TEST(PencilActivationSchedulerTest, APositiveDelayBelowANanosecondStillMovesTheClock) {
    platform::ManualExecutor executor;
    LivePencilActivationScheduler scheduler;
    std::optional<std::uint64_t> ranAt;
    // A fifth of a nanosecond would truncate to zero and be due at once; the expected result is
    // one whole nanosecond.
    scheduler.schedule([&] { ranAt = executor.clock().uptimeNanoseconds(); }, 0.2e-9);
    // Work with no delay would run here, without the clock advancing.
    executor.runUntilIdle();
    EXPECT_FALSE(ranAt);
    executor.advance(1e-9);
    EXPECT_EQ(ranAt, 1000ull * 1'000'000'000ull + 1);
}

}  // namespace
}  // namespace quillcast
