/*
 * Checks the rules by which a control write queue takes in frames, settles finished writes and is
 * reset. The queue is a plain list of frames with an optional revocation deadline, and the tests
 * set both directly. A set deadline means that a revocation is under way: ordinary frames are then
 * shut out and just one revocation frame may still join.
 */
#include <gtest/gtest.h>

#include "Quillcast_Mac/Bluetooth/BluetoothControlWriteQueue.hpp"

namespace quillcast {
namespace {

using Completion = BluetoothControlWriteQueue::Completion;
const platform::DispatchTime deadline{5'000'000'000};

TEST(BluetoothControlWriteQueueTest, OnlyTheRevocationJoinsWhileItsDeadlineIsSetAndNothingJoinsBehindIt) {
    BluetoothControlWriteQueue queue;
    EXPECT_TRUE(queue.accepts(false));
    EXPECT_FALSE(queue.accepts(true)) << "a revocation needs its deadline";
    // This ordinary frame was queued before the deadline was set. It stays, and the revocation
    // lines up behind it.
    queue.writes.push_back({Bytes{1}, false});
    queue.revocationDeadline = deadline;
    EXPECT_FALSE(queue.accepts(false));
    EXPECT_TRUE(queue.accepts(true));
    queue.writes.push_back({Bytes{2}, true});
    EXPECT_FALSE(queue.accepts(true)) << "a second revocation";
    EXPECT_FALSE(queue.allowsImmediateWrite(false, true));
}

TEST(BluetoothControlWriteQueueTest, TheImmediatePathNeedsRoomAnIdleChannelAndNoRevocation) {
    struct Case {
        bool inFlight, canSend, queued, revoking, allowed;
    };
    // The first case allows the write. Each of the others changes one condition of it, so each
    // condition is shown to block on its own.
    for (const Case& c : {Case{false, true, false, false, true}, Case{true, true, false, false, false},
                          Case{false, false, false, false, false}, Case{false, true, true, false, false},
                          Case{false, true, false, true, false}}) {
        BluetoothControlWriteQueue queue;
        if (c.queued) queue.writes.push_back({Bytes{1}, false});
        if (c.revoking) queue.revocationDeadline = deadline;
        EXPECT_EQ(queue.allowsImmediateWrite(c.inFlight, c.canSend), c.allowed)
            << c.inFlight << c.canSend << c.queued << c.revoking;
    }
}

TEST(BluetoothControlWriteQueueTest, SettlingACompletion) {
    const Bytes frame{7};
    // A failed write keeps its head, even the revocation; a late one expires even without an error.
    BluetoothControlWriteQueue queue{{{frame, true}}, deadline};
    // Time 1 lies well before the deadline of 5'000'000'000, so the error alone decides.
    EXPECT_EQ(queue.pop(true, {1}), Completion::failed);
    EXPECT_EQ(queue.writes.size(), 1u);
    // A completion exactly at the deadline is already late.
    EXPECT_EQ(queue.pop(false, deadline), Completion::revocationExpired);
    EXPECT_EQ(queue.writes.size(), 1u);
    // Delivery in time removes the frame and clears the deadline together, so the queue takes
    // ordinary frames again.
    EXPECT_EQ(queue.pop(false, {1}), Completion::revocationDelivered);
    EXPECT_TRUE(queue.writes.empty());
    EXPECT_FALSE(queue.revocationDeadline);

    BluetoothControlWriteQueue ordinary{{{frame, false}, {Bytes{8}, false}}, std::nullopt};
    EXPECT_EQ(ordinary.pop(false, {1}), Completion::delivered);
    ASSERT_EQ(ordinary.writes.size(), 1u);
    EXPECT_EQ(ordinary.writes.front().frame, Bytes{8});
    ordinary.writes.clear();
    EXPECT_EQ(ordinary.pop(false, {1}), Completion::delivered) << "an empty queue";
}

TEST(BluetoothControlWriteQueueTest, ResetSaysWhetherARevocationWasDraining) {
    BluetoothControlWriteQueue queue{{{Bytes{1}, true}}, deadline};
    EXPECT_TRUE(queue.reset());
    EXPECT_TRUE(queue.writes.empty());
    // The first reset cleared the deadline as well, so there is nothing left to report.
    EXPECT_FALSE(queue.reset());
}

}  // namespace
}  // namespace quillcast
