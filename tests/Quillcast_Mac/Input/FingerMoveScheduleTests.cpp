#include <gtest/gtest.h>

#include "Quillcast_Mac/Input/FingerMoveSchedule.hpp"
#include "tests/Quillcast_Mac/Input/InputPipelineFixture.hpp"

namespace quillcast::pipelinetest {
namespace {

using Strings = std::vector<std::string>;

PencilEvent fingerMove(std::uint32_t ms) {
    return at(EventType::move, finger, 0, 0, ms);
}

TEST(FingerMoveSchedule, DeadlinesFollowTheSourceSpacingAndNeverOutliveTheLifetime) {
    FingerMoveSchedule s;
    s.schedule(fingerMove(100), {1, 0}, 10);
    EXPECT_EQ(s.pending.back().deadline, 10);
    EXPECT_EQ(s.pending.back().expires, 10 + 0.03);
    s.schedule(fingerMove(108), {2, 0}, 10);  // 8 ms apart: the short step
    EXPECT_EQ(s.pending.back().deadline, 10 + 1.0 / 120);
    s.schedule(fingerMove(121), {3, 0}, 10);  // 13 ms: the long step
    EXPECT_EQ(s.pending.back().deadline, 10 + 1.0 / 120 + 1.0 / 60);
    ASSERT_EQ(s.pending.size(), 3u);
    // The next would be due past its expiry: it takes the newest one's place and deadline.
    s.schedule(fingerMove(140), {4, 0}, 10);
    ASSERT_EQ(s.pending.size(), 3u);
    EXPECT_EQ(s.pending.back().point, CGPoint(4, 0));
    EXPECT_EQ(s.pending.back().deadline, 10 + 1.0 / 120 + 1.0 / 60);
    EXPECT_EQ(s.phase, s.pending.back().deadline);
    // A stamp that wrapped is a huge gap: the long step.
    FingerMoveSchedule w;
    w.schedule(fingerMove(4294967290u), {0, 0}, 5);
    w.schedule(fingerMove(2), {0, 0}, 5);
    EXPECT_EQ(w.pending.back().deadline, 5 + 1.0 / 120);
}

TEST(FingerMoveSchedule, PopDropsExpiredMovesKeepsTheLastAndSpacesTheNext) {
    FingerMoveSchedule s;
    s.schedule(fingerMove(0), {1, 0}, 10);
    s.schedule(fingerMove(5), {2, 0}, 10);
    s.schedule(fingerMove(10), {3, 0}, 10);
    // Past the first two expiries, with the third still waiting: both go, the third is due.
    auto m = s.pop(10.031);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->point, CGPoint(3, 0));
    EXPECT_TRUE(s.pending.empty());
    EXPECT_FALSE(s.pop(11));

    s.schedule(fingerMove(20), {4, 0}, 20);
    s.schedule(fingerMove(21), {5, 0}, 20);
    EXPECT_FALSE(s.pop(19.99));
    ASSERT_TRUE(s.pop(20));
    EXPECT_EQ(s.pending.front().deadline, 20 + 1.0 / 120) << "already later than the least spacing";
    // A single expired move is still delivered.
    ASSERT_TRUE(s.pop(25));
    s.reset();
    EXPECT_TRUE(s.pending.empty());
    EXPECT_FALSE(s.lastTimestamp);
    EXPECT_EQ(s.phase, 0);
}

TEST_F(PipelineTest, WirelessFingerMovesArePacedByTheFingerTimer) {
    route(TransportKind::wifi);
    const double start = executor.now();
    onPipeline([](InputPipeline& p) {
        p.deliverFingerMove(fingerMove(0), {100, 100});
        p.deliverFingerMove(fingerMove(5), {101, 100});
        p.deliverFingerMove(fingerMove(10), {102, 100});
    });
    EXPECT_EQ(pointer(), Strings{"move 100,100"});
    onPipeline([](InputPipeline& p) { EXPECT_TRUE(p.hasFingerTimer()); });
    executor.runUntil(start + 1.0 / 120 + 1e-6);
    EXPECT_EQ(pointer(), (Strings{"move 100,100", "move 101,100"}));
    executor.runUntil(start + 2.0 / 120 + 1e-6);
    EXPECT_EQ(pointer().size(), 3u);
    onPipeline([](InputPipeline& p) { EXPECT_FALSE(p.hasFingerTimer()); });

    // The rhythm goes on from the last deadline; the grant runs out before the next one, so that tick
    // empties the schedule without posting.
    recorder->clear();
    onPipeline([&](InputPipeline& p) {
        p.deliverFingerMove(fingerMove(100), {1, 1});
        p.deliverFingerMove(fingerMove(105), {2, 2});
        p.grantUntil = executor.now() + 0.001;
    });
    executor.advance(1);
    EXPECT_EQ(pointer(), Strings{});
    onPipeline([](InputPipeline& p) { EXPECT_TRUE(p.fingerMoves.pending.empty()); });
}

TEST_F(PipelineTest, UsbFingerMovesCoalesceLikeThePencil) {
    onPipeline([](InputPipeline& p) {
        p.deliverFingerMove(fingerMove(0), {100, 100});
        p.deliverFingerMove(fingerMove(2), {101, 100});
    });
    EXPECT_EQ(pointer(), Strings{});
    executor.advance(InputPipeline::coalescingDelay);
    EXPECT_EQ(pointer(), Strings{"move 101,100"});
}

TEST_F(PipelineTest, AFloodOfMovesKeepsOnePendingMoveAndAFewPacedOnes) {
    route(TransportKind::wifi);
    onPipeline([](InputPipeline& p) {
        for (std::uint32_t i = 0; i < 100000; ++i) p.deliverFingerMove(fingerMove(i), {100, 100});
        EXPECT_LE(p.fingerMoves.pending.size(), FingerMoveSchedule::reservedMoves);
        EXPECT_LE(p.fingerMoves.pending.capacity(), FingerMoveSchedule::reservedMoves);
    });
    route(TransportKind::usb);
    recorder->clear();
    handle(at(EventType::tipDown, pen, 0.5f, 0.5f, 0), TransportKind::usb);
    for (std::uint32_t i = 1; i < 100000; ++i)
        handle(at(EventType::move, pen, 0.25f, 0.5f, i), TransportKind::usb);
    executor.advance(1);
    // The tip-down first posts the newest paced finger move still waiting.
    EXPECT_EQ(pointer(), (Strings{"move 100,100", "down 600,400", "drag 300,400"}));
}

}  // namespace
}  // namespace quillcast::pipelinetest
