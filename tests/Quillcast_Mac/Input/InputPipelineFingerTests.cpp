/*
 * Drives the input pipeline with finger samples and checks the pointer events that come out:
 * strokes drawn with the clutch, taps, scrolls, and the change from finger to pencil. Samples go
 * in through touch or handle, clutch changes through clutch, and the recorded output is compared
 * as text, while onPipeline looks at or alters the state inside. Time is virtual, so a paced move
 * waits until a test advances the executor. The clutch has two sources that the tests set
 * separately: the key state reported by clutch(), and the physical state the pipeline asks for
 * through a probe.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/Quillcast_Mac/Input/InputPipelineFixture.hpp"

namespace quillcast::pipelinetest {
namespace {

using Strings = std::vector<std::string>;

// The pipeline with taps, scrolling and the clutch on, the cursor at the display's centre and a
// physical clutch key the test presses. `pointer()` lists pointer events, clicks as "down"/"up" pairs
// and scrolls as "scroll <delta>".
class FingerTest : public PipelineTest {
  public:
    // Each probe of the physical key is recorded, so a test can check which key was asked for and
    // how often. Admission, settings and a grant lasting an hour of virtual time are put in place
    // before any sample, and the recorder is cleared last so that tests see only their own events.
    FingerTest() {
        server->setCursor({600, 400});
        pipeline = InputPipeline::make(
            inputQueue, injector, fingerMapper, pencilMapper,
            [this](DrawClutchKey key) {
                probes.push_back(key);
                return physicalDown;
            },
            replayer, settings(TransportKind::wifi), [this] { return executor.now(); });
        onInput([&] {
            injector->setInputAdmitted(pipeline->makeInputAdmission());
            pipeline->apply(pipeline->snapshot());
            pipeline->grantUntil = executor.now() + 3600;
        });
        recorder->clear();
    }

    // Turns on every finger feature for the given transport. Tests change single fields of the
    // result and apply it again.
    static InputPipelineSnapshot settings(TransportKind kind) {
        InputPipelineSnapshot s = snapshotFor(kind);
        s.fingerTapEnabled = true;
        s.fingerScrollEnabled = true;
        s.naturalScrolling = true;
        s.drawClutchEnabled = true;
        s.drawClutchKey = DrawClutchKey::rightOption;
        s.fingerRelativePointerSpeed = 1;
        return s;
    }

    // Each call stamps its sample one millisecond after the previous one. Tests that depend on the
    // gap between samples call handle with their own timestamps.
    void touch(EventType type, float x = 0.5f, float y = 0.5f, EventFlags flags = EventFlags{}) {
        handle(at(type, flags, x, y, ms++), kind);
    }
    // Reports a key change as a key monitor would. It leaves physicalDown alone, so the two
    // sources can disagree on purpose.
    void clutch(bool pressed) {
        onPipeline([&](InputPipeline& p) { p.setClutchKeyPressed(pressed); });
    }
    // Returns the display point of the newest finger sample, even when its move is still waiting
    // to be posted. Tests build their expected text from it rather than repeat the mapping's
    // arithmetic.
    CGPoint lastFingerPoint() {
        CGPoint point;
        onPipeline([&](InputPipeline& p) {
            ASSERT_TRUE(p.lastFingerMappedPoint);
            point = *p.lastFingerMappedPoint;
        });
        return point;
    }
    static std::string text(const char* name, CGPoint p) {
        char out[64];
        std::snprintf(out, sizeof out, "%s %g,%g", name, p.x, p.y);
        return out;
    }

    TransportKind kind = TransportKind::wifi;
    std::uint32_t ms = 1;
    bool physicalDown = false;
    std::vector<DrawClutchKey> probes;
};

// Both flags go on a hoverExit: the first makes the lift a tap, the second says that a scroll
// takes over from the contact.
const EventFlags tapExit = EventFlags::flag64;
const EventFlags handOffExit = EventFlags::flag128;

// --- The clutch ----------------------------------------------------------------------------------

TEST_F(FingerTest, ClutchHeldBeforeTheContactDrawsTheWholeContact) {
    // The contact's start moves the cursor and presses at once, the move becomes a drag and the
    // lift releases. The clutch itself stays pressed after the lift, which is why the next contact
    // draws too.
    clutch(true);
    EXPECT_EQ(pointer(), Strings{}) << "no finger: nothing to draw yet";
    touch(EventType::hoverEnter);
    touch(EventType::move);
    touch(EventType::hoverExit);
    EXPECT_EQ(pointer(), (Strings{"move 600,400", "down 600,400", "drag 600,400", "up 600,400"}));
    onPipeline([](InputPipeline& p) {
        EXPECT_TRUE(p.fingerDrawClutch.keyPressed);
        EXPECT_FALSE(p.fingerDrawClutch.fingerContactActive);
        EXPECT_FALSE(p.lastFingerEvent);
        EXPECT_FALSE(p.lastFingerMappedPoint);
    });

    // Without a hover-enter, the first move of the next contact starts the stroke.
    recorder->clear();
    touch(EventType::move);
    EXPECT_EQ(pointer(), (Strings{"down 600,400", "drag 600,400"}));
}

TEST_F(FingerTest, ClutchChangesMidContactActAtTheLastFingerPointWithoutASample) {
    touch(EventType::hoverEnter, 0.5f, 0.5f);
    touch(EventType::move, 0.6f, 0.5f);
    const CGPoint p = lastFingerPoint();
    // Makes sure the point has left the centre; otherwise the checks below could not tell the last
    // finger point from the starting one.
    ASSERT_GT(p.x, 600);
    ASSERT_EQ(pointer(), (Strings{"move 600,400", text("move", p)}));
    recorder->clear();
    clutch(true);
    EXPECT_EQ(pointer(), Strings{text("down", p)});
    clutch(true);  // no change, no action
    clutch(false);
    EXPECT_EQ(pointer(), (Strings{text("down", p), text("up", p)}));
    onPipeline([](InputPipeline& p) {
        // Releasing the clutch ends the stroke but not the contact, so this mark has to outlast
        // the stroke until the lift.
        EXPECT_TRUE(p.fingerDrawClutch.contactOwnedStroke) << "the contact drew: its lift must not click";
        EXPECT_FALSE(p.fingerDrawClutch.strokeActive);
    });
}

TEST_F(FingerTest, ReleasingTheClutchWithoutAFingerPointStillEndsTheStroke) {
    clutch(true);
    touch(EventType::hoverEnter);
    // With both the last event and the last point gone, the release has no finger position to use.
    // The up must still be posted, or the button would stay down.
    onPipeline([](InputPipeline& p) {
        p.lastFingerEvent.reset();  // as after a reset that left the stroke running
        p.lastFingerMappedPoint.reset();
    });
    clutch(false);
    EXPECT_EQ(pointer(), (Strings{"move 600,400", "down 600,400", "up 600,400"}));
}

// --- Taps ----------------------------------------------------------------------------------------

TEST_F(FingerTest, ATapClicksOnlyWhenTheContactNeverDrewAndTheClutchIsUp) {
    // The defaults describe a plain tap that clicks, and each row changes only what it tests. The
    // physical key blocks a click only while the clutch is enabled and no shortcut is being
    // recorded; a contact that drew, or taps being off, blocks it regardless.
    struct Case {
        const char* name;
        bool tapEnabled = true;
        bool drewMidContact = false;
        bool clutchHeld = false;
        bool physicalDown = false;
        bool recording = false;
        bool clutchEnabled = true;
        bool clicks = true;
    };
    const std::vector<Case> cases{
        {"plain tap"},
        {"taps off", false, false, false, false, false, true, false},
        {"the contact drew", true, true, false, false, false, true, false},
        {"clutch held (monitor)", true, false, true, false, false, true, false},
        {"clutch key physically down", true, false, false, true, false, true, false},
        {"key down while recording a shortcut", true, false, false, true, true, true, true},
        {"key down with the clutch off", true, false, false, true, false, false, true},
        // Literal reading would let the physical key override the earlier rules; it must not.
        {"drew, key up, recording", true, true, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputPipelineSnapshot s = settings(kind);
        s.fingerTapEnabled = c.tapEnabled;
        s.recordingPencilShortcut = c.recording;
        s.drawClutchEnabled = c.clutchEnabled;
        // All cases run on one pipeline, so each applies its full settings again, and the clutch
        // is released at the end to keep it from leaking into the next case.
        apply(s);
        physicalDown = c.physicalDown;
        touch(EventType::hoverEnter);
        if (c.drewMidContact) {
            clutch(true);
            clutch(false);
        }
        if (c.clutchHeld) clutch(true);
        // Clears the press made by the clutch during the contact, so that the count below sees
        // only what the lift posts. A held clutch still gets its up there, which is why only downs
        // are counted.
        recorder->clear();
        touch(EventType::hoverExit, 0.5f, 0.5f, tapExit);
        int downs = 0;
        // rfind with position 0 tests whether the text starts with "down".
        for (const std::string& e : pointer()) downs += e.rfind("down", 0) == 0;
        EXPECT_EQ(downs, c.clicks ? 1 : 0);
        onPipeline([](InputPipeline& p) {
            EXPECT_FALSE(p.fingerDrawClutch.fingerContactActive);
            EXPECT_FALSE(p.fingerTapAllowedForContact);
        });
        clutch(false);
    }
}

TEST_F(FingerTest, ATapWithoutAContactPointStillEndsTheContactAndClicks) {
    touch(EventType::hoverEnter);
    // Removes the mapped point but keeps the contact. The click still lands on 600,400, and both
    // the contact and its last event are cleared.
    onPipeline([](InputPipeline& p) { p.lastFingerMappedPoint.reset(); });
    recorder->clear();
    touch(EventType::hoverExit, 0.5f, 0.5f, tapExit);
    EXPECT_EQ(pointer(), (Strings{"down 600,400", "up 600,400"}));
    onPipeline([](InputPipeline& p) {
        EXPECT_FALSE(p.fingerDrawClutch.fingerContactActive);
        EXPECT_FALSE(p.lastFingerEvent);
    });
    // The physical key is asked for once in the whole tap, and it is the key from the settings.
    EXPECT_EQ(probes, (std::vector<DrawClutchKey>{DrawClutchKey::rightOption}));
}

// --- Scrolling -----------------------------------------------------------------------------------

TEST_F(FingerTest, ScrollDeltasFollowNaturalScrollingAndKeepTheRemainder) {
    for (const bool natural : {true, false}) {
        SCOPED_TRACE(natural ? "natural" : "inverted");
        InputPipelineSnapshot s = settings(kind);
        s.naturalScrolling = natural;
        apply(s);
        recorder->clear();
        // Moving the centroid from 0.2 to 0.5 works out to 223.2: the whole 223 is posted and 0.2
        // is kept for the next delta. The remainder is positive in both directions, so the sign
        // for inverted scrolling is applied only after the split.
        touch(EventType::fingerScrollBegin, 0, 0.2f);
        touch(EventType::fingerScroll, 0, 0.5f);
        EXPECT_EQ(pointer(), Strings{natural ? "scroll 223" : "scroll -223"});
        onPipeline([](InputPipeline& p) { EXPECT_NEAR(p.fingerScroll.remainder, 0.2, 1e-5); });
        touch(EventType::fingerScroll, 0, 1.5f);  // outside the iPad: no move of the centroid
        touch(EventType::fingerScrollEnd, 0, 0.5f);
        EXPECT_EQ(pointer().size(), 1u);
        // The end resets the whole state, so a leftover fraction does not carry over into the next
        // scroll.
        onPipeline([](InputPipeline& p) { EXPECT_EQ(p.fingerScroll, FingerScrollState{}); });
    }
}

TEST_F(FingerTest, TheClutchStopsARunningScrollUntilTheNextOne) {
    touch(EventType::fingerScrollBegin, 0, 0.2f);
    // Pressing the clutch cancels the running scroll for good. Releasing it does not resume, so
    // the step from 0.5 to 0.8 posts nothing, and only a new begin scrolls again.
    clutch(true);
    touch(EventType::fingerScroll, 0, 0.5f);
    clutch(false);
    touch(EventType::fingerScroll, 0, 0.8f);
    touch(EventType::fingerScrollEnd, 0, 0.8f);
    EXPECT_EQ(pointer(), Strings{});

    touch(EventType::fingerScrollBegin, 0, 0.2f);
    touch(EventType::fingerScroll, 0, 0.5f);
    EXPECT_EQ(pointer(), Strings{"scroll 223"});
}

TEST_F(FingerTest, AScrollThatCannotStartRunsToItsEndWithoutDeltas) {
    struct Case {
        const char* name;
        float y;
        bool physicalDown;
    };
    // Whether a scroll may post is settled at its begin: the later samples lie inside the iPad and
    // would otherwise give deltas. It still counts as in progress until its end.
    for (const Case& c :
         {Case{"start outside the iPad", -0.5f, false}, Case{"clutch key physically down", 0.2f, true}}) {
        SCOPED_TRACE(c.name);
        physicalDown = c.physicalDown;
        recorder->clear();
        touch(EventType::fingerScrollBegin, 0, c.y);
        touch(EventType::fingerScroll, 0, 0.5f);
        touch(EventType::fingerScroll, 0, 0.9f);
        onPipeline([](InputPipeline& p) { EXPECT_TRUE(p.fingerScroll.isInProgress); });
        touch(EventType::fingerScrollEnd, 0, 0.9f);
        EXPECT_EQ(pointer(), Strings{});
    }
}

TEST_F(FingerTest, AScrollBeginWhileDrawingEndsTheStrokeAfterTheNewestPacedMove) {
    clutch(true);
    touch(EventType::hoverEnter, 0.5f, 0.5f);
    touch(EventType::move, 0.5f, 0.5f);  // posted at once
    touch(EventType::move, 0.6f, 0.5f);  // paced, waiting
    // This is the mapped point of the second move, which has not been posted yet. The scroll's
    // begin must post it as a drag before the up, so that the stroke ends where the finger was.
    const CGPoint p = lastFingerPoint();
    ASSERT_EQ(pointer(), (Strings{"move 600,400", "down 600,400", "drag 600,400"}));
    onPipeline([](InputPipeline& pipe) {
        // A coalesced move left from before is dropped, never posted.
        pipe.pendingMove = InputPipeline::PendingMove{at(EventType::move, finger, 0, 0, 0), {5, 5}};
    });
    touch(EventType::fingerScrollBegin, 0, 0.2f);
    EXPECT_EQ(pointer(),
              (Strings{"move 600,400", "down 600,400", "drag 600,400", text("drag", p), text("up", p)}));
    onPipeline([](InputPipeline& pipe) {
        EXPECT_FALSE(pipe.pendingMove);
        EXPECT_FALSE(pipe.hasFingerTimer());
        EXPECT_FALSE(pipe.fingerDrawClutch.fingerContactActive);
        EXPECT_TRUE(pipe.fingerDrawClutch.keyPressed);
        EXPECT_TRUE(pipe.fingerScroll.isInProgress);
        EXPECT_FALSE(pipe.fingerScroll.lastCentroid) << "the clutch is held: no deltas";
    });
    // A second of virtual time would fire any timer left behind; the count staying at five shows
    // that no late drag follows the up.
    executor.advance(1);
    EXPECT_EQ(pointer().size(), 5u);
}

TEST_F(FingerTest, OverUsbTheCoalescedFingerDragIsDroppedWhenTheScrollBegins) {
    // The transport is set both for the samples that touch sends and in the settings applied next.
    kind = TransportKind::usb;
    apply(settings(kind));
    clutch(true);
    touch(EventType::hoverEnter, 0.5f, 0.5f);
    touch(EventType::move, 0.6f, 0.5f);
    // Over USB the drag is held as a coalesced move instead of being posted. When the scroll
    // begins it is discarded, so the up lands at 600,400, where the stroke went down, unlike the
    // paced Wi-Fi move, which is posted first.
    ASSERT_EQ(pointer(), (Strings{"move 600,400", "down 600,400"}));
    touch(EventType::fingerScrollBegin, 0, 0.2f);
    executor.advance(1);
    EXPECT_EQ(pointer(), (Strings{"move 600,400", "down 600,400", "up 600,400"}));
}

TEST_F(FingerTest, ALiftThatHandsOverToAScrollBlocksItOnlyWhenTheContactDrew) {
    // A hover that hands over: the scroll scrolls.
    touch(EventType::hoverEnter);
    touch(EventType::hoverExit, 0.5f, 0.5f, handOffExit);
    // The flag is optional, so comparing with false also requires that the lift did set it; an
    // empty value would fail.
    onPipeline([](InputPipeline& p) { EXPECT_EQ(p.pendingFingerHandoffBlocksScroll, false); });
    touch(EventType::fingerScrollBegin, 0, 0.2f);
    touch(EventType::fingerScroll, 0, 0.5f);
    touch(EventType::fingerScrollEnd, 0, 0.5f);
    EXPECT_EQ(pointer().back(), "scroll 223");

    // A contact that drew: the coming scroll does not scroll.
    recorder->clear();
    touch(EventType::hoverEnter);
    clutch(true);
    clutch(false);
    touch(EventType::hoverExit, 0.5f, 0.5f, handOffExit);
    onPipeline([](InputPipeline& p) { EXPECT_EQ(p.pendingFingerHandoffBlocksScroll, true); });
    touch(EventType::fingerScrollBegin, 0, 0.2f);
    touch(EventType::fingerScroll, 0, 0.5f);
    // The three events all come from the contact. The scroll adds none, although its samples are
    // the same ones that gave 223 above.
    EXPECT_EQ(pointer(), (Strings{"move 600,400", "down 600,400", "up 600,400"}));
}

// --- Pencil and finger ---------------------------------------------------------------------------

TEST_F(FingerTest, APencilTipDownEndsAFingerStrokeAndKeepsTheClutch) {
    clutch(true);
    touch(EventType::hoverEnter);
    touch(EventType::move);
    // The finger's up has to come before the pencil's down, or two strokes would share one press.
    // The pencil's 0.25 lands at 300, a quarter of a display 1200 wide.
    handle(at(EventType::tipDown, pen, 0.25f, 0.5f, ms++), kind);
    EXPECT_EQ(pointer(),
              (Strings{"move 600,400", "down 600,400", "drag 600,400", "up 600,400", "down 300,400"}));
    onPipeline([](InputPipeline& p) {
        EXPECT_TRUE(p.fingerDrawClutch.keyPressed);
        EXPECT_FALSE(p.fingerDrawClutch.fingerContactActive);
        EXPECT_EQ(p.lastInputWasFinger, false);
    });
    // The finger's lift after the pencil took over is dropped: nothing ends the pencil stroke.
    touch(EventType::hoverExit);
    EXPECT_EQ(pointer().back(), "down 300,400");
}

TEST_F(FingerTest, WirelessFingerMovesFromSamplesArePacedByTheSourceGap) {
    const double start = executor.now();
    touch(EventType::hoverEnter, 0.5f, 0.5f);
    // A burst of moves stamped 20 ms apart: the second waits 1/60 s; the third would wait past its
    // 0.03 s lifetime, so it takes the second's place.
    handle(at(EventType::move, finger, 0.51f, 0.5f, 100), kind);
    // The first move went out at once, so this one is due after 1/60 s, about 16.7 ms. The third
    // would be due after 2/60 s, about 33 ms, beyond the 30 ms lifetime, and so replaces it.
    handle(at(EventType::move, finger, 0.52f, 0.5f, 120), kind);
    handle(at(EventType::move, finger, 0.53f, 0.5f, 140), kind);
    const CGPoint third = lastFingerPoint();
    // These two are the move from the hover-enter and the first paced move.
    EXPECT_EQ(pointer().size(), 2u);
    // Stops 0.1 ms before the due time and then 0.1 ms after it, which pins the delay itself and
    // not just the fact that the move arrives.
    executor.runUntil(start + 1.0 / 60 - 1e-4);
    EXPECT_EQ(pointer().size(), 2u);
    executor.runUntil(start + 1.0 / 60 + 1e-4);
    EXPECT_EQ(pointer().back(), text("move", third));
    executor.advance(1);
    // Only one event came from the last two moves, so the replaced one is never posted later.
    EXPECT_EQ(pointer().size(), 3u);
}

}  // namespace
}  // namespace quillcast::pipelinetest
