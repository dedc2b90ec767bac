/*
 * Drives a cursor-access monitor through granting, renewing, expiring and being denied, on a clock
 * the test moves by hand. The fixture stores each refresh's completion instead of answering it, so
 * a test decides when and how the answer arrives relative to the deadline, and the monitor's
 * callbacks are written to a list of events. A grant runs 11 seconds from the moment its check or
 * refresh began, and asking whether access is granted with 1 second or less left starts a refresh.
 * One last test runs the live refresh against the simulated window server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quillcast_Mac/App/CursorAccessMonitor.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"

namespace quillcast {
namespace {

// A monitor on the manual executor's clock whose refreshes wait for the test to answer them.
struct MonitorFixture : ::testing::Test {
    platform::ManualExecutor executor;
    bool access = true;
    std::vector<std::function<void(bool)>> refreshes;
    std::vector<std::string> events;
    // Made after the members its closures use. They read access and the clock at each call, so
    // changing access alters the next check.
    std::shared_ptr<CursorAccessMonitor> monitor = CursorAccessMonitor::make(
        [this] { return access; }, [this] { return executor.now(); },
        [this](std::function<void(bool)> completion) { refreshes.push_back(std::move(completion)); });

    MonitorFixture() {
        monitor->onGrantChanged = [this](double until) {
            events.push_back("grant " + std::to_string(until - 1000));
        };
        monitor->onDenied = [this] { events.push_back("denied"); };
        monitor->onExpired = [this] { events.push_back("expired"); };
        monitor->onRenewed = [this] { events.push_back("renewed"); };
    }
    // Moves the clock to `t` seconds after the executor's start (1000 s), running what falls due.
    void at(double t) { executor.advance(1000 + t - executor.now()); }
    void answer(std::size_t index, bool granted) {
        // Copied out of the list before it is called: the completion can start another refresh,
        // which appends to the list and may move its elements while the function is still running.
        auto completion = refreshes.at(index);
        completion(granted);
    }
};

TEST_F(MonitorFixture, RenewalAnsweredInTimeExtendsFromItsStartWithoutRenewed) {
    at(100);
    EXPECT_TRUE(monitor->isGranted());
    EXPECT_DOUBLE_EQ(monitor->validUntil, 1111);
    at(109.5);
    EXPECT_TRUE(monitor->isGranted());
    EXPECT_TRUE(refreshes.empty()) << "1.5 s left starts nothing";
    at(110.2);
    EXPECT_TRUE(monitor->isGranted());
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_TRUE(monitor->pending);
    EXPECT_TRUE(monitor->hasExpiryItem());
    at(110.5);
    answer(0, true);
    // The refresh began at 1110.2, so the new end is 1110.2 + 11 = 1121.2; counting from the
    // answer at 1110.5 would give 1121.5.
    EXPECT_NEAR(monitor->validUntil, 1121.2, 1e-9);
    EXPECT_FALSE(monitor->pending);
    EXPECT_FALSE(monitor->hasExpiryItem());
    at(115);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "grant " + std::to_string(111.0));
    EXPECT_EQ(events[1].substr(0, 6), "grant ");
    EXPECT_EQ(std::find(events.begin(), events.end(), "renewed"), events.end());
    EXPECT_EQ(std::find(events.begin(), events.end(), "expired"), events.end());
}

TEST_F(MonitorFixture, RenewalStartsWithExactlyOneSecondLeft) {
    at(100);
    EXPECT_TRUE(monitor->isGranted());
    at(109.999);
    EXPECT_TRUE(monitor->isGranted());
    EXPECT_TRUE(refreshes.empty());
    at(110);
    ASSERT_EQ(monitor->validUntil - executor.now(), 1.0);
    EXPECT_TRUE(monitor->isGranted());
    EXPECT_EQ(refreshes.size(), 1u);
    EXPECT_TRUE(monitor->pending);
}

TEST_F(MonitorFixture, LateRenewalExpiresAtTheDeadlineThenRenews) {
    at(100);
    monitor->isGranted();
    at(110.2);
    monitor->isGranted();
    at(110.99);
    EXPECT_TRUE(std::find(events.begin(), events.end(), "expired") == events.end());
    at(111);
    EXPECT_EQ(events.back(), "expired") << "the expiry item fires at 111 s";
    // Access is still true here, so the refusal comes from the pending refresh alone.
    EXPECT_FALSE(monitor->isGranted()) << "a pending refresh gives no new grant";
    at(111.5);
    answer(0, true);
    EXPECT_EQ(events.back(), "renewed");
    EXPECT_NEAR(monitor->validUntil, 1121.2, 1e-9);
    EXPECT_EQ(std::count(events.begin(), events.end(), "expired"), 1);
}

TEST_F(MonitorFixture, RenewalRequestedDuringARefreshStartsAnotherInsteadOfExtending) {
    at(100);
    monitor->isGranted();
    at(110.2);
    monitor->isGranted();
    // The running refresh may have read access before this request, so its answer no longer counts
    // as a renewal and a second one follows.
    monitor->requestRenewal(false);
    EXPECT_TRUE(monitor->refreshAgain);
    at(110.4);
    answer(0, true);
    EXPECT_DOUBLE_EQ(monitor->validUntil, 1111) << "not extended";
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_FALSE(monitor->refreshAgain);
    at(110.6);
    answer(1, true);
    // The second refresh began when the first was answered, at 1110.4, which gives 1121.4.
    EXPECT_NEAR(monitor->validUntil, 1121.4, 1e-9);
}

TEST_F(MonitorFixture, InvalidationVoidsTheRunningRefresh) {
    at(100);
    monitor->isGranted();
    at(110.2);
    monitor->isGranted();
    const auto generation = monitor->generation;
    monitor->invalidate();  // a route change
    EXPECT_EQ(monitor->generation, generation + 1);
    EXPECT_EQ(monitor->validUntil, 0);
    EXPECT_FALSE(monitor->hasExpiryItem());
    events.clear();
    // A denial would normally report denied; with the generation moved on it must leave no event.
    answer(0, false);
    at(112);
    EXPECT_TRUE(events.empty()) << "the old generation's answer is ignored";
    EXPECT_FALSE(monitor->pending);
    EXPECT_TRUE(monitor->isGranted()) << "the check grants anew";
}

TEST_F(MonitorFixture, DeniedRefreshOrCheckCallsOnDenied) {
    access = false;
    EXPECT_FALSE(monitor->isGranted());
    EXPECT_EQ(events, std::vector<std::string>{"denied"});
    access = true;
    at(0);
    monitor->isGranted();
    monitor->requestRenewal(true);
    EXPECT_EQ(monitor->validUntil, 0) << "dropped first";
    ASSERT_EQ(refreshes.size(), 1u);
    events.clear();
    // The drop set the end to 0, which the grant handler shows as 0 - 1000 = -1000.
    answer(0, false);
    // The dropped grant had lapsed with the refresh in flight.
    EXPECT_EQ(events, (std::vector<std::string>{"expired", "grant " + std::to_string(-1000.0), "denied"}));
    EXPECT_EQ(monitor->validUntil, 0);
}

TEST_F(MonitorFixture, RenewalRequestsNeedAGrantOrACurrentRefresh) {
    monitor->requestRenewal(false);
    EXPECT_TRUE(refreshes.empty()) << "never granted";
    monitor->isGranted();
    monitor->invalidate();
    monitor->requestRenewal(true);
    EXPECT_TRUE(refreshes.empty()) << "dropped since";
}

TEST_F(MonitorFixture, CallbackReleasingTheMonitorStaysSound) {
    at(100);
    monitor->isGranted();
    at(110.2);
    monitor->isGranted();
    // Drops the fixture's reference from inside the monitor's own callback, so the expiry code
    // must not rely on the fixture to keep the object alive until it returns.
    monitor->onExpired = [this] { monitor.reset(); };
    at(111);
    EXPECT_EQ(monitor, nullptr);
    answer(0, true);  // the completion finds no monitor
}

TEST(CursorAccessMonitorLiveRefresh, AnswersThePreflightOnTheMainQueue) {
    platform::ManualExecutor executor;
    std::optional<bool> answer;
    auto refresh = CursorAccessMonitor::liveRefresh();
    refresh([&](bool granted) {
        EXPECT_TRUE(platform::DispatchQueue::main()->isCurrent());
        answer = granted;
    });
    // The queue has not run yet, so an answer here would mean the completion was called inline.
    EXPECT_FALSE(answer) << "answered asynchronously";
    executor.runUntilIdle();
    EXPECT_EQ(answer, platform::SimulatedWindowServer::system()->preflightPostEventAccess());
}

}  // namespace
}  // namespace quillcast
