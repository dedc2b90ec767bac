#include "Quillcast_Mac/Input/InputSession.hpp"
#include "tests/Quillcast_Mac/Input/InputPipelineFixture.hpp"

namespace quillcast::pipelinetest {
namespace {

using State = InputSession::State;
using Strings = std::vector<std::string>;

class SessionTest : public PipelineTest {
  public:
    std::shared_ptr<InputSession> makeSession(TransportKind route) {
        return InputSession::make(pipeline, route, [this](InputSession& s) {
            ++overflows;
            EXPECT_EQ(s.state(), State::closed);
            if (dropOnOverflow) session.reset();
        });
    }
    // A hover move at x = i / 1000 (display x = 1.2 i), stamped i.
    static InputSession::Sample hover(std::uint32_t i, std::optional<double> ip = std::nullopt) {
        return {at(EventType::move, penHover, static_cast<float>(i) / 1000, 0.5f, i), 1000.0 + i * 0.001, ip,
                std::nullopt};
    }
    void receive(const InputSession::Sample& sample) {
        onInput([&] { session->receive(sample); });
    }
    State state() {
        State s{};
        onInput([&] { s = session->state(); });
        return s;
    }

    std::shared_ptr<InputSession> session;
    int overflows = 0;
    bool dropOnOverflow = false;
};

TEST_F(SessionTest, TheSamplePastTheLimitClosesTheSessionOnceUndelivered) {
    route(TransportKind::wifi);
    session = makeSession(TransportKind::wifi);
    session->beginValidation();
    executor.runUntilIdle();
    for (std::uint32_t i = 1; i <= InputSession::bufferLimit; ++i) receive(hover(i));
    EXPECT_EQ(session->bufferedCount(), 256u);
    EXPECT_EQ(state(), State::validating);
    receive(hover(257));
    EXPECT_EQ(state(), State::closed);
    EXPECT_EQ(session->bufferedCount(), 0u);
    receive(hover(258));
    session->confirm();
    executor.runUntilIdle();
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(state(), State::closed);
    EXPECT_TRUE(recorder->posts().empty());
}

TEST_F(SessionTest, AnOverflowHandlerMayReleaseTheSession) {
    route(TransportKind::usb);
    session = makeSession(TransportKind::usb);
    dropOnOverflow = true;
    session->beginValidation();
    executor.runUntilIdle();
    std::weak_ptr<InputSession> weak = session;
    for (std::uint32_t i = 1; i <= InputSession::bufferLimit + 1; ++i)
        onInput([&] { weak.lock()->receive(hover(i)); });
    EXPECT_EQ(overflows, 1);
    EXPECT_TRUE(weak.expired());
}

TEST_F(SessionTest, ConfirmWhileWaitingChangesNothingAndDropsWhatCameMeanwhile) {
    route(TransportKind::usb);
    session = makeSession(TransportKind::usb);
    receive(hover(1));
    session->confirm();
    executor.runUntilIdle();
    receive(hover(2));
    EXPECT_EQ(state(), State::waiting);
    EXPECT_EQ(session->bufferedCount(), 0u);
    EXPECT_TRUE(recorder->posts().empty());
}

TEST_F(SessionTest, ConfirmReplaysInOrderThenSamplesGoStraightThroughUntilClose) {
    route(TransportKind::wifi);
    session = makeSession(TransportKind::wifi);
    session->beginValidation();
    executor.runUntilIdle();
    receive({at(EventType::hoverEnter, penHover, 0.1f, 0.5f, 1), 1000, std::nullopt, std::nullopt});
    receive(hover(250));
    receive(hover(500));
    EXPECT_TRUE(recorder->posts().empty());
    session->confirm();
    session->close();  // queued after the confirm: what the confirm delivered stays delivered
    executor.runUntilIdle();
    EXPECT_EQ(pointer(), (Strings{"move 120,400", "move 300,400", "move 600,400"}));
    receive(hover(750));
    EXPECT_EQ(pointer().size(), 3u);
    EXPECT_EQ(state(), State::closed);
}

TEST_F(SessionTest, ReplayedSamplesMeetTheSameRouteAndSessionChecks) {
    for (const bool changeRoute : {true, false}) {
        SCOPED_TRACE(changeRoute ? "route changed" : "session inactive");
        route(TransportKind::usb);
        recorder->clear();
        session = makeSession(TransportKind::usb);
        session->beginValidation();
        executor.runUntilIdle();
        receive(hover(1));
        InputPipelineSnapshot s = snapshotFor(changeRoute ? TransportKind::wifi : TransportKind::usb);
        s.sessionActive = !changeRoute ? false : true;
        apply(s);
        session->confirm();
        executor.advance(1);
        EXPECT_EQ(state(), State::open);
        EXPECT_EQ(pointer(), Strings{});
    }
}

TEST_F(SessionTest, OnlyWifiSamplesAreCounted) {
    route(TransportKind::usb);
    session = makeSession(TransportKind::usb);
    session->beginValidation();
    session->confirm();
    executor.runUntilIdle();
    receive(hover(1, 999.0));
    onPipeline([](InputPipeline& p) {
        EXPECT_EQ(p.metrics.received.count, 0u);
        EXPECT_FALSE(p.metrics.lastActive);
    });

    route(TransportKind::wifi);
    session = makeSession(TransportKind::wifi);
    session->beginValidation();
    session->confirm();
    executor.runUntilIdle();
    receive(hover(10, 1000.0));  // arrived 10 ms after the IP layer had it
    receive(hover(12));          // no IP time
    onPipeline([&](InputPipeline& p) {
        EXPECT_EQ(p.metrics.received.count, 2u);
        EXPECT_EQ(p.metrics.ip.count, 1u);
        EXPECT_FALSE(p.metrics.ip.last) << "a sample without IP time forgets the last one";
        EXPECT_NEAR(p.metrics.callbackDelay, 10, 1e-9) << "unchanged by the sample without IP time";
        EXPECT_EQ(p.metrics.lastActive, executor.now());
        EXPECT_GE(p.metrics.posted.count, 1u) << "the injector's hook";
    });
    receive({at(EventType::hoverExit, penHover, 0.1f, 0.5f, 20), 1000.02, 1000.0, std::nullopt});
    onPipeline([](InputPipeline& p) {
        EXPECT_FALSE(p.metrics.lastActive) << "not a move";
        EXPECT_NEAR(p.metrics.callbackDelay, 10, 1e-9);
    });
}

TEST_F(SessionTest, QueuedWorkOfAReleasedSessionOrPipelineDoesNothing) {
    route(TransportKind::wifi);
    session = makeSession(TransportKind::wifi);
    session->beginValidation();
    session->confirm();
    session.reset();
    executor.runUntilIdle();

    session = makeSession(TransportKind::wifi);
    session->beginValidation();
    session->confirm();
    executor.runUntilIdle();
    pipeline.reset();
    receive(hover(5));
    EXPECT_TRUE(recorder->posts().empty());
}

// The injector's posted-sample hook drops the last outside reference to the pipeline mid-delivery:
// the session's own reference carries the delivery to its end.
TEST_F(SessionTest, AHookReleasingThePipelineDuringDeliveryIsSound) {
    route(TransportKind::wifi);
    session = makeSession(TransportKind::wifi);
    session->beginValidation();
    session->confirm();
    executor.runUntilIdle();
    onInput([&] { injector->setOnPointerSample([this](const PencilEvent&) { pipeline.reset(); }); });
    receive(hover(5));
    EXPECT_FALSE(pipeline);
    receive(hover(6));
    EXPECT_EQ(pointer().size(), 1u);
}

TEST_F(SessionTest, ReceiveOffThePipelinesQueueAborts) {
    session = makeSession(TransportKind::usb);
    EXPECT_DEATH(session->receive(hover(1)), "pipeline's queue");
}

}  // namespace
}  // namespace quillcast::pipelinetest
