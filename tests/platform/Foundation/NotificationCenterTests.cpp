/*
 * Checks how a posted notification reaches its observers. An observer without a queue is called
 * inside post, in order of registration; one with a queue gets its call later, which the tests
 * trigger through a ManualExecutor and runUntilIdle. The returned token carries the registration:
 * cancelling or destroying it ends delivery, even of calls already queued. The rest covers changes
 * to the center while a post is under way, from an observer or from other threads, and tokens that
 * outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/NotificationCenter.hpp"

using namespace quillcast::platform;

namespace {

TEST(NotificationCenterTest, SynchronousObserverRunsInsidePost) {
    NotificationCenter center;
    auto sender = std::make_shared<int>(7);
    std::vector<std::string> seen;
    // The typed info lookup yields a null pointer both for a missing key and for a value stored as
    // another type, so a caller must check before it dereferences.
    Subscription token = center.addObserver("deviceAttached", nullptr, nullptr, [&](const Notification& note) {
        ASSERT_NE(note.info<int>("DeviceID"), nullptr);
        EXPECT_EQ(note.info<std::string>("DeviceID"), nullptr);  // stored as an int
        EXPECT_EQ(note.info<int>("missing"), nullptr);
        EXPECT_EQ(note.object.get(), sender.get());
        seen.push_back(note.name + " " + std::to_string(*note.info<int>("DeviceID")));
    });
    center.post("deviceAttached", sender, {{"DeviceID", 12}});
    // No executor is involved: the entry is there as soon as post returns.
    EXPECT_EQ(seen, std::vector<std::string>{"deviceAttached 12"});
}

TEST(NotificationCenterTest, ObserversFilterByNameAndSender) {
    NotificationCenter center;
    auto x = std::make_shared<int>(1);
    auto y = std::make_shared<int>(2);
    std::vector<std::string> seen;
    // Returns an observer that holds its own copy of who but refers to seen, so all four write to
    // one list and show their relative order.
    auto record = [&](std::string who) {
        return [&seen, who](const Notification& note) { seen.push_back(who + ":" + note.name); };
    };
    SubscriptionSet tokens;
    tokens += center.addObserver("A", nullptr, nullptr, record("anyA"));
    tokens += center.addObserver("A", x.get(), nullptr, record("xA"));
    // An empty name matches every name, and a null sender matches every sender, including none. So
    // the post of B from nobody reaches "all" but not "allY", which asks for y.
    tokens += center.addObserver("", nullptr, nullptr, record("all"));
    tokens += center.addObserver("", y.get(), nullptr, record("allY"));
    center.post("A", x);
    center.post("A", y);
    center.post("B", x);
    center.post("B");
    EXPECT_EQ(seen, (std::vector<std::string>{"anyA:A", "xA:A", "all:A",              // A from x
                                              "anyA:A", "all:A", "allY:A",            // A from y
                                              "all:B",                                // B from x
                                              "all:B"}));                             // B from nobody
}

TEST(NotificationCenterTest, QueueObserversRunOnTheirQueue) {
    ManualExecutor executor;
    NotificationCenter center;
    auto queue = DispatchQueue::make("com.quillcast.test.observer");
    std::vector<int> seen;
    Subscription token = center.addObserver("tick", nullptr, queue, [&](const Notification& note) {
        EXPECT_TRUE(queue->isCurrent());
        seen.push_back(*note.info<int>("n"));
    });
    center.post("tick", nullptr, {{"n", 1}});
    center.post("tick", nullptr, {{"n", 2}});
    // Both posts have returned, yet nothing ran: the calls wait in the queue until the executor
    // runs them, in posting order.
    EXPECT_TRUE(seen.empty());
    executor.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(NotificationCenterTest, CancelledTokenStopsQueuedDeliveries) {
    ManualExecutor executor;
    NotificationCenter center;
    int calls = 0;
    {
        // The token dies at the end of this block, while the delivery of the first post is still
        // queued. That delivery must find the registration cancelled and skip the call, so calls
        // stays 0.
        Subscription token = center.addObserver("tick", nullptr, DispatchQueue::main(), [&](const Notification&) { ++calls; });
        center.post("tick");
        EXPECT_EQ(center.observerCount(), 1u);
    }
    EXPECT_EQ(center.observerCount(), 0u);
    center.post("tick");
    executor.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenterTest, ObserversMayChangeTheCenterDuringAPost) {
    NotificationCenter center;
    std::vector<std::string> seen;
    // Declared ahead of the first observer because its closure refers to both tokens; they are
    // filled in later.
    Subscription second;
    Subscription added;
    Subscription first = center.addObserver("n", nullptr, nullptr, [&](const Notification&) {
        seen.push_back("first");
        second.cancel();  // later in this post: skipped
        // The closure goes on using its captures after cancelling itself, so the center has to
        // keep a running closure alive.
        first.cancel();   // itself
        // An observer added during a post is not part of that post. The first post therefore
        // records only "first", and the second only "added", since the other two are cancelled by
        // then.
        added = center.addObserver("n", nullptr, nullptr, [&](const Notification&) { seen.push_back("added"); });
        center.post("nested");
    });
    second = center.addObserver("n", nullptr, nullptr, [&](const Notification&) { seen.push_back("second"); });
    center.post("n");
    center.post("n");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "added"}));
}

TEST(NotificationCenterTest, TokenMayOutliveItsCenter) {
    Subscription token;
    {
        NotificationCenter center;
        token = center.addObserver("n", nullptr, nullptr, [](const Notification&) {});
    }
    // The center is already destroyed, so cancel must cope with a registration that has nowhere to
    // go back to.
    token.cancel();
    EXPECT_FALSE(token.isActive());
}

TEST(LiveNotificationCenter, ConcurrentPostersAndObservers) {
    NotificationCenter center;
    std::atomic<int> delivered{0};
    Subscription steady = center.addObserver("n", nullptr, nullptr, [&](const Notification&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Each round registers and drops an observer, so the list changes while the other
                // threads are posting from it.
                Subscription churn = center.addObserver("n", nullptr, nullptr, [](const Notification&) {});
                center.post("n");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 4 threads with 500 posts each make 2000 deliveries to the steady observer; none may be lost
    // or doubled by the churn.
    EXPECT_EQ(delivered.load(), 2000);
    EXPECT_EQ(center.observerCount(), 1u);
}

// A center owned by an object may lose its last reference inside an observer; the post finishes with
// the observers it selected and touches nothing of the center.
TEST(NotificationCenterTest, ObserverReleasingTheCenterDuringAPost) {
    ManualExecutor executor;
    auto center = std::make_shared<NotificationCenter>();
    auto queue = DispatchQueue::make("com.quillcast.test.observer");
    std::vector<std::string> seen;
    Subscription releasing = center->addObserver("n", nullptr, nullptr, [&](const Notification&) {
        seen.push_back("releasing");
        // Releases the last reference while post is still on the stack of this same center.
        center.reset();
    });
    Subscription later = center->addObserver("n", nullptr, nullptr, [&](const Notification&) { seen.push_back("later"); });
    Subscription queued = center->addObserver("n", nullptr, queue, [&](const Notification& note) {
        seen.push_back("queued " + note.name);
    });
    center->post("n");
    EXPECT_EQ(center, nullptr);
    executor.runUntilIdle();
    // "later" was still called inside post; "queued n" came only with runUntilIdle, long after the
    // center was gone.
    EXPECT_EQ(seen, (std::vector<std::string>{"releasing", "later", "queued n"}));
}

}  // namespace
