/*
 * Feeds timed and untimed entries to a replayer and records what its sink receives, together with
 * the virtual time of each delivery. The clock belongs to a manual executor and moves only in
 * advance, so an event recorded before the next advance was delivered inside enqueue itself, and
 * later ones come from wakeups. The fixture's sink stores each delivery in a shared list that the
 * tests compare by iPad timestamp, which serves as the event's identity. The optional radio entry
 * stands in for input still waiting in the mailbox.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothEventReplayer.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"

namespace quillcast {
namespace {

using Entry = BluetoothEventReplayer::Entry;
using platform::ManualExecutor;

const EventFlags pencil = EventFlags::flag1;
const EventFlags hovering = EventFlags::flag1 | EventFlags::flag8;
const EventFlags finger = EventFlags{};

// Position and pressure values are the same for every event, so the timestamp is what tells two
// events apart; keep it unique within a test. The flags default to pencil contact, so finger and
// hover input must be asked for.
PencilEvent event(EventType type, std::uint32_t timestampMs, EventFlags flags = pencil) {
    return PencilEvent(type, flags, 0.5f, 0.5f, 0.25f, 1.0f, 0.0f, timestampMs);
}

// What the sink saw: the event, the virtual time, and the two delivering flags.
struct Played {
    PencilEvent event;
    double at;
    bool pacedContact;
    bool pacedHover;
};

struct BluetoothEventReplayerTest : ::testing::Test {
    // The executor and the activities must stay declared above the replayer: members are
    // initialised in declaration order, the replayer is built from both, and they outlive it on
    // destruction.
    ManualExecutor executor;
    platform::ProcessActivities activities;
    std::shared_ptr<BluetoothEventReplayer> replayer =
        BluetoothEventReplayer::make(executor.mainQueue(), activities);
    std::vector<Played> played;
    std::optional<Entry> radio;  // what the mailbox holds back
    const double t0 = executor.now();

    void SetUp() override {
        // The two delivering flags are sampled inside the callback because they describe the
        // delivery in progress.
        replayer->onEvent = [this](const PencilEvent& e) {
            played.push_back({e, executor.now(), replayer->isDeliveringPacedContactMove(),
                              replayer->isDeliveringPacedHoverMove()});
        };
        // Returns the current value of radio without consuming it, so a test can set or clear it
        // after SetUp and every query sees the same entry.
        replayer->nextRadioInput = [this] { return radio; };
    }

    // Stamped with the current virtual time plus `offset`.
    Entry timed(PencilEvent e, double offset = 0) { return {e, executor.now() + offset}; }

    std::vector<std::uint32_t> playedStamps() const {
        std::vector<std::uint32_t> stamps;
        for (const Played& p : played) stamps.push_back(p.event.timestampMs);
        return stamps;
    }
    // Finds the first delivery with this stamp, or null if it was never played. The pointer goes
    // stale once played grows or is cleared.
    const Played* playedStamp(std::uint32_t ms) const {
        for (const Played& p : played)
            if (p.event.timestampMs == ms) return &p;
        return nullptr;
    }
};

constexpr double ns = 1e-9;  // virtual time has nanosecond steps; wakeups fire on the next one

TEST_F(BluetoothEventReplayerTest, ContactMoveWaitsOneStepAfterTheTouchDownButNoLongerThanTheCap) {
    struct Case {
        const char* name;
        // Negative when the move arrived before the touch-down was played.
        double arrival;   // of the move, from the touch-down's delivery
        double expected;  // playout, from the touch-down's delivery
    };
    const std::vector<Case> cases{
        // The iPad sampled 8 ms apart: one paired step after the touch-down.
        {"arrived early", 0.002, 1.0 / 120},
        // Arrived before the touch-down was played: never more than 25 ms after its arrival.
        {"arrived long before", -0.02, -0.02 + (0.03 - 0.005)},
    };
    for (const Case& c : cases) {
        // The clock keeps running between cases, so the previous stroke is cleared here and every
        // time below is taken relative to down.
        replayer->reset();
        played.clear();
        const double down = executor.now();
        replayer->enqueue({timed(event(EventType::tipDown, 100))});
        // Both moves are stamped 8 ms after the touch-down, which gives a step of 1/120 s, about
        // 8.33 ms. With arrival at -20 ms that step would mean a wait of 28.3 ms, so the 25 ms cap
        // wins and the move plays 5 ms after the touch-down.
        replayer->enqueue({{event(EventType::move, 108), down + c.arrival}});
        executor.advance(0.1);
        ASSERT_EQ(played.size(), 2u) << c.name;
        EXPECT_NEAR(played[1].at - down, c.expected, 3 * ns) << c.name;
        EXPECT_TRUE(played[1].pacedContact) << c.name;
        EXPECT_FALSE(played[0].pacedContact) << c.name;
    }
}

TEST_F(BluetoothEventReplayerTest, ATwoSamplePacketAfterALongGapIsSplitByHalfTheGap) {
    replayer->enqueue({timed(event(EventType::tipDown, 100))});
    executor.advance(0.030);
    const double arrival = executor.now();
    // The last delivery was 30 ms ago, so the first move's step has long passed and it plays at
    // once. The second follows after 30 / 2 = 15 ms, although the iPad stamped the two only 8 ms
    // apart.
    replayer->enqueue({timed(event(EventType::move, 108)), timed(event(EventType::move, 116))});
    executor.advance(0.1);
    ASSERT_EQ(played.size(), 3u);
    EXPECT_NEAR(played[1].at, arrival, ns) << "the first is due at its arrival";
    EXPECT_NEAR(played[2].at - arrival, 0.015, 3 * ns);
}

TEST_F(BluetoothEventReplayerTest, ALiftOffBehindContactMovesDrainsTheRunAtOnce) {
    replayer->enqueue({timed(event(EventType::tipDown, 100))});
    executor.advance(0.002);
    const double arrival = executor.now();
    // Without the lift-off the first move would wait until about 8.33 ms after the touch-down.
    // With it, all three go out inside enqueue at 2 ms, which is why nothing is advanced before
    // the checks.
    replayer->enqueue({timed(event(EventType::move, 108)), timed(event(EventType::move, 116)),
                       timed(event(EventType::tipUp, 120))});
    EXPECT_EQ(playedStamps(), (std::vector<std::uint32_t>{100, 108, 116, 120}));
    // Exact comparison works because the clock has not moved since arrival was read.
    for (const Played& p : played) EXPECT_EQ(p.at, p.event.timestampMs == 100 ? t0 : arrival);
    EXPECT_EQ(replayer->queuedCount(), 0u);
}

// Age alone does not drop a move: something newer must wait in the queue or the mailbox, and the
// stroke must be long under way or the backlog large. Otherwise the pen would lose a position that
// nothing replaces.
TEST_F(BluetoothEventReplayerTest, AStaleContactMoveIsDroppedOnlyWhenANewerOneWaits) {
    struct Case {
        const char* name;
        std::uint32_t stamp;  // iPad time of the stale move; the stroke began at 0
        int behind;           // fresh contact moves queued behind it
        bool inRadio;         // a contact move waits in the mailbox
        bool dropped;
    };
    const std::vector<Case> cases{
        {"old stroke, one behind", 600, 1, false, true},
        {"old stroke, nothing behind", 600, 0, false, false},
        {"old stroke, one in the mailbox", 600, 0, true, true},
        {"young stroke, one behind", 100, 1, false, false},
        {"young stroke, 64 behind", 100, 64, false, true},
    };
    for (const Case& c : cases) {
        replayer->reset();
        played.clear();
        replayer->enqueue({timed(event(EventType::tipDown, 0))});
        // Set after the touch-down has been enqueued and before the stale move, so that the
        // mailbox already holds its successor when the move is judged.
        radio = c.inRadio ? std::optional<Entry>(timed(event(EventType::move, c.stamp + 8))) : std::nullopt;
        std::vector<Entry> batch{timed(event(EventType::move, c.stamp), -0.0301)};  // 30 ms old
        // These carry the current time as arrival, so they are fresh. With 64 behind, the stamps
        // run from 108 to 612.
        for (int i = 1; i <= c.behind; ++i)
            batch.push_back(timed(event(EventType::move, c.stamp + 8 * static_cast<std::uint32_t>(i))));
        replayer->enqueue(batch);
        // Long enough for the surviving moves of the longest case to play out one by one.
        executor.advance(2.0);
        EXPECT_EQ(playedStamp(c.stamp) == nullptr, c.dropped) << c.name;
        EXPECT_EQ(replayer->queuedCount(), 0u) << c.name;
    }
    radio.reset();
}

TEST_F(BluetoothEventReplayerTest, UntimedContactIsPolledAtItsOwnSteps) {
    // Entries without an arrival time are paced by the backlog and not by their stamps, which are
    // 1 ms apart here while the playout is about 5, 11.9 and 18.9 ms after the touch-down.
    replayer->enqueue({{event(EventType::tipDown, 1)},
                       {event(EventType::move, 2)},
                       {event(EventType::move, 3)},
                       {event(EventType::move, 4)}});
    executor.advance(0.1);
    ASSERT_EQ(played.size(), 4u);
    // Three waiting: 5 ms; then one poll step each.
    const std::vector<double> expected{0, 0.005, 0.005 + 1.0 / 144, 0.005 + 2.0 / 144};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(played[i].at - t0, expected[i], 3 * ns) << i;
    EXPECT_TRUE(played[1].pacedContact);
}

TEST_F(BluetoothEventReplayerTest, ThreeHundredUntimedMovesAreTrimmedTo256BeforeDelivering) {
    std::vector<Entry> batch;
    for (std::uint32_t i = 0; i < 300; ++i) batch.push_back({event(EventType::move, i, finger)});
    // 300 - 256 = 44 moves, stamps 0 to 43, are dropped first. The poll inside enqueue then plays
    // 44 and 45, leaving 254.
    replayer->enqueue(batch);
    // The oldest moves with a successor went first; then one poll delivers two.
    EXPECT_EQ(playedStamps(), (std::vector<std::uint32_t>{44, 45}));
    EXPECT_EQ(replayer->queuedCount(), 254u);
}

TEST_F(BluetoothEventReplayerTest, HoverAfterALiftOffFollowsTheIPadsSpacing) {
    replayer->enqueue({timed(event(EventType::tipDown, 100)), timed(event(EventType::tipUp, 104))});
    executor.advance(0.001);
    // Stamped 8 ms after the lift-off and arriving 1 ms after it, so the hover move is held for
    // the rest of the 1/120 s step. The extra flag8 makes it count as hover and not as contact.
    replayer->enqueue({timed(event(EventType::move, 112, hovering))});
    executor.advance(0.1);
    ASSERT_EQ(played.size(), 3u);
    EXPECT_NEAR(played[2].at - t0, 1.0 / 120, 3 * ns);
    EXPECT_TRUE(played[2].pacedHover);
    EXPECT_FALSE(played[2].pacedContact);
}

TEST_F(BluetoothEventReplayerTest, DropPencilEntriesKeepsFingerEntriesInOrderAndClearsPlayout) {
    replayer->enqueue({timed(event(EventType::tipDown, 100)), timed(event(EventType::move, 108)),
                       timed(event(EventType::move, 1, finger)), timed(event(EventType::move, 116)),
                       timed(event(EventType::fingerScroll, 2, finger))});
    ASSERT_TRUE(replayer->lastContact());
    // Stamp 100 still shows up below because the touch-down was delivered inside enqueue, before
    // this call. Moves 108 and 116 were waiting and are removed, while the finger entries between
    // and behind them keep their order.
    replayer->dropPencilEntries();
    EXPECT_FALSE(replayer->lastContact());
    executor.advance(0.1);
    EXPECT_EQ(playedStamps(), (std::vector<std::uint32_t>{100, 1, 2}));
}

TEST_F(BluetoothEventReplayerTest, AWakeupThatFiresAfterAResetDoesNothing) {
    std::vector<std::function<void()>> handlers;
    int cancels = 0;
    // Captures the wakeup instead of arming a timer, so the test can fire it after it was
    // cancelled, as a handler already on its way would.
    replayer->schedule = [&](double, bool, std::function<void()> handler) {
        handlers.push_back(std::move(handler));
        return std::function<void()>([&] { ++cancels; });
    };
    replayer->enqueue({timed(event(EventType::tipDown, 100)), timed(event(EventType::move, 108))});
    ASSERT_EQ(handlers.size(), 1u) << "the move waits for its deadline";
    replayer->reset();
    EXPECT_EQ(cancels, 1);
    replayer->enqueue({timed(event(EventType::move, 5, finger))});
    executor.advance(0.1);
    // Move 108 went with the reset, so the late handler must neither play it nor disturb the
    // finger move enqueued since.
    handlers.front()();
    EXPECT_EQ(playedStamps(), (std::vector<std::uint32_t>{100, 5}));

    // The dispatch timer of a reset replayer stays silent as well.
    replayer->schedule = nullptr;
    played.clear();
    replayer->enqueue({timed(event(EventType::tipDown, 200)), timed(event(EventType::move, 208))});
    replayer->reset();
    executor.advance(0.1);
    EXPECT_EQ(playedStamps(), std::vector<std::uint32_t>{200});
}

TEST_F(BluetoothEventReplayerTest, TheActivityIsHeldFromTheFirstTimedInputUntilHalfASecondAfterTheLast) {
    replayer->enqueue({{event(EventType::move, 1, finger)}});
    EXPECT_EQ(activities.begunCount(), 0u) << "an untimed first entry starts nothing";
    replayer->enqueue({timed(event(EventType::move, 2, finger))});
    EXPECT_EQ(activities.activeReasons(), std::vector<std::string>{"Bluetooth pointer input"});
    executor.advance(0.3);
    // Input at 0.3 s moves the end from 0.5 s to 0.8 s without beginning a second activity: it is
    // still held at 0.6 s and gone at 0.801 s.
    replayer->enqueue({timed(event(EventType::move, 3, finger))});
    executor.advance(0.3);
    EXPECT_TRUE(replayer->holdsActivity()) << "0.3 s after the last input";
    executor.advance(0.2 + 0.001);
    EXPECT_FALSE(replayer->holdsActivity());
    EXPECT_EQ(activities.begunCount(), 1u);
    EXPECT_EQ(activities.endedCount(), 1u);
}

TEST_F(BluetoothEventReplayerTest, TheActivityEndsWithTheReplayer) {
    replayer->enqueue({timed(event(EventType::move, 2, finger))});
    // This releases the shared pointer and destroys the replayer, unlike replayer->reset(), which
    // only clears its state.
    replayer.reset();
    EXPECT_EQ(activities.endedCount(), 1u);
    executor.advance(1.0);
}

// --- Teardown from the sink ----------------------------------------------------------------------------

TEST_F(BluetoothEventReplayerTest, ASinkThatResetsTheReplayerEndsTheLoop) {
    replayer->onEvent = [this](const PencilEvent& e) {
        played.push_back({e, executor.now(), false, false});
        replayer->reset();
    };
    // The hover exit is queued behind the enter when the sink resets, so it is discarded and the
    // drain must stop without reading on.
    replayer->enqueue({{event(EventType::hoverEnter, 1)}, {event(EventType::hoverExit, 2)}});
    executor.advance(0.1);
    EXPECT_EQ(playedStamps(), std::vector<std::uint32_t>{1});
}

// One pass releases the replayer in a drain started by enqueue, the other in a drain started by a
// wakeup. In both the object has to survive until its own call returns.
TEST_F(BluetoothEventReplayerTest, ASinkMayReleaseTheReplayerMidDrain) {
    for (bool fromTimer : {false, true}) {
        replayer = BluetoothEventReplayer::make(executor.mainQueue(), activities);
        std::weak_ptr<BluetoothEventReplayer> weak = replayer;
        played.clear();
        replayer->onEvent = [this](const PencilEvent& e) {
            played.push_back({e, executor.now(), false, false});
            // Drops the test's last strong reference while the replayer is still calling the sink.
            if (e.timestampMs == 108) replayer.reset();
        };
        std::vector<Entry> batch{timed(event(EventType::tipDown, 100)), timed(event(EventType::move, 108)),
                                 timed(event(EventType::tipUp, 112))};
        if (fromTimer) batch.pop_back();  // the move then waits for its wakeup
        replayer->enqueue(batch);
        executor.advance(1.0);
        EXPECT_TRUE(weak.expired()) << fromTimer;
        // A drain under way finishes what is due; nothing plays later.
        const std::vector<std::uint32_t> expected =
            fromTimer ? std::vector<std::uint32_t>{100, 108} : std::vector<std::uint32_t>{100, 108, 112};
        EXPECT_EQ(playedStamps(), expected) << fromTimer;
    }
}

TEST_F(BluetoothEventReplayerTest, ASinkMayEnqueueMoreWhileItRuns) {
    replayer->onEvent = [this](const PencilEvent& e) {
        played.push_back({e, executor.now(), false, false});
        // The check on the stamp keeps the sink from enqueueing again for the entry it has just
        // added.
        if (e.timestampMs == 1) replayer->enqueue({{event(EventType::hoverExit, 2)}});
    };
    replayer->enqueue({{event(EventType::hoverEnter, 1)}});
    executor.advance(0.1);
    EXPECT_EQ(playedStamps(), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(BluetoothEventReplayerTest, QueuedInputOfAnotherStreamIsResetNotDelivered) {
    bool current = true;
    replayer->acceptsQueuedInput = [&] { return current; };
    replayer->enqueue({timed(event(EventType::tipDown, 100)), timed(event(EventType::move, 108))});
    // The touch-down was already played while input was accepted. The move is still waiting, and
    // the refusal at its deadline empties the queue.
    current = false;
    executor.advance(0.1);
    EXPECT_EQ(playedStamps(), std::vector<std::uint32_t>{100});
    EXPECT_EQ(replayer->queuedCount(), 0u);
}

}  // namespace
}  // namespace quillcast
