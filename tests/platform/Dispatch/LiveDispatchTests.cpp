#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"

using namespace quillcast::platform;

namespace {

TEST(LiveDispatchTest, SerialQueueRunsInSubmissionOrderOnItsOwnThread) {
    auto q = DispatchQueue::make("com.quillcast.test.serial", DispatchQoS::userInteractive);
    std::vector<int> order;
    std::thread::id worker;
    for (int i = 0; i < 100; ++i) q->async([&, i] { order.push_back(i); worker = std::this_thread::get_id(); });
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ticks.load() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timer->cancel();
    q->sync([] {});
    EXPECT_GE(ticks.load(), 5);
    EXPECT_FALSE(cancelledRan.load());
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

}  // namespace
