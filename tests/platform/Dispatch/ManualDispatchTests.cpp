/*
 * Runs dispatch queues, work items and timers against a virtual clock, so deadlines of many
 * seconds pass without real waiting. Constructing a ManualExecutor makes it the current executor;
 * queues and timers made afterwards belong to it, and submitted blocks wait there until advance,
 * runUntilIdle or a sync runs them. advance steps the clock from deadline to deadline and ends at
 * its target, while runUntilIdle runs what is already due and leaves the clock alone. Queues and
 * timers must be released before their executor, and nested executors destroyed innermost first;
 * the death tests check that breaking either rule aborts. That is why the tests declare the
 * executor before anything made on it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "tests/support/Watchdog.hpp"

using namespace quillcast::platform;

namespace {

TEST(ManualDispatchTest, ClockStartsAt1000SecondsAndIsTheCurrentTimeline) {
    ManualExecutor executor;
    EXPECT_EQ(executor.now(), 1000.0);
    EXPECT_EQ(systemUptime(), 1000.0);
    // 1000 s at 10^9 ns each is 10^12 ns; after the 2.5 s advance below, both nanosecond clocks
    // read 1002.5 * 10^9.
    EXPECT_EQ(DispatchTime::now().uptimeNanoseconds, 1000'000'000'000ull);
    executor.advance(2.5);
    EXPECT_EQ(currentClock().uptimeNanoseconds(), 1002'500'000'000ull);
    EXPECT_EQ(currentClock().rawMonotonicNanoseconds(), 1002'500'000'000ull);
    // Wall time starts at the configured moment and moves with virtual time.
    EXPECT_DOUBLE_EQ(currentClock().wallTime(), 1'800'000'000.0 + 2.5);
    // Changing the start moment moves the base and keeps the elapsed virtual time, so the 2.5 s
    // already advanced are still added to the new start.
    executor.manualClock().setWallTimeAtStart(1'700'000'000.0);
    EXPECT_DOUBLE_EQ(currentClock().wallTime(), 1'700'000'000.0 + 2.5);
}

// Executors nest like a stack: destroying the inner one makes the outer one current again, not
// some default. Addresses are compared because both have the same type.
TEST(ManualDispatchTest, InstallsOnlyForItsLifetime) {
    {
        ManualExecutor executor;
        EXPECT_EQ(&Executor::current(), &executor);
        {
            ManualExecutor inner;
            EXPECT_EQ(&Executor::current(), &inner);
        }
        EXPECT_EQ(&Executor::current(), &executor);
    }
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so this
    // checks that no manual executor is left installed without depending on which type took over.
    EXPECT_EQ(dynamic_cast<ManualExecutor*>(&Executor::current()), nullptr);
}

TEST(ManualDispatchTest, BlocksFireAtTheirDeadlinesInOrderAndTiesInCreationOrder) {
    ManualExecutor executor;
    auto a = DispatchQueue::make("a");
    auto b = DispatchQueue::make("b");
    std::vector<std::pair<std::string, double>> fired;
    // The name is captured by value because the parameter is gone once record returns, long before
    // the block runs.
    auto record = [&](std::string name) { return [&, name] { fired.emplace_back(name, executor.now()); }; };
    a->asyncAfter(3.0, record("a3"));
    b->asyncAfter(1.0, record("b1"));
    a->asyncAfter(1.0, record("a1"));
    b->async(record("b0"));
    a->async(record("a0"));
    EXPECT_TRUE(fired.empty());  // nothing runs until the test drives time
    // Each block sees its own deadline as the current time, so a3 reads 1003. The clock then goes
    // on to 1005 although nothing is due after 1003. b1 precedes a1, though both are due at 1001
    // on different queues, because it was submitted first.
    executor.advance(5);
    std::vector<std::pair<std::string, double>> expected{
        {"b0", 1000}, {"a0", 1000}, {"b1", 1001}, {"a1", 1001}, {"a3", 1003}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(executor.now(), 1005.0);
}

TEST(ManualDispatchTest, CancelledWorkItemNeverRuns) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    int runs = 0;
    auto later = q->asyncAfter(1.0, [&] { ++runs; });
    auto now = DispatchWorkItem::make([&] { ++runs; });
    q->async(now);
    now->cancel();
    // Cancelling takes an item out of the count at once, without waiting for its turn: of the two
    // submitted, just the delayed one is left.
    EXPECT_EQ(executor.pendingCount(), 1u);
    later->cancel();
    EXPECT_EQ(executor.pendingCount(), 0u);
    executor.advance(10);
    EXPECT_EQ(runs, 0);
}

TEST(ManualDispatchTest, FifteenSecondDeadlineFiresWithoutWaiting) {
    ManualExecutor executor;
    bool fired = false;
    DispatchQueue::main()->asyncAfter(15.0, [&] { fired = true; });
    executor.advance(14.999);
    EXPECT_FALSE(fired);
    // A deadline counts as reached when the clock equals it: 14.999 + 0.001 brings the time to
    // 1015, exactly where the block is due.
    executor.advance(0.001);
    EXPECT_TRUE(fired);
}

TEST(ManualDispatchTest, SyncRunsAfterTheBlocksAlreadyQueuedOnThatQueue) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    auto other = DispatchQueue::make("other");
    std::vector<std::string> order;
    q->async([&] { order.push_back("first"); });
    other->async([&] { order.push_back("other"); });
    q->async([&] { order.push_back("second"); });
    q->asyncAfter(1.0, [&] { order.push_back("later"); });
    // The sync first drains what is due on its own queue, here two blocks. The block on the other
    // queue stays waiting although it was submitted between them, and so does the delayed one,
    // since a sync does not move the clock.
    q->sync([&] {
        EXPECT_TRUE(q->isCurrent());
        order.push_back("sync");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "sync"}));
    int answer = q->syncResult([] { return 42; });
    EXPECT_EQ(answer, 42);
    executor.advance(2);
    EXPECT_EQ(order.back(), "later");
}

TEST(ManualDispatchTest, IsCurrentFollowsTheRunningBlock) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    auto main = DispatchQueue::main();
    EXPECT_TRUE(main->isCurrent());  // the test thread outside any block is the main thread
    EXPECT_FALSE(q->isCurrent());
    // Each flag starts at the opposite of its expected value, so a block that never ran fails the
    // test as well.
    bool onQ = false, mainInside = true, nestedBoth = false;
    q->async([&] {
        onQ = q->isCurrent();
        mainInside = main->isCurrent();
    });
    // A sync keeps the caller's queue current while its block runs, so both queues are current
    // here. The async block above inherits nothing from the thread that drives the executor, so
    // main is not current in it.
    main->async([&] { q->sync([&] { nestedBoth = q->isCurrent() && main->isCurrent(); }); });
    executor.runUntilIdle();
    EXPECT_TRUE(onQ);
    EXPECT_FALSE(mainInside);
    EXPECT_TRUE(nestedBoth);
}

TEST(ManualDispatchTest, SyncOntoTheCurrentQueueAborts) {
    // The statement runs in a child process, so the executor is built inside it and the abort ends
    // just that child. A serial queue that waits for itself could never go on, hence an abort with
    // a message instead of a hang.
    EXPECT_DEATH(
        {
            ManualExecutor executor;
            auto q = DispatchQueue::make("q");
            q->async([&] { q->sync([] {}); });
            executor.runUntilIdle();
        },
        "sync onto the current queue");
}

// The test thread outside any block is the main thread, so a sync from there holds the main queue
// while the block runs, as the main thread waiting in a live sync does.
TEST(ManualDispatchTest, SyncFromTheTestThreadKeepsTheMainQueueCurrent) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    auto main = DispatchQueue::main();
    bool mainInside = false;
    q->sync([&] { mainInside = main->isCurrent() && q->isCurrent(); });
    EXPECT_TRUE(mainInside);
    // The inner sync targets a queue held further up the chain, not the innermost one: main waits
    // for q, and q would then wait for main. The check therefore has to cover every queue held by
    // the chain of syncs.
    EXPECT_DEATH(q->sync([&] { main->sync([] {}); }), "sync onto the current queue");
}

// A deadline that has already passed means "now": the block queues behind the blocks already waiting.
TEST(ManualDispatchTest, PassedDeadlineQueuesBehindWaitingBlocks) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    std::vector<std::string> order;
    executor.advance(5);
    q->async([&] { order.push_back("queued"); });
    // The clock is at 1005, so this deadline is 4 s old and the next one, at 1004, is 1 s old.
    // Sorted by their raw deadlines, both would run before the block queued at 1005.
    q->asyncAfter(DispatchTime::fromUptime(1001.0), [&] { order.push_back("passed"); });
    q->asyncAfter(-1.0, [&] { order.push_back("negative"); });
    executor.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "passed", "negative"}));
    EXPECT_EQ(executor.now(), 1005.0);
}

TEST(ManualDispatchTest, RepeatingTimerFiresAtExactMultiplesAfterArming) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    auto timer = DispatchSourceTimer::make(q);
    std::vector<double> offsets;
    double armed = executor.now();
    timer->setEventHandler([&] { offsets.push_back(executor.now() - armed); });
    // The first firing comes 0.25 s after arming and then one every 1.5 s. The deadline is fixed
    // here, not at activate.
    timer->schedule(DispatchTime::now() + 0.25, 1.5, 0.01);
    executor.runUntilIdle();
    EXPECT_TRUE(offsets.empty());  // created inactive
    timer->activate();
    executor.advance(9.3);
    // The seventh firing is at 0.25 + 6 * 1.5 = 9.25, inside the 9.3 s window; the next would be
    // at 10.75. These offsets are exact in binary, so comparing doubles for equality works, and it
    // also shows that the leeway delays nothing.
    EXPECT_EQ(offsets, (std::vector<double>{0.25, 1.75, 3.25, 4.75, 6.25, 7.75, 9.25}));
    EXPECT_EQ(timer->leeway(), 0.01);
    timer->cancel();
    executor.advance(10);
    EXPECT_EQ(offsets.size(), 7u);
}

TEST(ManualDispatchTest, RescheduleReplacesThePendingFiringAndSuspendHolds) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    auto timer = DispatchSourceTimer::make(q, {.strict = true});
    std::vector<double> at;
    timer->setEventHandler([&] { at.push_back(executor.now()); });
    timer->schedule(1.0);
    timer->activate();
    timer->schedule(2.0);  // replaces the 1 s firing
    executor.advance(5);
    EXPECT_EQ(at, (std::vector<double>{1002}));
    // Armed at 1005, so firings fall due at 1006, 1007 and 1008 while the timer is suspended.
    timer->schedule(1.0, 1.0);
    timer->suspend();
    executor.advance(3);
    EXPECT_EQ(at.size(), 1u);
    timer->resume();  // the missed firings coalesce into one
    executor.runUntilIdle();
    EXPECT_EQ(at, (std::vector<double>{1002, 1008}));
    // The coalesced firing leaves the rhythm as it was: the next one comes at 1009, one interval
    // after the 1008 deadline.
    executor.advance(1);
    EXPECT_EQ(at.back(), 1009);
}

TEST(ManualDispatchTest, ReleasedTimerStopsFiring) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    int fired = 0;
    auto timer = DispatchSourceTimer::make(q);
    timer->setEventHandler([&] { ++fired; });
    timer->schedule(0.1, 0.1);
    timer->activate();
    executor.advance(0.35);
    EXPECT_EQ(fired, 3);
    // Drops the last reference. The handler captures the counter and not the timer, so nothing
    // else keeps the timer alive.
    timer.reset();
    executor.advance(1);
    EXPECT_EQ(fired, 3);
}

TEST(ManualDispatchTest, HandlerCanCancelItsOwnTimer) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    auto timer = DispatchSourceTimer::make(q);
    int fired = 0;
    // The timer is captured by reference; a copied shared_ptr would let the timer keep itself
    // alive through its own handler.
    timer->setEventHandler([&] {
        // The second firing is at 1001. Without the cancel, the 5 s advance would bring ten
        // firings.
        if (++fired == 2) timer->cancel();
    });
    timer->schedule(0.5, 0.5);
    // resume starts a newly made timer just as activate does.
    timer->resume();
    executor.advance(5);
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(timer->isCancelled());
}

TEST(ManualDispatchTest, ReleasedTimerCancelsItsPendingFiring) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    auto timer = DispatchSourceTimer::make(q);
    timer->setEventHandler([] {});
    timer->schedule(10.0);
    timer->activate();
    EXPECT_EQ(executor.pendingCount(), 1u);
    // Releasing the timer removes its queue entry right away, rather than leaving it to find the
    // timer gone at 1010.
    timer.reset();
    EXPECT_EQ(executor.pendingCount(), 0u);
}

// A one-shot timer re-armed for each wait, as the input pipeline's coalescing timer is: re-arming once
// it fired, from inside its handler, and while a firing is still queued each leave exactly one firing
// queued, at the newest deadline.
TEST(ManualDispatchTest, ReArmedOneShotKeepsOneFiringAtTheNewestDeadline) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    auto timer = DispatchSourceTimer::make(q, {.strict = true});
    std::vector<double> at;
    bool rearmInHandler = false;
    timer->setEventHandler([&] {
        at.push_back(executor.now());
        // exchange clears the flag as it reads it, so the handler re-arms once and not at every
        // later firing.
        if (std::exchange(rearmInHandler, false)) timer->schedule(0.5);
    });
    timer->activate();
    for (int i = 0; i < 3; ++i) {
        timer->schedule(0.25);
        EXPECT_EQ(executor.pendingCount(), 1u);
        executor.advance(0.25);
    }
    EXPECT_EQ(at, (std::vector<double>{1000.25, 1000.5, 1000.75}));
    rearmInHandler = true;
    timer->schedule(0.25);
    executor.advance(0.25);
    EXPECT_EQ(executor.pendingCount(), 1u);
    timer->schedule(2.0);  // while queued: replaces the handler's 0.5 s firing
    // The clock is at 1001: the handler armed 1001.5, the line above moved that to 1003, and this
    // moves it to 1002, the one firing seen by the time the clock reaches 1004.
    timer->schedule(1.0);
    EXPECT_EQ(executor.pendingCount(), 1u);
    executor.advance(3);
    EXPECT_EQ(at, (std::vector<double>{1000.25, 1000.5, 1000.75, 1001, 1002}));
    timer->suspend();
    // Due at 1004.1, which passes while the timer is suspended, as the clock goes on to 1005.
    timer->schedule(0.1);
    executor.advance(1);
    timer->resume();  // the deadline passed while suspended: fires now, once
    executor.runUntilIdle();
    EXPECT_EQ(at.size(), 6u);
    EXPECT_EQ(executor.pendingCount(), 0u);
}

// A queued work item moved to a new deadline leaves nothing behind at the old one and takes its
// place behind everything submitted before the move, as a fresh submission would; once it has left
// the queue (run, cancelled, or never queued here) it cannot be moved.
TEST(ManualDispatchTest, AQueuedWorkItemMovesToANewDeadlineBehindWhatCameBefore) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    auto other = DispatchQueue::make("other");
    std::vector<std::string> ran;
    auto item = q->asyncAfter(1.0, [&] { ran.push_back("moved at " + std::to_string(executor.now())); });
    q->asyncAfter(2.0, [&] { ran.push_back("queued before the move"); });
    // The other queue never held this item, so it refuses, and the item stays where it was for the
    // move that follows.
    EXPECT_FALSE(other->moveQueued(item, DispatchTime::fromUptime(1002)));
    ASSERT_TRUE(q->moveQueued(item, DispatchTime::fromUptime(1002)));
    q->asyncAfter(2.0, [&] { ran.push_back("queued after the move"); });
    // Had an entry stayed behind at the old deadline, this would read 1001.
    EXPECT_EQ(executor.nextDeadline()->seconds(), 1002.0);
    EXPECT_EQ(executor.pendingCount(), 3u);
    executor.advance(3);
    EXPECT_EQ(ran, (std::vector<std::string>{"queued before the move", "moved at 1002.000000",
                                             "queued after the move"}));
    EXPECT_FALSE(q->moveQueued(item, DispatchTime::fromUptime(1004)));

    auto earlier = q->asyncAfter(5.0, [&] { ran.push_back("earlier"); });
    // The clock is at 1003, so the item was due at 1008. Half a second now reaches it, and the
    // empty deadline checked afterwards shows that nothing remains at 1008.
    ASSERT_TRUE(q->moveQueued(earlier, DispatchTime::fromUptime(1003.5)));
    executor.advance(0.5);
    EXPECT_EQ(ran.back(), "earlier");
    EXPECT_FALSE(executor.nextDeadline().has_value());

    auto cancelled = q->asyncAfter(1.0, [&] { ran.push_back("cancelled"); });
    cancelled->cancel();
    EXPECT_FALSE(q->moveQueued(cancelled, DispatchTime::fromUptime(1004)));
    // Runs the clock to 1005.5, past both the item's own deadline of 1004.5 and the refused one of
    // 1004.
    executor.advance(2);
    EXPECT_EQ(ran.back(), "earlier");
}

// Re-arming a one-shot whose firing is still queued moves that firing: the queue holds no dropped
// entry at the old deadline, whether the new one is later or earlier.
TEST(ManualDispatchTest, ReArmingAQueuedOneShotMovesItsFiring) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("q");
    auto timer = DispatchSourceTimer::make(q, {.strict = true});
    std::vector<double> at;
    timer->setEventHandler([&] { at.push_back(executor.now()); });
    timer->activate();
    timer->schedule(1.0);
    timer->schedule(2.0);
    EXPECT_EQ(executor.nextDeadline()->seconds(), 1002.0);
    timer->schedule(0.5);
    EXPECT_EQ(executor.nextDeadline()->seconds(), 1000.5);
    // Passes 1001 and 1002 as well, so a firing left at either replaced deadline would show up as
    // an extra entry.
    executor.advance(3);
    EXPECT_EQ(at, (std::vector<double>{1000.5}));
    EXPECT_FALSE(executor.nextDeadline().has_value());
}

TEST(ManualDispatchTest, ReleasedQueueStillRunsWhatIsQueued) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("released");
    std::vector<std::string> seen;
    q->async([&] { seen.push_back("now"); });
    q->asyncAfter(1.0, [&] { seen.push_back("later"); });
    // The queue's pending blocks do not depend on the caller's reference: the delayed one still
    // runs at its deadline.
    q.reset();
    executor.advance(1.0);
    EXPECT_EQ(seen, (std::vector<std::string>{"now", "later"}));
}

// A block of up to 48 bytes of captures is kept inside the block; larger ones and move-only ones work.
TEST(ManualDispatchTest, SmallAndLargeBlocksRunOnceAndReleaseTheirCaptures) {
    ManualExecutor executor;
    auto q = DispatchQueue::make("blocks");
    struct Big {
        char bytes[200] = {};
    };
    // Checked at compile time: a std::function must fit the inline storage, while Big with its 200
    // bytes cannot.
    static_assert(DispatchBlock::storedInline<std::function<void()>>);
    auto shared = std::make_shared<int>(0);
    std::vector<int> seen;
    q->async([shared, &seen] { seen.push_back(1); });
    // Reading the zeroed array makes the result depend on the large capture having been carried
    // along: 2 + 0 = 2.
    q->async([shared, &seen, big = Big{}] { seen.push_back(2 + big.bytes[0]); });
    q->async([owned = std::make_unique<int>(3), &seen] { seen.push_back(*owned); });
    q->async(std::function<void()>([&seen] { seen.push_back(4); }));
    // Calling an empty std::function would throw bad_function_call, so the queue has to recognise
    // it.
    q->async(std::function<void()>());  // empty: nothing to run
    // One reference is the local variable and two sit in the queued blocks. The count is back to 1
    // after the run, so blocks that have run do not hold on to their captures.
    EXPECT_EQ(shared.use_count(), 3);
    executor.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(shared.use_count(), 1);
}

// The timer's lock is not held while a replaced or cancelled handler is destroyed: that handler may own
// the last reference to an object whose destructor cancels the timer. A regression deadlocks, hence the
// watchdog thread (and "Live" in the suite name).
TEST(LiveTimerTeardown, DroppingAHandlerThatOwnsTheTimersOwnerDoesNotDeadlock) {
    // Forms a cycle on purpose: the timer holds the handler, the handler holds the owner, and the
    // owner holds the timer. Dropping the handler is what breaks it.
    struct Owner {
        std::shared_ptr<DispatchSourceTimer> timer;
        ~Owner() { timer->cancel(); }
    };
    const std::vector<std::pair<const char*, std::function<void(DispatchSourceTimer&)>>> drops = {
        {"setEventHandler", [](DispatchSourceTimer& t) { t.setEventHandler([] {}); }},
        {"cancel", [](DispatchSourceTimer& t) { t.cancel(); }},
    };
    for (const auto& [name, drop] : drops) {
        // The init-capture is needed because a structured binding cannot portably be captured by
        // name before C++20.
        quillcast::testing::runWithWatchdog(name, [&drop = drop] {
            ManualExecutor executor;
            auto timer = DispatchSourceTimer::make(DispatchQueue::make("q"));
            auto owner = std::make_shared<Owner>();
            owner->timer = timer;
            timer->setEventHandler([owner] {});
            owner.reset();  // the handler holds the last reference
            // Destroys the handler and with it the owner, whose destructor calls cancel on the
            // same timer while this call is still under way. That is why the timer ends up
            // cancelled in the setEventHandler case too. The local shared_ptr keeps the timer
            // itself alive throughout.
            drop(*timer);
            EXPECT_TRUE(timer->isCancelled());
        });
    }
}

TEST(ManualDispatchDeathTest, QueueOrTimerOutlivingItsExecutorAborts) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::shared_ptr<DispatchQueue> queue;
            {
                ManualExecutor executor;
                queue = DispatchQueue::make("outliving");
            }
        },
        "outlived its ManualExecutor");
    EXPECT_DEATH(
        {
            std::shared_ptr<DispatchSourceTimer> timer;
            {
                ManualExecutor executor;
                timer = DispatchSourceTimer::make(DispatchQueue::make("q"));
            }
        },
        "outlived its ManualExecutor");
    // The main queue follows the same rule, although it is fetched from the executor rather than
    // made by the caller.
    EXPECT_DEATH(
        {
            std::shared_ptr<DispatchQueue> main;
            {
                ManualExecutor executor;
                main = DispatchQueue::main();
            }
        },
        "outlived its ManualExecutor");
}

TEST(ManualDispatchDeathTest, ExecutorsDestroyedOutOfOrderAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto outer = std::make_unique<ManualExecutor>();
            auto inner = std::make_unique<ManualExecutor>();
            outer.reset();
        },
        "reverse order of their construction");
}

TEST(ManualDispatchTest, TimePassingInsideABlockRunsNothingUntilTheBlockReturns) {
    ManualExecutor executor;
    auto queue = executor.makeQueue("q", DispatchQoS::defaultQoS);
    std::vector<std::string> order;
    queue->asyncAfter(0.010, [&] { order.push_back("timer"); });
    queue->async([&] {
        // Moves the clock to 1000.025 without running anything, although the timer block falls due
        // at 1000.010 on the way. That block runs late, after this one returns, and the clock
        // stays at 1000.025 for it.
        executor.elapse(0.025);  // a blocking call
        order.push_back("after the call");
        EXPECT_DOUBLE_EQ(executor.now(), 1000.025);
    });
    executor.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"after the call", "timer"}));
    EXPECT_DOUBLE_EQ(executor.now(), 1000.025);  // the run did not move the clock back
    queue.reset();
}

}  // namespace
