// A pencil-down held over a background window that gave up swallows the rest of its contact. When the
// session ends before the pencil lifts, the next session must not inherit that: its first tip-down is
// posted. Both injector paths: real-time on the input queue, and everything on the main thread.
#include "tests/Quillcast_Mac/Input/InputPipelineFixture.hpp"

namespace quillcast::pipelinetest {
namespace {

using Records = PencilActivationRecords;
using Strings = std::vector<std::string>;

// The parameter is true for the input queue and false for the main thread. It builds on
// InjectorTest because PipelineTest's constructor switches to the input queue unconditionally,
// which would rule out the second path.
class SessionResetTest : public InjectorTest, public ::testing::WithParamInterface<bool> {
  public:
    SessionResetTest() {
        // The switch has to precede the next line, which reads inputQueue, and the creation of the
        // pipeline, which is bound to the chosen queue for good.
        if (realtime()) useInputQueue();
        queue = realtime() ? inputQueue : executor.mainQueue();
        InputPipelineSnapshot s = PipelineTest::snapshotFor(TransportKind::usb);
        s.activationEnabled = true;
        const auto start = processes->startTime(frontPID);
        // The front application is identified by its process id together with its start time,
        // taken from the fake process table, so that table must know frontPID before this runs.
        s.foreground = CGEventInjector::ApplicationIdentity{frontPID, start->seconds, start->microseconds};
        pipeline = InputPipeline::make(queue, injector, mapper(), mapper(), nullptr, nullptr, s,
                                       [this] { return executor.now(); });
        onPipeline([&](InputPipeline& p) {
            injector->setPencilActivationCompatibilityEnabled(true);
            injector->setInputAdmitted(p.makeInputAdmission());
            p.apply(s);
            // Set after apply and directly on the field, since a snapshot carries no grant;
            // without it the admission check refuses every sample.
            p.grantUntil = executor.now() + 3600;
        });
    }

    // The pencil lands on a background window; the activation asks and never hears back.
    void overBackgroundWindow() {
        // The window covers the whole display, so any pencil point hits it. The resolver's answer
        // has to agree with the window list, hence the same owner and the same frame in both.
        server->setRows({row(0, backPID, CGRect(0, 0, 1200, 800))});
        resolver->resolution =
            Records::TargetResolution::held({{77, {backPID, 1'700'000'100, 7}, CGRect(0, 0, 1200, 800), {}},
                                             {frontPID, 1'700'000'000, 5},
                                             {{1}}});
    }
    void overFrontWindow() {
        server->setRows({row(0, frontPID, CGRect(0, 0, 1200, 800))});
        resolver->resolution = Records::TargetResolution::deliverNow();
    }

    static bool realtime() { return GetParam(); }
    std::shared_ptr<RelativePointerMapper> mapper() {
        return std::make_shared<RelativePointerMapper>([this] { return std::optional(server->cursor()); });
    }
    // The test body runs on the main thread, so work for the main queue is called directly; a sync
    // onto the queue one already occupies would wait for itself. The input queue is entered with
    // sync, so the block has finished on return in both cases.
    void onPipeline(const std::function<void(InputPipeline&)>& block) {
        if (queue == executor.mainQueue())
            block(*pipeline);
        else
            queue->sync([&] { block(*pipeline); });
    }
    void handle(const PencilEvent& e) {
        onPipeline([&](InputPipeline& p) { p.handle(e, TransportKind::usb); });
    }
    // Keeps left button events only. Hover moves and proximity events differ between steps and say
    // nothing about whether a contact was posted.
    std::vector<CGEventType> pointerTypes() const {
        std::vector<CGEventType> out;
        for (CGEventType t : types())
            if (t == CGEventType::leftMouseDown || t == CGEventType::leftMouseDragged ||
                t == CGEventType::leftMouseUp)
                out.push_back(t);
        return out;
    }

    std::shared_ptr<platform::DispatchQueue> queue;
    std::shared_ptr<InputPipeline> pipeline;
};

// Each row ends the session by another operation, and the rows share one pipeline, so a swallow
// that survived one reset would also show up in later rows.
TEST_P(SessionResetTest, ASessionEndedDuringASwallowedContactLetsTheNextTipDownThrough) {
    struct Case {
        const char* name;
        std::function<void(InputPipeline&)> reset;
    } cases[] = {
        {"route change", [](InputPipeline& p) { p.resetInput(false, true); }},
        {"route gone", [](InputPipeline& p) { p.resetForRoute(false); }},
        {"stop input", [](InputPipeline& p) { p.stopInput(); }},
        {"session start",
         [](InputPipeline& p) {
             p.beginSession({}, std::vector<CGRect>{PipelineTest::displayBounds}, PipelineTest::displayID,
                            false);
         }},
    };
    // Runs on across the rows. A route reset keeps the stamp table, so stamps that started over at
    // 10 would be refused as older and the tip-down would be missing for the wrong reason.
    std::uint32_t ms = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overBackgroundWindow();
        handle(at(EventType::tipDown, pen, 0.5f, 0.5f, ms++));
        executor.advance(0.25);  // the hold gives up
        handle(at(EventType::move, pen, 0.55f, 0.5f, ms++));
        // Far longer than a coalescing window, so an empty list means the move was swallowed and
        // not that it is still waiting for its timer.
        executor.advance(0.1);
        // Fatal on purpose: if the contact was not swallowed, the rest of the row would pass
        // without showing anything about the reset.
        ASSERT_EQ(pointerTypes(), std::vector<CGEventType>{}) << "the contact is swallowed";

        // The session ends before the pencil lifts; in the next one the pencil lands on the front window.
        onPipeline([&](InputPipeline& p) {
            c.reset(p);
            // Resetting for a route sets the grant to zero, so it is renewed here; otherwise the
            // next tip-down would be refused by admission and never reach the injector.
            p.grantUntil = executor.now() + 3600;
        });
        // Work the reset left on the queues runs before the window list changes, so none of it is
        // resolved against the front window.
        executor.runUntilIdle();
        overFrontWindow();
        handle(at(EventType::tipDown, pen, 0.25f, 0.5f, ms++));
        handle(at(EventType::tipUp, pen, 0.25f, 0.5f, ms++));
        executor.runUntilIdle();
        // The list must match exactly: a lone up would be a release left over from the swallowed
        // contact, and an empty list would mean the swallow was inherited.
        EXPECT_EQ(pointerTypes(),
                  (std::vector<CGEventType>{CGEventType::leftMouseDown, CGEventType::leftMouseUp}));
        recorder->clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SessionResetTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ from each other.
                             return info.param ? "InputQueue" : "MainThread";
                         });

}  // namespace
}  // namespace quillcast::pipelinetest
