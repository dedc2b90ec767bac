#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Dispatch/LiveWait.hpp"
#include "tests/support/Watchdog.hpp"

using namespace quillcast::platform;
using quillcast::testing::runWithWatchdog;

namespace {

// Fulfilled when the thread that called arm() ends (its thread-locals are destroyed), so a test can
// see a queue's thread go away.
struct ThreadExitSignal {
    std::optional<std::promise<void>> promise;
    ~ThreadExitSignal() {
        if (promise) promise->set_value();
    }
};
thread_local ThreadExitSignal threadExit;

std::future<void> armThreadExit() {
    threadExit.promise.emplace();
    return threadExit.promise->get_future();
}

template <class T>
bool endsWithin(std::future<T>& f, std::chrono::seconds limit) {
    return f.wait_for(limit) == std::future_status::ready;
}

TEST(LiveDispatchTest, SerialQueueRunsInSubmissionOrderOnItsOwnThread) {
    auto q = DispatchQueue::make("com.quillcast.test.serial", DispatchQoS::userInteractive);
    std::vector<int> order;
    std::thread::id worker;
    for (int i = 0; i < 100; ++i)
        q->async([&, i] {
            order.push_back(i);
            worker = std::this_thread::get_id();
        });
    q->sync([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(q->label(), "com.quillcast.test.serial");
}

TEST(LiveDispatchTest, SyncAcrossQueuesUnderLoadDoesNotDeadlock) {
    auto a = DispatchQueue::make("a");
    auto b = DispatchQueue::make("b");
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                a->sync([&] {
                    EXPECT_TRUE(a->isCurrent());
                    b->sync([&] {
                        EXPECT_TRUE(a->isCurrent() && b->isCurrent());
                        total.fetch_add(1);
                    });
                });
                b->async([&] { total.fetch_add(1); });
            }
        });
    }
    for (auto& c : callers) c.join();
    b->sync([] {});
    EXPECT_EQ(total.load(), 8 * 200 * 2);
}

TEST(LiveDispatchTest, SyncPassesExceptionsAndResults) {
    auto q = DispatchQueue::make("q");
    EXPECT_THROW(q->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(q->syncResult([] { return std::string("ok"); }), "ok");
}

TEST(LiveDispatchTest, TimerAndDelayedBlocksFireAndCancelledOnesDoNot) {
    auto q = DispatchQueue::make("q");
    std::atomic<int> ticks{0};
    std::atomic<bool> cancelledRan{false};
    auto cancelled = q->asyncAfter(0.01, [&] { cancelledRan = true; });
    cancelled->cancel();
    auto timer = DispatchSourceTimer::make(q);
    timer->setEventHandler([&] { ticks.fetch_add(1); });
    timer->schedule(0.001, 0.001);
    timer->activate();
    auto deadline = std::chrono::steady_clock::now() + quillcast::testing::liveWaitLimit;
    while (ticks.load() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timer->cancel();
    q->sync([] {});
    EXPECT_GE(ticks.load(), 5);
    EXPECT_FALSE(cancelledRan.load());
}

// One timer re-armed from another thread while its firings run and re-arm it from its handler: every
// arm ends in at most one handler run, and the last arm always fires.
TEST(LiveDispatchTest, TimerReArmedAcrossThreadsFiresOncePerArmAtMost) {
    auto q = DispatchQueue::make("q");
    auto timer = DispatchSourceTimer::make(q, {.strict = true});
    std::atomic<int> fired{0};
    std::atomic<int> handlerArms{0};
    timer->setEventHandler([&] {
        if (fired.fetch_add(1) % 3 == 0) {
            handlerArms.fetch_add(1);
            timer->schedule(0.0001);
        }
    });
    timer->activate();
    constexpr int arms = 2000;
    for (int i = 0; i < arms; ++i) {
        timer->schedule(i % 2 ? 0.0 : 0.00005);
        if (i % 64 == 0) std::this_thread::yield();
    }
    auto deadline = std::chrono::steady_clock::now() + quillcast::testing::liveWaitLimit;
    while (fired.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timer->cancel();
    q->sync([] {});
    EXPECT_GE(fired.load(), 1);
    EXPECT_LE(fired.load(), arms + handlerArms.load());
}

// A queue thread asleep until a far deadline wakes for a queued item moved to an earlier one.
TEST(LiveDispatchTest, AQueuedItemMovedEarlierWakesItsQueue) {
    auto q = DispatchQueue::make("q");
    std::promise<void> ran;
    auto item = q->asyncAfter(3600.0, [&] { ran.set_value(); });
    q->sync([] {});  // the queue's thread now sleeps towards the hour
    ASSERT_TRUE(q->moveQueued(item, DispatchTime::now()));
    auto done = ran.get_future();
    const bool woke = endsWithin(done, quillcast::testing::liveWaitLimit);
    if (!woke) item->cancel();  // it must not run after the test
    EXPECT_TRUE(woke);
    EXPECT_FALSE(q->moveQueued(item, DispatchTime::now()));
}

TEST(LiveDispatchTest, MainQueueRunsOnTheThreadThatRunsIt) {
    LiveExecutor executor;
    auto main = executor.mainQueue();
    auto worker = executor.makeQueue("worker", DispatchQoS::defaultQoS);
    std::thread::id ranOn;
    bool wasCurrent = false;
    worker->async([&] {
        main->async([&] {
            ranOn = std::this_thread::get_id();
            wasCurrent = main->isCurrent();
            executor.stopMain();
        });
    });
    executor.runMain();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(wasCurrent);
}

// An object that owns a queue is often released by a block on that very queue (a strong self taken
// from a weak capture outlives the other owners). The queue's thread must not touch the queue's state
// after it is gone; the sanitizer build sees the stale access.
TEST(LiveDispatchTest, QueueReleasedInsideItsOwnBlockLeavesItsThreadSound) {
    for (int i = 0; i < 200; ++i) {
        auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(DispatchQueue::make("self-release"));
        std::promise<void> released;
        auto queue = *holder;
        queue->async([holder, &released] {
            holder->reset();  // the last reference to the queue
            released.set_value();
        });
        queue.reset();
        released.get_future().wait();
    }
    // One more queue, released the same way by the entry that carries the block.
    auto later = DispatchQueue::make("self-release-late");
    std::promise<void> ran;
    later->async([keep = later, &ran] { ran.set_value(); });
    later.reset();
    ran.get_future().wait();
}

// A block on queue 2 releases queue 1 while queue 1 waits in a sync onto queue 2: releasing queue 1
// must not wait for queue 1's thread, which waits for this very block. Promises set on queue threads
// are shared, so the waiting side may go first.
TEST(LiveDispatchTest, ReleasingAQueueThatWaitsInSyncOnTheReleasingQueueDoesNotDeadlock) {
    runWithWatchdog("release of a queue from the queue it syncs onto", [] {
        auto q2 = DispatchQueue::make("sync-target");
        auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(DispatchQueue::make("sync-caller"));
        auto finished = std::make_shared<std::promise<void>>();
        (*holder)->async([holder, q2, finished] {
            q2->sync([holder] { holder->reset(); });  // the last reference to queue 1
            finished->set_value();
        });
        finished->get_future().get();
    });
}

// The main thread releases a queue whose block waits in main.sync, then runs the main queue.
TEST(LiveDispatchTest, MainThreadReleasingAQueueBlockedInMainSyncDoesNotDeadlock) {
    runWithWatchdog("release of a queue blocked in main.sync", [] {
        LiveExecutor executor;
        auto main = executor.mainQueue();
        auto q = executor.makeQueue("main-sync", DispatchQoS::defaultQoS);
        auto waiting = std::make_shared<std::promise<void>>();
        auto finished = std::make_shared<std::promise<void>>();
        bool ranOnMain = false;
        q->async([&executor, &ranOnMain, main, waiting, finished] {
            waiting->set_value();
            main->sync([&] {
                ranOnMain = true;
                executor.stopMain();
            });
            finished->set_value();
        });
        waiting->get_future().wait();
        q.reset();  // the block still waits in main.sync
        executor.runMain();
        finished->get_future().get();
        EXPECT_TRUE(ranOnMain);
    });
}

// As on the manual executor, a released queue runs what is queued (a delayed block at its deadline)
// and then its thread ends.
TEST(LiveDispatchTest, ReleasedQueueRunsWhatIsQueuedThenItsThreadEnds) {
    auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(DispatchQueue::make("drain"));
    auto gate = std::make_shared<std::promise<void>>();
    auto threadArmed = std::make_shared<std::promise<std::future<void>>>();
    auto laterRan = std::make_shared<std::promise<bool>>();
    auto delayedRan = std::make_shared<std::promise<bool>>();
    auto later = laterRan->get_future();
    auto delayed = delayedRan->get_future();
    DispatchQueue& q = **holder;
    q.async([holder, opened = gate->get_future(), threadArmed] {
        threadArmed->set_value(armThreadExit());
        opened.wait();
        holder->reset();  // the last reference, with two blocks still queued
    });
    q.async([laterRan] { laterRan->set_value(true); });
    q.asyncAfter(0.02, [delayedRan] { delayedRan->set_value(true); });
    gate->set_value();
    auto exited = threadArmed->get_future().get();
    // A dropped block breaks its promise, so a regression fails here instead of hanging.
    ASSERT_TRUE(endsWithin(later, quillcast::testing::deadlockLimit));
    EXPECT_TRUE(later.get());
    ASSERT_TRUE(endsWithin(delayed, quillcast::testing::deadlockLimit));
    EXPECT_TRUE(delayed.get());
    EXPECT_TRUE(endsWithin(exited, quillcast::testing::deadlockLimit))
        << "the released queue's thread still runs";
}

TEST(LiveDispatchTest, ReleasedQueueDropsCancelledDelayedBlocksAndEnds) {
    auto q = DispatchQueue::make("cancelled-far");
    auto exited = q->syncResult([] { return armThreadExit(); });
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto item = q->asyncAfter(3600.0, [ran] { *ran = true; });
    item->cancel();
    q.reset();
    EXPECT_TRUE(endsWithin(exited, quillcast::testing::deadlockLimit));
    EXPECT_FALSE(ran->load());
}

TEST(LiveDispatchTest, ShutdownJoinsEveryQueueThreadAndLaterBlocksDoNotRun) {
    LiveExecutor executor;
    auto q = executor.makeQueue("kept", DispatchQoS::defaultQoS);  // still referenced at shutdown
    auto exited = q->syncResult([] { return armThreadExit(); });
    auto gate = std::make_shared<std::promise<void>>();
    q->async([opened = gate->get_future()] { opened.wait(); });
    auto queuedRan = std::make_shared<std::atomic<bool>>(false);
    q->async([queuedRan] { *queuedRan = true; });
    // Queued behind the gate, this sync is let go unrun only when shutdown drops what is queued; then
    // the running block may finish.
    std::thread opener([q, gate, queuedRan] {
        q->sync([queuedRan] { *queuedRan = true; });
        gate->set_value();
    });
    executor.shutdown();  // drops the queued blocks, lets the running one finish, joins
    opener.join();
    EXPECT_EQ(exited.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(queuedRan->load());
    bool syncRan = false;
    q->sync([&] { syncRan = true; });  // returns without running: nothing runs after shutdown
    q->async([queuedRan] { *queuedRan = true; });
    EXPECT_FALSE(syncRan);
    EXPECT_FALSE(queuedRan->load());
}

TEST(LiveDispatchWait, EachWaitIsCappedAndNeverNegative) {
    const DispatchTime now{1'000'000'000'000ull};
    struct Case {
        DispatchTime wakeAt;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {now, std::chrono::nanoseconds(0)},
        {DispatchTime{now.uptimeNanoseconds - 5}, std::chrono::nanoseconds(0)},
        {now + 0.001, std::chrono::milliseconds(1)},
        {now + 59.0, std::chrono::seconds(59)},
        {now + 60.0, maxLiveWait},
        {now + 1e10, maxLiveWait},  // more nanoseconds than a signed wait holds
        {DispatchTime{DispatchTime::distantFuture().uptimeNanoseconds - 1}, maxLiveWait},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(liveWaitDuration(now, c.wakeAt), c.expected) << c.wakeAt.uptimeNanoseconds;
    }
}

// A deadline far ahead, short of the distant future, leaves the queue's thread asleep. Measured as the
// CPU time the thread uses while the test thread sleeps: a spinning thread uses all of it.
TEST(LiveDispatchTest, FarFutureDeadlineDoesNotSpin) {
    auto q = DispatchQueue::make("far-future");
    clockid_t cpu{};
    q->sync([&cpu] { ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &cpu), 0); });
    auto cpuNanoseconds = [&cpu] {
        timespec ts{};
        clock_gettime(cpu, &ts);
        return static_cast<long long>(ts.tv_sec) * 1'000'000'000ll + ts.tv_nsec;
    };
    auto item = q->asyncAfter(1e10, [] { ADD_FAILURE() << "ran 300 years early"; });
    q->sync([] {});
    long long before = cpuNanoseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long long used = cpuNanoseconds() - before;
    EXPECT_LT(used, 50'000'000ll) << "the queue's thread used " << used / 1'000'000 << " ms of CPU in 200 ms";
    item->cancel();
}

}  // namespace
