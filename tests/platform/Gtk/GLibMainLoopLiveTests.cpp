// The live main queue on GLib's main loop: blocks from other queues, main-queue timers and GLib's own
// sources all run on the GTK thread, stopMain leaves the loop, and an executor that goes away leaves
// no source behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "tests/platform/Gtk/GtkTestSupport.hpp"

#if QUILLCAST_HAVE_GTK
#include <glib.h>
#endif

namespace quillcast::platform {
namespace {

class GLibMainLoopLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto unavailable = gtktest::startGtk(executor)) QC_GTK_UNAVAILABLE(*unavailable);
    }
    LiveExecutor& executor = LiveExecutor::shared();
};

TEST_F(GLibMainLoopLiveTest, WorkFromAnotherQueueTimersAndGLibSourcesShareTheGtkThread) {
#if QUILLCAST_HAVE_GTK
    const auto gtkThread = std::this_thread::get_id();
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    auto note = [&](std::string what) {
        order.push_back(std::move(what));
        threads.push_back(std::this_thread::get_id());
    };
    const auto posted = DispatchTime::now();
    DispatchQueue::main()->asyncAfter(0.05, [&] { note("timer"); });
    auto queue = DispatchQueue::make("com.quillcast.test.gtk");
    queue->async([&] { DispatchQueue::main()->async([&] { note("from queue"); }); });
    struct Idle {
        std::function<void()> run;
    } idle{[&] { note("glib"); }};
    g_idle_add(
        [](gpointer data) {
            static_cast<Idle*>(data)->run();
            return G_SOURCE_REMOVE;
        },
        &idle);
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return order.size() == 3; }));
    EXPECT_EQ(order.back(), "timer");  // the other two come at once, the timer after 50 ms
    EXPECT_GE(DispatchTime::now().uptimeNanoseconds - posted.uptimeNanoseconds, 50'000'000u);
    for (const auto& thread : threads) EXPECT_EQ(thread, gtkThread);
#endif
}

TEST_F(GLibMainLoopLiveTest, StopMainFromAnotherThreadLeavesTheLoopAndAnEarlierStopReturnsAtOnce) {
    std::atomic<bool> ran = false;
    std::thread stopper([&] {
        DispatchQueue::main()->async([&] { ran = true; });
        executor.stopMain();
    });
    executor.runMainUntil(DispatchTime::now() + 30);  // returns on the stop, not the deadline
    stopper.join();
    executor.stopMain();
    const auto before = DispatchTime::now();
    executor.runMainUntil(DispatchTime::now() + 30);
    EXPECT_LT(DispatchTime::now().uptimeNanoseconds - before.uptimeNanoseconds, 1'000'000'000u);
    EXPECT_TRUE(gtktest::runUntil(executor, [&] { return ran.load(); }));
}

TEST_F(GLibMainLoopLiveTest, AnExecutorThatGoesAwayLeavesNothingOnTheLoop) {
    bool ran = false;
    std::shared_ptr<DispatchQueue> kept;
    {
        LiveExecutor own;
        ASSERT_TRUE(GtkSession::start(own));
        kept = own.mainQueue();
        kept->asyncAfter(0.01, [&] { ran = true; });
    }
    // The queue outlives its executor with a block queued: no loop drains it any more.
    gtktest::runFor(executor, 0.05);
    EXPECT_FALSE(ran);
    kept.reset();
}

}  // namespace
}  // namespace quillcast::platform
