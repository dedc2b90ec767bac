#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Input/LivePencilActivationGuardFactory.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationInputGuard.hpp"
#include "platform/CoreGraphics/SimulatedEventTaps.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Foundation/ManualSpanThreadStarter.hpp"

namespace quillcast {
namespace {

using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventType;

constexpr PencilActivationRecords::SourceIdentity ours{4242, 77};

CGEvent event(CGEventType type, std::int64_t pid, std::int64_t stateID) {
    CGEvent e(type);
    e.setIntegerValueField(CGEventField::eventSourceUnixProcessID, pid);
    e.setIntegerValueField(CGEventField::eventSourceStateID, stateID);
    return e;
}

// Real guard threads over simulated taps; the test ends the threads' run-loop spans itself and runs
// the live main queue to hear the guard's reports.
class LivePencilActivationGuard : public ::testing::Test {
  protected:
    std::shared_ptr<PencilActivationInputGuard> make() {
        return factory.makeGuard(ours, [this](const std::string& reason) {
            reasons.push_back(reason);
            executor.stopMain();
        });
    }

    // Waits until the guard's thread (the index-th started) is past its 1 ms onset and watching.
    void awaitWatching(std::size_t index) {
        auto loop = threads->runLoop(index);
        loop->awaitRunsStarted(1);
        loop->endSpan();
        loop->awaitRunsStarted(2);
    }

    // Runs the main queue until a report arrives (or, when none is due, a marker queued behind it).
    void drainMain() {
        executor.mainQueue()->async([this] { executor.stopMain(); });
        executor.runMain();
    }

    platform::LiveExecutor executor;
    std::shared_ptr<platform::SimulatedEventTaps> taps = platform::SimulatedEventTaps::make();
    std::shared_ptr<platform::ManualSpanThreadStarter> threads =
        std::make_shared<platform::ManualSpanThreadStarter>();
    LivePencilActivationGuardFactory factory{taps, threads, executor.mainQueue()};
    std::vector<std::string> reasons;
};

TEST_F(LivePencilActivationGuard, WatchesTheSessionWithAListenOnlyTapOnItsOwnNamedThread) {
    auto guard = make();
    ASSERT_TRUE(guard);
    auto tapList = taps->validTaps();
    ASSERT_EQ(tapList.size(), 1u);
    EXPECT_EQ(tapList[0]->location(), platform::CGEventTapLocation::session);
    EXPECT_EQ(tapList[0]->placement(), platform::CGEventTapPlacement::tailAppend);
    EXPECT_EQ(tapList[0]->options(), platform::CGEventTapOptions::listenOnly);
    EXPECT_EQ(tapList[0]->mask(), platform::kCGEventMaskForAllEvents);
    threads->runLoop(0)->awaitRunsStarted(1);
    EXPECT_FALSE(guard->isValid());  // not ready during the onset
    EXPECT_EQ(threads->reportedName(0), "Quillcast Pencil onset input guard");
    awaitWatching(0);
    EXPECT_TRUE(guard->isValid());

    // The watch ends on its own after its span: no report, the tap is gone.
    threads->runLoop(0)->endSpan();
    threads->awaitFinished(0);
    EXPECT_FALSE(guard->isValid());
    EXPECT_TRUE(taps->validTaps().empty());
    drainMain();
    EXPECT_TRUE(reasons.empty());
}

TEST_F(LivePencilActivationGuard, OnlyOurOwnHoverPassesUnreported) {
    struct Case {
        const char* name;
        CGEvent event;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"own mouse moved", event(CGEventType::mouseMoved, 4242, 77), std::nullopt},
        {"own proximity", event(CGEventType::tabletProximity, 4242, 77), std::nullopt},
        {"own key", event(CGEventType::keyDown, 4242, 77), "foreignInput"},
        {"own click", event(CGEventType::leftMouseDown, 4242, 77), "foreignInput"},
        {"foreign key", event(CGEventType::keyDown, 999, 5), "foreignInput"},
        {"move of another source state", event(CGEventType::mouseMoved, 4242, 78), "foreignInput"},
        {"move of another process", event(CGEventType::mouseMoved, 4243, 77), "foreignInput"},
        {"a real mouse", CGEvent(CGEventType::mouseMoved), "foreignInput"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        reasons.clear();
        auto guard = make();
        ASSERT_TRUE(guard);
        awaitWatching(i);
        auto delivery = taps->deliver(c.event);
        EXPECT_FALSE(delivery.swallowed);  // a listen-only tap never holds input back
        EXPECT_EQ(delivery.tapsSeen, 1u);
        EXPECT_EQ(guard->isValid(), !c.reason);
        if (c.reason) {
            threads->awaitFinished(i);  // the report stops the thread
            executor.runMain();
            EXPECT_EQ(reasons, std::vector<std::string>{*c.reason});
            // One report only, however much more arrives.
            EXPECT_EQ(taps->deliver(c.event).tapsSeen, 0u);
        } else {
            guard->cancel();
            threads->awaitFinished(i);
            drainMain();
            EXPECT_TRUE(reasons.empty());
        }
    }
}

TEST_F(LivePencilActivationGuard, ATapTheSystemSwitchesOffEndsTheGuard) {
    const CGEventType notices[] = {CGEventType::tapDisabledByTimeout, CGEventType::tapDisabledByUserInput};
    for (std::size_t i = 0; i < std::size(notices); ++i) {
        reasons.clear();
        auto guard = make();
        ASSERT_TRUE(guard);
        awaitWatching(i);
        auto tap = taps->validTaps().at(0);
        taps->disable(tap, notices[i]);
        EXPECT_FALSE(guard->isValid());
        threads->awaitFinished(i);
        executor.runMain();
        EXPECT_EQ(reasons, std::vector<std::string>{"inputGuardDisabled"});
    }
}

TEST_F(LivePencilActivationGuard, NoSecondGuardUntilTheFirstHasFinished) {
    auto first = make();
    ASSERT_TRUE(first);
    EXPECT_FALSE(make());
    awaitWatching(0);
    EXPECT_FALSE(make());
    first->cancel();  // stops the thread without a report
    EXPECT_FALSE(first->isValid());
    threads->awaitFinished(0);
    auto second = make();
    ASSERT_TRUE(second);
    EXPECT_EQ(threads->startedCount(), 2u);
    second->cancel();
    threads->awaitFinished(1);
    drainMain();
    EXPECT_TRUE(reasons.empty());
}

TEST_F(LivePencilActivationGuard, CancelledDuringItsOnsetTheGuardNeverWatches) {
    auto guard = make();
    ASSERT_TRUE(guard);
    guard->cancel();
    threads->awaitFinished(0);
    EXPECT_FALSE(guard->isValid());
    EXPECT_TRUE(taps->validTaps().empty());
    drainMain();
    EXPECT_TRUE(reasons.empty());
}

TEST_F(LivePencilActivationGuard, NoGuardWhenTheTapItsSourceOrItsThreadCannotBeMade) {
    taps->setTapCreationFails(true);
    EXPECT_FALSE(make());
    taps->setTapCreationFails(false);
    taps->setSourceCreationFails(true);
    EXPECT_FALSE(make());
    EXPECT_TRUE(taps->validTaps().empty());  // the port made for it is invalidated
    taps->setSourceCreationFails(false);
    threads->setStartFails(true);
    EXPECT_FALSE(make());
    EXPECT_TRUE(taps->validTaps().empty());
    threads->setStartFails(false);
    auto guard = make();  // a failed attempt does not block the next one
    ASSERT_TRUE(guard);
    guard->cancel();
    threads->awaitFinished(0);
}

TEST_F(LivePencilActivationGuard, ReleasingTheGuardWhileItWatchesLeavesItsThreadSound) {
    {
        auto guard = make();
        ASSERT_TRUE(guard);
        awaitWatching(0);
    }
    // Only its thread and the factory's record of the last guard hold it now; a foreign event still
    // reaches it and ends it.
    EXPECT_EQ(taps->deliver(event(CGEventType::keyDown, 1, 5)).tapsSeen, 1u);
    threads->awaitFinished(0);
    executor.runMain();
    EXPECT_EQ(reasons, std::vector<std::string>{"foreignInput"});
}

}  // namespace
}  // namespace quillcast
