// The input roads' hand-off to the session's queue, in virtual time: which samples take the place of a
// pending one, what a stalled session finds waiting, the order of the session calls among the samples,
// the bound, and the end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Input/InputHandoff.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"

namespace quillcast {
namespace {

using Strings = std::vector<std::string>;

// The flags are part of a sample's kind, so a move with each of these three sets counts as a
// different kind of move.
constexpr EventFlags pencil = EventFlags::flag1;
constexpr EventFlags hover = EventFlags::flag1 | EventFlags::flag8;
constexpr EventFlags finger = EventFlags{};

// Position and the other readings stay constant, so type, flags and timestamp are all that
// distinguish one test event from another.
PencilEvent event(EventType type, EventFlags flags, std::uint32_t ms) {
    return PencilEvent(type, flags, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, ms);
}

// Gives an event a short text for the log, as type/flags@timestamp, so that a single comparison
// checks which samples arrived, and in which order, together with the session calls logged as
// plain words.
std::string name(const PencilEvent& e) {
    return std::to_string(static_cast<int>(e.type)) + "/" +
           std::to_string(static_cast<int>(e.flags.rawValue())) + "@" + std::to_string(e.timestampMs);
}

// Runs the hand-off on a manual executor: nothing queued runs until the test calls runUntilIdle,
// so pushing without running it plays a stalled session. The callbacks capture this and write to
// log and overflows, which are already initialised when the constructor body runs.
class InputHandoffTest : public ::testing::Test {
  protected:
    InputHandoffTest() {
        // The two session callbacks post to the queue instead of logging directly, so their place
        // in the log is the place they got on the queue among the drained samples.
        handoff = InputHandoff::make(
            {.queue = queue,
             .receive = [this](const InputHandoff::Sample& s) { log.push_back(name(s.event)); },
             .beginValidation = [this] { queue->async([this] { log.push_back("beginValidation"); }); },
             .close = [this] { queue->async([this] { log.push_back("close"); }); }},
            [this] { ++overflows; });
    }
    void push(const PencilEvent& e) { handoff->push({e, executor.now(), std::nullopt, std::nullopt}); }

    platform::ManualExecutor executor;
    std::shared_ptr<platform::DispatchQueue> queue =
        executor.makeQueue("input", platform::DispatchQoS::userInteractive);
    std::shared_ptr<InputHandoff> handoff;
    Strings log;
    int overflows = 0;
};

// Replacing takes a continuous type, move or fingerScroll, and equal type and flags on both
// samples. One differing flag is enough to keep both, as the flag16 row shows, and contact changes
// stay even when they are identical in kind, since losing one would lose a press or a lift.
TEST(InputHandoffReplaces, OnlyAContinuousSampleOfTheSameKind) {
    struct Case {
        PencilEvent later, earlier;
        bool replaces;
    };
    const Case cases[] = {
        {event(EventType::move, pencil, 2), event(EventType::move, pencil, 1), true},
        {event(EventType::move, hover, 2), event(EventType::move, hover, 1), true},
        {event(EventType::move, finger, 2), event(EventType::move, finger, 1), true},
        {event(EventType::fingerScroll, finger, 2), event(EventType::fingerScroll, finger, 1), true},
        {event(EventType::move, hover, 2), event(EventType::move, pencil, 1), false},  // hover after contact
        {event(EventType::move, finger, 2), event(EventType::move, pencil, 1), false},
        {event(EventType::move, pencil | EventFlags::flag16, 2), event(EventType::move, pencil, 1), false},
        {event(EventType::fingerScroll, finger, 2), event(EventType::move, finger, 1), false},
        {event(EventType::tipDown, pencil, 2), event(EventType::tipDown, pencil, 1), false},
        {event(EventType::fingerScrollEnd, finger, 2), event(EventType::fingerScrollEnd, finger, 1), false},
        {event(EventType::hoverExit, finger, 2), event(EventType::hoverExit, finger, 1), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(InputHandoff::replaces(cases[i].later, cases[i].earlier), cases[i].replaces)
            << "case " << i;
}

TEST_F(InputHandoffTest, AStalledSessionFindsTheNewestMoveOfEachKindAndEveryContactChangeInOrder) {
    // Nine entries remain from 500 pushes: hoverEnter 1, finger move 40, hover move 41, tipDown
    // 42, pencil move 399, tipUp 400, scroll begin 401, scroll 499 and scroll end 500. Hover move
    // 41 takes out hover move 39 although finger move 40 lies between them, and then stands behind
    // the finger move, so timestamps still ascend.
    push(event(EventType::hoverEnter, hover, 1));
    for (std::uint32_t ms = 2; ms < 40; ++ms) push(event(EventType::move, hover, ms));
    push(event(EventType::move, finger, 40));  // another kind between: both stay, the newer of each
    push(event(EventType::move, hover, 41));
    push(event(EventType::tipDown, pencil, 42));
    for (std::uint32_t ms = 43; ms < 400; ++ms) push(event(EventType::move, pencil, ms));
    push(event(EventType::tipUp, pencil, 400));
    push(event(EventType::fingerScrollBegin, finger, 401));
    for (std::uint32_t ms = 402; ms < 500; ++ms) push(event(EventType::fingerScroll, finger, ms));
    push(event(EventType::fingerScrollEnd, finger, 500));
    EXPECT_EQ(handoff->pendingCount(), 9u);
    EXPECT_EQ(executor.pendingCount(), 1u) << "one drain for all of it";

    executor.runUntilIdle();
    auto at = [](EventType type, EventFlags flags, std::uint32_t ms) { return name(event(type, flags, ms)); };
    EXPECT_EQ(
        log, (Strings{at(EventType::hoverEnter, hover, 1), at(EventType::move, finger, 40),
                      at(EventType::move, hover, 41), at(EventType::tipDown, pencil, 42),
                      at(EventType::move, pencil, 399), at(EventType::tipUp, pencil, 400),
                      at(EventType::fingerScrollBegin, finger, 401), at(EventType::fingerScroll, finger, 499),
                      at(EventType::fingerScrollEnd, finger, 500)}));
    // The peak equals the final count because a replacing sample never adds an entry, not even for
    // a moment.
    EXPECT_EQ(handoff->peakPendingCount(), 9u);
    EXPECT_EQ(handoff->pendingCount(), 0u);
}

// Draining after each push leaves nothing pending to replace, so all five moves arrive although
// they are of the same kind. Thinning out happens only while the session lags.
TEST_F(InputHandoffTest, ASessionThatKeepsUpReceivesEverySample) {
    for (std::uint32_t ms = 1; ms <= 5; ++ms) {
        push(event(EventType::move, pencil, ms));
        executor.runUntilIdle();
    }
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(handoff->peakPendingCount(), 1u);
}

TEST_F(InputHandoffTest, SessionCallsKeepTheirPlaceAmongTheSamples) {
    // A session call is a barrier for replacement. Move 1 was pushed before beginValidation and
    // has to be delivered before it, so move 2 queues behind the call; move 3 then replaces move
    // 2, with nothing between them.
    push(event(EventType::move, pencil, 1));
    handoff->beginValidation();
    push(event(EventType::move, pencil, 2));  // does not take the place of the one before the call
    push(event(EventType::move, pencil, 3));
    handoff->close();
    push(event(EventType::tipUp, pencil, 4));  // after the end: dropped
    executor.runUntilIdle();
    EXPECT_EQ(log, (Strings{name(event(EventType::move, pencil, 1)), "beginValidation",
                            name(event(EventType::move, pencil, 3)), "close"}));
}

TEST_F(InputHandoffTest, OneContactChangePastTheLimitEndsTheInputOnce) {
    // Alternating tipDown and tipUp fills the hand-off exactly to maxPending, since no contact
    // change can be replaced. Reaching the limit is still allowed; the next one is the overflow.
    for (std::uint32_t ms = 1; ms <= InputHandoff::maxPending; ++ms)
        push(event(ms % 2 ? EventType::tipDown : EventType::tipUp, pencil, ms));
    EXPECT_EQ(overflows, 0);
    push(event(EventType::tipDown, pencil, 1000));
    // The input has already ended here, so this sample is dropped and must not report a second
    // overflow.
    push(event(EventType::tipUp, pencil, 1001));
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(handoff->pendingCount(), 0u);
    executor.runUntilIdle();
    // Overflow discards everything that was waiting and closes the session itself; the test never
    // calls close.
    EXPECT_EQ(log, Strings{"close"});
}

TEST_F(InputHandoffTest, AReleasedHandoffStillDeliversWhatWasHandedOver) {
    push(event(EventType::tipDown, pencil, 1));
    // Only the weak pointer is left after the reset, so it shows whether something else still owns
    // the hand-off. The queued drain does, and lets go once it has run, which is why the sample
    // arrives and the object is then freed.
    std::weak_ptr<InputHandoff> weak = handoff;
    handoff.reset();
    EXPECT_FALSE(weak.expired()) << "the pending drain holds it";
    executor.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(log, Strings{name(event(EventType::tipDown, pencil, 1))});
}

// Live queues: a producer thread hands samples over while the session's queue is held, then while it
// runs; every contact change arrives in order, the moves waiting never pile up, and the newest arrives.
TEST(InputHandoffLive, AProducerThreadAgainstAHeldThenRunningSessionQueue) {
    auto& executor = platform::LiveExecutor::shared();
    auto queue = executor.makeQueue("input", platform::DispatchQoS::userInteractive);
    // Guards held and received, which the producer, the session's queue and the test thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    std::vector<PencilEvent> received;
    auto handoff = InputHandoff::make({.queue = queue,
                                       .receive =
                                           [&](const InputHandoff::Sample& s) {
                                               std::lock_guard lock(mutex);
                                               received.push_back(s.event);
                                               changed.notify_all();
                                           },
                                       .beginValidation = [] {},
                                       .close = [] {}},
                                      nullptr);
    // Occupies the session's queue before the first push, so no drain can run until the producer
    // clears held. The wait gives up the mutex while it sleeps, which lets the producer take it.
    queue->async([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !held; });
    });
    constexpr std::uint32_t count = 20000;
    std::thread producer([&] {
        for (std::uint32_t ms = 1; ms <= count; ++ms) {
            // Every 1000th sample is a contact change: tipDown at 1000, 3000 and so on, tipUp at
            // 2000, 4000 and so on. The rest are pencil moves of one kind.
            const bool contact = ms % 1000 == 0;
            handoff->push(
                {event(contact ? (ms % 2000 ? EventType::tipDown : EventType::tipUp) : EventType::move,
                       pencil, ms),
                 0, std::nullopt, std::nullopt});
            if (ms == count / 2) {
                // At 10000 there have been ten contact changes, each with at most one surviving
                // move before it, so about 20 entries are waiting; the bound works out to 2 * 10 +
                // 1 = 21.
                EXPECT_LE(handoff->pendingCount(), 2u * (count / 2 / 1000) + 1)
                    << "moves replaced while held";
                std::lock_guard lock(mutex);
                held = false;
                changed.notify_all();
            }
        }
    });
    // Join before taking the mutex: the producer needs it at the halfway point, and holding it
    // here would block both threads.
    producer.join();
    std::unique_lock lock(mutex);
    // The last sample, 20000, is a tipUp and cannot be replaced, so its arrival marks the end of
    // delivery. The lock stays held afterwards, so received can be read below.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return !received.empty() && received.back().timestampMs == count; }));
    std::vector<std::uint32_t> contacts;
    std::uint32_t last = 0;
    for (const auto& e : received) {
        // How many moves arrive depends on thread timing, so only strictly rising timestamps are
        // required of them; the contact changes are checked exactly, at 1000, 2000 and up to
        // 20000.
        EXPECT_GT(e.timestampMs, last) << "in order";
        last = e.timestampMs;
        if (e.type != EventType::move) contacts.push_back(e.timestampMs);
    }
    ASSERT_EQ(contacts.size(), count / 1000u);
    for (std::size_t i = 0; i < contacts.size(); ++i) EXPECT_EQ(contacts[i], 1000u * (i + 1));
}

}  // namespace
}  // namespace quillcast
