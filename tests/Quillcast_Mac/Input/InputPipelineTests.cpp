/*
 * Feeds pencil and finger samples into the pipeline and checks what comes out as posted events,
 * and which state is left behind. A sample has to pass admission, the fresh-start rule and the
 * stamp order before it is mapped to a display point and then posted at once or held for the
 * coalescing window. Most tests run on the full fixture with the real injector and move time by
 * hand, so a held move appears only after the executor is advanced. The settings tests swap in an
 * injector that just records calls, because they ask which operations are called and not what is
 * posted. Pipeline state is touched on its own queue throughout, and calling it from elsewhere
 * aborts.
 */
#include <cmath>
#include <limits>

#include "tests/Quillcast_Mac/Input/InputPipelineFixture.hpp"

namespace quillcast::pipelinetest {
namespace {

using Strings = std::vector<std::string>;

// In seconds, taken from the pipeline so that the timing steps below follow its value.
constexpr double window = InputPipeline::coalescingDelay;

// --- Admission -----------------------------------------------------------------------------------

TEST_F(PipelineTest, AdmissionNeedsTheRoutedTransportAnActiveSessionADisplayAndTheGrant) {
    // The end of the grant is exclusive: in the "grant just expired" row it equals the current
    // time and is already refused. The last two rows separate the two checks: a USB sample while
    // Wi-Fi is routed posts nothing, yet the injector's hook still admits.
    struct Case {
        const char* name;
        std::function<void(InputPipelineSnapshot&, InputPipeline&)> change;
        bool posts;
        bool injectorAdmits;  // the hook asks for the grant, the session and a transport only
    } cases[] = {
        {"admitted", [](InputPipelineSnapshot&, InputPipeline&) {}, true, true},
        {"no grant", [](InputPipelineSnapshot&, InputPipeline& p) { p.grantUntil = 0; }, false, false},
        {"grant just expired",
         [this](InputPipelineSnapshot&, InputPipeline& p) { p.grantUntil = executor.now(); }, false, false},
        {"session inactive", [](InputPipelineSnapshot& s, InputPipeline&) { s.sessionActive = false; }, false,
         false},
        {"no active transport",
         [](InputPipelineSnapshot& s, InputPipeline&) { s.activeTransportKind.reset(); }, false, false},
        {"another transport",
         [](InputPipelineSnapshot& s, InputPipeline&) { s.activeTransportKind = TransportKind::wifi; }, false,
         true},
        {"no displays", [](InputPipelineSnapshot& s, InputPipeline&) { s.displaySnapshot = {}; }, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputPipelineSnapshot s = snapshotFor(TransportKind::usb);
        onPipeline([&](InputPipeline& p) {
            // Puts the state the previous row may have changed back to a known start. Proximity in
            // particular must be unpublished, or the hover enter below would post no new proximity
            // event even when admitted.
            p.publishedProximity = false;
            p.grantUntil = executor.now() + 10;
            p.lastTimestampByTransport.clear();
            // Runs after the defaults so that a row can override the grant, and before apply so
            // that its edits to the snapshot take effect.
            c.change(s, p);
            p.apply(s);
        });
        // Line up the injector with the pipeline's cleared flag: it keeps its own idea of
        // proximity, and one still inside would not post another enter. The exit this may post is
        // then cleared.
        onInput([&] { injector->exitProximity(); });
        recorder->clear();
        handle(at(EventType::hoverEnter, penHover, 0.5f, 0.5f, 10), TransportKind::usb);
        EXPECT_EQ(proximityEnters() > 0, c.posts);
        EXPECT_EQ(pointer(), c.posts ? Strings{"move 600,400"} : Strings{});
        bool admitted = false;
        // Asks a newly made closure on the input queue, after the sample was handled, so the
        // answer reflects the row's changes.
        onInput([&] { admitted = pipeline->makeInputAdmission()(); });
        EXPECT_EQ(admitted, c.injectorAdmits);
    }
}

TEST_F(PipelineTest, WithoutDisplaysAScrollEndOrCancelStillClearsTheRetiredScrollBlock) {
    InputPipelineSnapshot s = snapshotFor(TransportKind::usb);
    s.displaySnapshot = {};
    apply(s);
    // The move is the counterexample: it is refused in the same way but must leave the block set,
    // since it does not mark the end of a scroll.
    for (EventType t : {EventType::fingerScrollEnd, EventType::cancel, EventType::move}) {
        onPipeline([](InputPipeline& p) { p.blocksRetiredFingerScroll = true; });
        // Stamp 1 can be used three times because an equal stamp does not count as older.
        handle(at(t, finger, 0.5f, 0.5f, 1), TransportKind::usb);
        onPipeline([&](InputPipeline& p) { EXPECT_EQ(p.blocksRetiredFingerScroll, t == EventType::move); });
    }
    EXPECT_TRUE(recorder->posts().empty());
}

TEST_F(PipelineTest, MovesCarryingFlag16OrFlag32AreNeverPosted) {
    route(TransportKind::wifi);
    handle(at(EventType::hoverEnter, penHover, 0.5f, 0.5f, 1), TransportKind::wifi);
    recorder->clear();
    handle(at(EventType::move, penHover | EventFlags::flag16, 0.25f, 0.5f, 2), TransportKind::wifi);
    handle(at(EventType::move, penHover | EventFlags::flag32, 0.25f, 0.5f, 3), TransportKind::wifi);
    handle(at(EventType::move, pen | EventFlags::flag16, 0.25f, 0.5f, 4), TransportKind::wifi);
    // Waiting a second rules out a post that was merely delayed, not refused.
    executor.advance(1);
    EXPECT_EQ(pointer(), Strings{});
    // Refused before the stamp check: an older stamp still passes afterwards.
    handle(at(EventType::move, penHover, 0.25f, 0.5f, 1), TransportKind::wifi);
    // The stamps 2 to 4 left no trace: had 4 been recorded, this sample with stamp 1 would be 3 ms
    // too old.
    EXPECT_EQ(pointer(), Strings{"move 300,400"});
}

// --- Coalescing ----------------------------------------------------------------------------------

TEST_F(PipelineTest, UsbMovesCoalesceToTheNewestOncePerWindowAndALiftFlushesFirst) {
    handle(at(EventType::tipDown, pen, 0.5f, 0.5f, 100), TransportKind::usb);
    recorder->clear();
    // The first move opens the window here. The second, 2 ms later, replaces the held sample
    // without restarting the timer; a restart would put the post at start + 0.002 + window and
    // fail the check at start + window.
    const double start = executor.now();
    handle(at(EventType::move, pen, 0.25f, 0.5f, 102), TransportKind::usb);
    executor.advance(0.002);
    handle(at(EventType::move, pen, 0.75f, 0.5f, 104), TransportKind::usb);
    EXPECT_EQ(pointer(), Strings{});
    executor.runUntil(start + window - 1e-6);
    EXPECT_EQ(pointer(), Strings{});
    executor.runUntil(start + window);
    // Only the newest position is posted, 0.75 * 1200 = 900; the sample at 0.25 is never seen.
    EXPECT_EQ(pointer(), Strings{"drag 900,400"});
    onPipeline([](InputPipeline& p) {
        EXPECT_FALSE(p.hasMoveTimer());
        EXPECT_FALSE(p.pendingMove);
    });

    recorder->clear();
    handle(at(EventType::move, pen, 0.5f, 0.25f, 106), TransportKind::usb);
    handle(at(EventType::tipUp, pen, 0.5f, 0.25f, 107), TransportKind::usb);
    // The held move goes out before the lift, so the stroke is drawn to its last point before the
    // button is released.
    EXPECT_EQ(pointer(), (Strings{"drag 600,200", "up 600,200"}));
    executor.advance(1);
    EXPECT_EQ(pointer().size(), 2u) << "the timer was cancelled by the flush";
}

TEST_F(PipelineTest, AMoveInsideTheWindowAPostOpenedWaitsOnlyForThatWindowsEnd) {
    handle(at(EventType::tipDown, pen, 0.5f, 0.5f, 100), TransportKind::usb);
    recorder->clear();
    const double start = executor.now();
    handle(at(EventType::move, pen, 0.25f, 0.5f, 101), TransportKind::usb);
    executor.runUntil(start + window);
    ASSERT_EQ(pointer(), Strings{"drag 300,400"});
    // Posting at start + window opened the next window, which ends at start + 2 * window. A move 4
    // ms into it waits for that end, not for a full window counted from its own arrival.
    executor.runUntil(start + window + 0.004);
    handle(at(EventType::move, pen, 0.75f, 0.5f, 105), TransportKind::usb);
    executor.runUntil(start + 2 * window - 1e-6);
    EXPECT_EQ(pointer().size(), 1u);
    executor.runUntil(start + 2 * window);
    EXPECT_EQ(pointer(), (Strings{"drag 300,400", "drag 900,400"}));
    // After a quiet window the next move opens a window of its own.
    executor.advance(1);
    const double later = executor.now();
    // With the earlier window long over, this move waits the full delay from its own arrival, as
    // the first one did.
    handle(at(EventType::move, pen, 0.5f, 0.5f, 2000), TransportKind::usb);
    executor.runUntil(later + window - 1e-6);
    EXPECT_EQ(pointer().size(), 2u);
    executor.runUntil(later + window);
    EXPECT_EQ(pointer().size(), 3u);
}

TEST_F(PipelineTest, UsbMovesAt240HzPostOncePerWindow) {
    handle(at(EventType::tipDown, pen, 0.5f, 0.5f, 0), TransportKind::usb);
    recorder->clear();
    const double start = executor.now();
    // One second at 240 Hz from an iPad whose clock runs a touch fast: each sample lands 1 us earlier
    // than the one before would have it, so a window's last sample never ties with the window's timer.
    for (std::uint32_t k = 0; k < 240; ++k) {
        executor.runUntil(start + k / 240.0 - k * 1e-6);
        // x runs from 0.2 to 0.678, so each sample stays on the display, and the stamps rise by 4
        // ms, so none is refused as older.
        handle(at(EventType::move, pen, 0.2f + 0.002f * static_cast<float>(k), 0.5f, 1 + 4 * k),
               TransportKind::usb);
    }
    executor.advance(1);
    // With a window of two sample periods, the first window takes samples 0, 1 and 2, each later
    // one takes two, and the last takes only sample 239: 120 windows and so 120 posts.
    EXPECT_EQ(pointer().size(), 120u);
}

TEST_F(PipelineTest, ATimerHandlerPostsNothingOnceTheGrantHasExpired) {
    handle(at(EventType::hoverEnter, penHover, 0.5f, 0.5f, 1), TransportKind::usb);
    handle(at(EventType::move, penHover, 0.25f, 0.5f, 2), TransportKind::usb);
    recorder->clear();
    // The move was accepted while the grant held, but the grant ends 1 ms later, before the window
    // does. Admission therefore has to be checked again when the timer fires.
    onPipeline([&](InputPipeline& p) { p.grantUntil = executor.now() + 0.001; });
    executor.advance(1);
    EXPECT_EQ(pointer(), Strings{});
    // The move is discarded and not kept, so a renewed grant cannot bring out a stale position.
    onPipeline([](InputPipeline& p) { EXPECT_FALSE(p.pendingMove); });
}

TEST_F(PipelineTest, WifiMovesPostAtOnce) {
    route(TransportKind::wifi);
    handle(at(EventType::tipDown, pen, 0.5f, 0.5f, 1), TransportKind::wifi);
    handle(at(EventType::move, pen, 0.25f, 0.5f, 2), TransportKind::wifi);
    handle(at(EventType::move, pen, 0.75f, 0.5f, 3), TransportKind::wifi);
    EXPECT_EQ(pointer(), (Strings{"down 600,400", "drag 300,400", "drag 900,400"}));
    // No timer may be armed on this path; a timer left behind could post a move a second time.
    onPipeline([](InputPipeline& p) { EXPECT_FALSE(p.hasMoveTimer()); });
}

TEST_F(PipelineTest, BluetoothCoalescesUnlessTheReplayerPacedTheMove) {
    route(TransportKind::bluetooth);
    handle(at(EventType::hoverEnter, penHover, 0.5f, 0.5f, 1), TransportKind::bluetooth);
    recorder->clear();

    handle(at(EventType::move, penHover, 0.25f, 0.5f, 2), TransportKind::bluetooth);
    EXPECT_EQ(pointer(), Strings{}) << "an unpaced hover move waits for the window";
    // Tells the pipeline that the move being delivered was already spaced out in time by the
    // replayer; holding it for a window as well would delay it twice.
    replayer->pacedHover = true;
    handle(at(EventType::move, penHover, 0.75f, 0.5f, 3), TransportKind::bluetooth);
    // Both appear at once and in order: posting the paced move alone would let the held one at 300
    // follow later and pull the pointer back.
    EXPECT_EQ(pointer(), (Strings{"move 300,400", "move 900,400"})) << "the pending move goes out first";
    replayer->pacedHover = false;

    recorder->clear();
    handle(at(EventType::tipDown, pen, 0.5f, 0.5f, 4), TransportKind::bluetooth);
    bool pacing = false;
    // Called the way a replayer would call it, on the input queue. The answer is yes only while a
    // mapped Bluetooth contact is down, so it turns to no after the lift below.
    onInput([&] { pacing = replayer->acceptsContactPacing(); });
    EXPECT_TRUE(pacing) << "a mapped Bluetooth tip-down with its stroke down";
    handle(at(EventType::move, pen, 0.25f, 0.5f, 5), TransportKind::bluetooth);
    EXPECT_EQ(pointer(), Strings{"down 600,400"}) << "unpaced contact moves coalesce";
    replayer->pacedContact = true;
    handle(at(EventType::move, pen, 0.75f, 0.5f, 6), TransportKind::bluetooth);
    EXPECT_EQ(pointer(), (Strings{"down 600,400", "drag 300,400", "drag 900,400"}));
    // pacedContact is still true here, so the refusal that follows comes from the lift and not
    // from a flag being cleared.
    handle(at(EventType::tipUp, pen, 0.75f, 0.5f, 7), TransportKind::bluetooth);
    onInput([&] { pacing = replayer->acceptsContactPacing(); });
    EXPECT_FALSE(pacing) << "the lift clears the mapped tip-down";
}

// --- Stamps and session start --------------------------------------------------------------------

TEST_F(PipelineTest, StampsOrderPerTransportBySignedDifference) {
    // The difference next - previous is taken in 32 bits and read as signed; a negative one is
    // refused. From 4294967280 to 16 it wraps to +32 and passes, while from 0 to 0x80000000 it
    // reads as -2147483648 and is refused.
    struct Case {
        std::uint32_t previous;
        std::uint32_t next;
        bool passes;
    } cases[] = {
        {1000, 999, false},        // 1 ms older
        {1000, 1000, true},        // equal
        {1000, 1001, true},        //
        {4294967280u, 16, true},   // wrapped
        {16, 4294967280u, false},  // wrapped backwards
        {0, 0x7FFFFFFFu, true},    // the furthest ahead that counts as newer
        {0, 0x80000000u, false},
    };
    route(TransportKind::wifi);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " then " << c.next);
        onPipeline([&](InputPipeline& p) {
            // With an empty table the first stamp has nothing to be compared with, so any value is
            // accepted, even one lower than the last row's.
            p.lastTimestampByTransport.clear();
            EXPECT_TRUE(
                p.acceptTimestamp(at(EventType::move, penHover, 0, 0, c.previous), TransportKind::wifi, 1));
            // The last argument is the local arrival time. 1 and 2 keep the two samples close
            // together, so only the stamps decide.
            EXPECT_EQ(p.acceptTimestamp(at(EventType::move, penHover, 0, 0, c.next), TransportKind::wifi, 2),
                      c.passes);
            // A refused stamp must not replace the stored one, or a single late sample would lower
            // the bar for those after it.
            EXPECT_EQ(p.lastTimestampByTransport.at(TransportKind::wifi).wire,
                      c.passes ? c.next : c.previous);
            // Another transport's table entry is its own.
            EXPECT_TRUE(p.acceptTimestamp(at(EventType::move, penHover, 0, 0, 0), TransportKind::usb, 3));
        });
    }

    recorder->clear();
    onPipeline([](InputPipeline& p) { p.lastTimestampByTransport.clear(); });
    handle(at(EventType::hoverEnter, penHover, 0.5f, 0.5f, 500), TransportKind::wifi);
    handle(at(EventType::move, penHover, 0.25f, 0.5f, 499), TransportKind::wifi);
    handle(at(EventType::move, penHover, 0.75f, 0.5f, 500), TransportKind::wifi);
    // The same rule through handle: 499 after 500 is dropped without a post, and the repeated 500
    // passes at 0.75 * 1200 = 900.
    EXPECT_EQ(pointer(), (Strings{"move 600,400", "move 900,400"}));
}

TEST_F(PipelineTest, ATransportSilentPastTheHorizonStartsANewSession) {
    double clock = 5000;
    // Silence is measured on this clock while the coalescing timer runs on the executor, so the
    // test can jump over the horizon without letting timers fire, and the other way round. The
    // closure refers to a local variable and is valid only within this test.
    onPipeline([&](InputPipeline& p) { p.inputClock = [&] { return clock; }; });
    handle(at(EventType::tipDown, pen, 0.5f, 0.5f, 4000), TransportKind::usb);
    handle(at(EventType::move, pen, 0.25f, 0.5f, 4001), TransportKind::usb);
    executor.advance(window);
    ASSERT_EQ(pointer(), (Strings{"down 600,400", "drag 300,400"}));

    // One millisecond short of the horizon since the last sample, so the stroke carries on.
    clock += InputPipeline::timestampHorizon - 0.001;
    handle(at(EventType::move, pen, 0.75f, 0.5f, 4002), TransportKind::usb);
    executor.advance(window);
    EXPECT_EQ(pointer().back(), "drag 900,400") << "inside the horizon nothing restarts";
    EXPECT_EQ(replayer->resets, 0);

    recorder->clear();
    // A gap of exactly the horizon already counts as silence.
    clock += InputPipeline::timestampHorizon;
    // The held stroke is released on the display, and the contact move that follows is ignored until a
    // fresh tip-down; the table entry went with the restart, so an old stamp passes next.
    handle(at(EventType::move, pen, 0.5f, 0.25f, 3), TransportKind::usb);
    executor.advance(window);
    // The release is at the last posted point, 900,400, and not at 600,200 where the new sample
    // lies; the new session's sample must not extend the old stroke.
    EXPECT_EQ(pointer(), Strings{"up 900,400"});
    EXPECT_EQ(replayer->resets, 1);
    onPipeline([&](InputPipeline& p) {
        EXPECT_TRUE(p.needsFreshPencilDown);
        // The ignored contact move did not record its stamp 3 either, which is why the hover below
        // can pass with stamp 2.
        EXPECT_FALSE(p.lastTimestampByTransport.contains(TransportKind::usb));
    });
    handle(at(EventType::move, penHover, 0.5f, 0.25f, 2), TransportKind::usb);
    onPipeline([&](InputPipeline& p) {
        EXPECT_EQ(p.lastTimestampByTransport.at(TransportKind::usb).wire, 2u);
        // The entry holds the wire stamp for ordering and the local arrival time for measuring
        // silence; both are renewed by an accepted sample.
        EXPECT_EQ(p.lastTimestampByTransport.at(TransportKind::usb).local, clock);
    });
}

TEST_F(PipelineTest, AfterSessionStartContactWaitsForAFreshTipDownAndFingersForAHoverEnter) {
    route(TransportKind::wifi);
    // Run with the Wi-Fi route already in place, so the refusals below come from the fresh-start
    // rule and not from admission.
    onPipeline(
        [](InputPipeline& p) { p.beginSession({}, std::vector<CGRect>{displayBounds}, displayID, false); });
    // The rows depend on their order: the three contact samples come before any tip-down and are
    // refused, a hover passes meanwhile, and the tip-down in the fifth row opens the way for the
    // move and the lift that follow.
    struct Step {
        PencilEvent event;
        bool passes;
    } steps[] = {
        {at(EventType::move, pen, 0.1f, 0.5f, 1), false},
        {at(EventType::tipUp, pen, 0.1f, 0.5f, 2), false},
        {at(EventType::cancel, pen, 0.1f, 0.5f, 3), false},
        {at(EventType::move, penHover, 0.25f, 0.5f, 4), true},
        {at(EventType::tipDown, pen, 0.5f, 0.5f, 5), true},
        {at(EventType::move, pen, 0.75f, 0.5f, 6), true},
        {at(EventType::tipUp, pen, 0.75f, 0.5f, 7), true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "type " << int(s.event.type) << " at " << s.event.timestampMs);
        // The question is asked before the sample is handled, since handling a tip-down changes
        // the answer for the samples after it.
        onPipeline([&](InputPipeline& p) { EXPECT_EQ(p.passesFreshStart(s.event), s.passes); });
        handle(s.event, TransportKind::wifi);
    }
    EXPECT_EQ(pointer(), (Strings{"move 300,400", "down 600,400", "drag 900,400", "up 900,400"}));

    onPipeline([](InputPipeline& p) {
        EXPECT_FALSE(p.passesFreshStart(at(EventType::move, finger, 0, 0, 0)));
        // A finger's tip-down passes the check, but the check itself does not clear the flag. That
        // happens only when the hover enter below goes through handle, after which finger moves
        // pass as well.
        EXPECT_TRUE(p.passesFreshStart(at(EventType::tipDown, finger, 0, 0, 0)));
        EXPECT_TRUE(p.needsFreshFingerContact);
    });
    handle(at(EventType::hoverEnter, finger, 0.5f, 0.5f, 8), TransportKind::wifi);
    onPipeline([](InputPipeline& p) {
        EXPECT_FALSE(p.needsFreshFingerContact);
        EXPECT_TRUE(p.passesFreshStart(at(EventType::move, finger, 0, 0, 0)));
    });
}

TEST_F(PipelineTest, SessionStartReleasesAHeldStrokeOnTheDisplaysOrKeepsItOwed) {
    route(TransportKind::wifi);
    handle(at(EventType::tipDown, pen, 0.5f, 0.5f, 1), TransportKind::wifi);
    recorder->clear();
    // Without a display there is no point at which the button can be released, so the release must
    // be remembered; forgetting it would leave the button down for the system.
    onPipeline([](InputPipeline& p) { p.beginSession({}, {}, displayID, false); });
    EXPECT_EQ(pointer(), Strings{}) << "no display to release on";
    EXPECT_TRUE(injector->hasPendingRelease());
    // The stroke's last point 600,400 is clamped into the new display, which spans x from 2000 to
    // 2100 and y from 0 to 100: x rises to 2000 and y falls to 99, because the far edge lies
    // outside the display.
    onPipeline([](InputPipeline& p) {
        p.beginSession({}, std::vector<CGRect>{CGRect{2000, 0, 100, 100}}, displayID, false);
    });
    EXPECT_EQ(pointer(), Strings{"up 2000,99"}) << "on the display's last pixel row";
}

// --- Mapping -------------------------------------------------------------------------------------

TEST_F(PipelineTest, PortraitTurnsThePointAndThePencilsAzimuth) {
    InputPipelineSnapshot s = snapshotFor(TransportKind::wifi);
    s.iPadOrientation = IPadOrientation::portrait;
    apply(s);
    const float azimuth = 0.5f;
    // This sample carries flag2 and the next one does not; they are otherwise at the same place
    // with the same azimuth, so a difference in tilt comes from the flag.
    handle(at(EventType::tipDown, pen | EventFlags::flag2, 0.2f, 0.3f, 1, azimuth), TransportKind::wifi);
    handle(at(EventType::move, pen, 0.2f, 0.3f, 2, azimuth), TransportKind::wifi);
    const auto events = posts();
    ASSERT_GE(events.size(), 2u);
    // Proximity events may come before the stroke, so the down and the drag are found by counting
    // from the end.
    const CGEvent& down = events[events.size() - 2];
    const CGEvent& drag = events.back();
    // (1 - y, x) of the raw sample, in double precision from the single-precision wire values.
    EXPECT_EQ(down.location(),
              CGPoint((1 - static_cast<double>(0.3f)) * 1200, static_cast<double>(0.2f) * 800));
    // The turned point is (1 - 0.3, 0.2), which gives 0.7 * 1200 = 840 and 0.2 * 800 = 160. The
    // exact comparison above also fixes that the samples are widened to double before the
    // subtraction.
    EXPECT_NEAR(down.location().x, 840, 1e-4);
    EXPECT_NEAR(down.location().y, 160, 1e-4);
    const double turned = rotateAzimuth(IPadOrientation::portrait, azimuth);
    // The tilt on x is the cosine of the azimuth times the cosine of the altitude, the latter
    // being the 1.0 set by at().
    EXPECT_DOUBLE_EQ(*down.doubleFieldIfSet(CGEventField::tabletEventTiltX),
                     std::cos(turned) * std::cos(1.0));
    EXPECT_DOUBLE_EQ(*drag.doubleFieldIfSet(CGEventField::tabletEventTiltX),
                     std::cos(static_cast<double>(azimuth)) * std::cos(1.0))
        << "only samples with flag2 turn their azimuth";
}

TEST_F(PipelineTest, HoverRightAfterALiftThatSnapsBackTowardTheStartIsDropped) {
    route(TransportKind::wifi);
    // The stroke starts at 0.1 and lifts at 0.6, so the last known distance from the start is 0.5
    // when hovering begins.
    handle(at(EventType::tipDown, pen, 0.1f, 0.5f, 1000), TransportKind::wifi);
    handle(at(EventType::move, pen, 0.6f, 0.5f, 1010), TransportKind::wifi);
    handle(at(EventType::tipUp, pen, 0.6f, 0.5f, 1020), TransportKind::wifi);
    recorder->clear();
    // 0.5 from the start before, 0.05 now: 0.45 > 0.6 x 0.5.
    handle(at(EventType::move, penHover, 0.15f, 0.5f, 1120), TransportKind::wifi);
    EXPECT_EQ(pointer(), Strings{});
    // A smaller jump back passes and becomes the reference.
    handle(at(EventType::move, penHover, 0.45f, 0.5f, 1130), TransportKind::wifi);
    EXPECT_EQ(pointer().size(), 1u);
    // Past the window nothing is filtered.
    handle(at(EventType::move, penHover, 0.1f, 0.5f, 1320), TransportKind::wifi);
    EXPECT_EQ(pointer().size(), 2u);
}

TEST_F(PipelineTest, AnUnmappableLiftUsesTheLastMappedPointAndAnUnmappableHoverExitEndsTheStroke) {
    InputPipelineSnapshot s = snapshotFor(TransportKind::usb);
    // The left half of the iPad covers the whole display, so x = 0.25 becomes 0.5 * 1200 = 600,
    // and x = 0.9 has no point on the display.
    s.activeArea = ActiveArea({0, 0, 0.5, 1}, {0, 0, 1, 1}, displayID);
    apply(s);
    handle(at(EventType::tipDown, pen, 0.25f, 0.5f, 1), TransportKind::usb);
    handle(at(EventType::move, pen, 0.9f, 0.5f, 2), TransportKind::usb);  // outside: dropped
    handle(at(EventType::tipUp, pen, 0.9f, 0.5f, 3), TransportKind::usb);
    // The lift cannot be mapped but must still release the button, so it falls back on the last
    // point that could be, the one of the tip-down.
    EXPECT_EQ(pointer(), (Strings{"down 600,400", "up 600,400"}));

    recorder->clear();
    handle(at(EventType::tipDown, pen, 0.25f, 0.5f, 4), TransportKind::usb);
    handle(at(EventType::move, pen, 0.125f, 0.5f, 5), TransportKind::usb);
    // The pencil leaves without a lift. The move to 0.125, or 300, is still waiting for its window
    // at this time.
    handle(at(EventType::hoverExit, penHover, 0.9f, 0.5f, 6), TransportKind::usb);
    EXPECT_EQ(pointer(), (Strings{"down 600,400", "drag 300,400", "up 300,400"}))
        << "the pending move goes first, then the stroke ends at its point";
}

TEST_F(PipelineTest, NonFiniteAndOutOfRangeSamplesAreDroppedWithoutLeavingAButtonDown) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (PencilMappingMode mode : {PencilMappingMode::absolute, PencilMappingMode::relative}) {
        SCOPED_TRACE(rawValue(mode));
        InputPipelineSnapshot s = snapshotFor(TransportKind::wifi);
        s.pencilMappingMode = mode;
        onPipeline([&](InputPipeline& p) {
            p.apply(s);
            // The second mode runs on the same pipeline, so the input state of the first is reset,
            // and the stamp table is cleared because the stamps start at 1 again.
            p.resetInput(true, true);
            p.lastTimestampByTransport.clear();
        });
        recorder->clear();
        std::uint32_t ms = 1;
        handle(at(EventType::tipDown, pen, 0.5f, 0.5f, ms++), TransportKind::wifi);
        // 1e30 and -3 are finite, so a test for NaN and infinity alone would let them through;
        // they have to fail on range.
        for (float bad : {nan, inf, -inf, 1e30f, -3.0f}) {
            handle(at(EventType::move, pen, bad, 0.5f, ms++), TransportKind::wifi);
            handle(at(EventType::move, penHover, 0.5f, bad, ms++), TransportKind::wifi);
            // A good sample follows each pair of bad ones, so a bad value that had entered the
            // mapper's running state would show up in the positions posted from here on.
            handle(at(EventType::move, pen, 0.5f, 0.5f, ms++), TransportKind::wifi);
        }
        // Even a lift with no usable position must end the stroke; dropping it like the moves
        // would leave the button down.
        handle(at(EventType::tipUp, pen, nan, nan, ms++), TransportKind::wifi);
        for (const CGEvent& e : posts()) {
            EXPECT_TRUE(std::isfinite(e.location().x) && std::isfinite(e.location().y));
        }
        EXPECT_FALSE(injector->isTabletStrokeActive());
        // Only absolute mapping gives fixed points to compare. Relative mapping starts from the
        // cursor, so there the test settles for finite positions and an ended stroke.
        if (mode == PencilMappingMode::absolute) {
            EXPECT_EQ(pointer().front(), "down 600,400");
            EXPECT_EQ(pointer().back(), "up 600,400");
        }
    }
}

// --- Pencil and finger ---------------------------------------------------------------------------

TEST_F(PipelineTest, WhileAFingerTouchesOnlyAPencilTipDownGetsThroughAfterTheFingerMove) {
    route(TransportKind::wifi);
    // The finger's state is set by hand and its moves are delivered directly, already mapped,
    // which skips the checks in handle. The second move is held by the finger timer and is the one
    // that must not get lost.
    onPipeline([](InputPipeline& p) {
        p.lastInputWasFinger = true;
        p.fingerDrawClutch.fingerContactActive = true;
        p.deliverFingerMove(at(EventType::move, finger, 0, 0, 1), {100, 100});  // posted at once
        p.deliverFingerMove(at(EventType::move, finger, 0, 0, 2), {110, 100});  // paced
    });
    ASSERT_EQ(pointer(), Strings{"move 100,100"});
    handle(at(EventType::move, penHover, 0.25f, 0.5f, 10), TransportKind::wifi);
    handle(at(EventType::hoverEnter, penHover, 0.25f, 0.5f, 11), TransportKind::wifi);
    // Neither the hover nor the hover enter may move the pointer under the touching finger, and
    // they do not flush the held finger move either.
    EXPECT_EQ(pointer(), Strings{"move 100,100"});
    handle(at(EventType::tipDown, pen, 0.5f, 0.5f, 12), TransportKind::wifi);
    // The held finger move is posted before the tip-down; left to its timer it would arrive during
    // the pencil's stroke and drag it to 110,100.
    EXPECT_EQ(pointer(), (Strings{"move 100,100", "move 110,100", "down 600,400"}));
    onPipeline([](InputPipeline& p) {
        // lastInputWasFinger is optional: comparing with false demands a recorded pencil input,
        // which an empty value would not satisfy.
        EXPECT_EQ(p.lastInputWasFinger, false);
        EXPECT_FALSE(p.fingerDrawClutch.fingerContactActive);
        EXPECT_FALSE(p.hasFingerTimer());
    });
}

TEST_F(PipelineTest, AFingerLiftHoverExitOrCancelAfterPencilInputIsDroppedWithoutAReset) {
    handle(at(EventType::tipDown, pen, 0.5f, 0.5f, 1), TransportKind::usb);
    handle(at(EventType::move, pen, 0.25f, 0.5f, 2), TransportKind::usb);
    std::uint32_t ms = 3;
    for (EventType t : {EventType::tipUp, EventType::hoverExit, EventType::cancel})
        handle(at(t, finger, 0.5f, 0.5f, ms++), TransportKind::usb);
    onPipeline([](InputPipeline& p) {
        // The pencil's held move must survive the finger's closing events; a reset here would lose
        // it and break off the stroke.
        EXPECT_TRUE(p.pendingMove);
        EXPECT_EQ(p.lastInputWasFinger, false);
    });
    executor.advance(window);
    EXPECT_EQ(pointer(), (Strings{"down 600,400", "drag 300,400"}));

    // Any other finger sample takes over: the pencil stroke ends, then the finger hovers in.
    handle(at(EventType::hoverEnter, finger, 0.5f, 0.5f, ms++), TransportKind::usb);
    // The finger's first move is at 300,400, where the stroke ended, and not at 600,400 where the
    // finger lies: finger input is relative to the cursor and must not make it jump.
    EXPECT_EQ(pointer(), (Strings{"down 600,400", "drag 300,400", "up 300,400", "move 300,400"}));
    onPipeline([](InputPipeline& p) { EXPECT_EQ(p.lastInputWasFinger, true); });
}

TEST_F(PipelineTest, AHandOffHoverExitBlocksTheComingScrollAndARetiredScrollBeginIsDropped) {
    InputPipelineSnapshot s = snapshotFor(TransportKind::wifi);
    s.fingerScrollEnabled = true;
    apply(s);
    // Written out because at() fixes the pressure and angles: flag128 is what marks this hover
    // exit as a hand-off.
    const PencilEvent handOff(EventType::hoverExit, EventFlags::flag128, 0.5f, 0.5f, 0, 0, 0, 1);
    handle(handOff, TransportKind::wifi);
    onPipeline([](InputPipeline& p) { EXPECT_EQ(p.pendingFingerHandoffBlocksScroll, true); });

    onPipeline([](InputPipeline& p) {
        // Cleared by hand so that the next step depends on the retired-scroll block alone.
        p.pendingFingerHandoffBlocksScroll.reset();
        p.blocksRetiredFingerScroll = true;
    });
    handle(at(EventType::fingerScrollBegin, finger, 0.5f, 0.5f, 2), TransportKind::wifi);
    onPipeline([](InputPipeline& p) {
        // The begin uses up the block and is itself dropped, so the scroll after it would be let
        // through.
        EXPECT_FALSE(p.blocksRetiredFingerScroll);
        EXPECT_FALSE(p.lastInputWasFinger.has_value()) << "dropped before the kind bookkeeping";
    });
}

// --- Settings and the coordinator's operations ---------------------------------------------------

class RecordingInjector final : public EventInjector {
  public:
    float gamma() const override { return gamma_; }
    void setGamma(float g) override { gamma_ = g; }
    bool pencilActivationCompatibilityEnabled() const override { return activation; }
    void setPencilActivationCompatibilityEnabled(bool e) override {
        // Counts calls as well as storing the value, since setting the same value again could not
        // be seen from the value alone.
        activation = e;
        ++activationSets;
    }
    bool isTabletStrokeActive() const override { return false; }
    PencilButtonAction squeezeAction() const override { return squeeze; }
    void setSqueezeAction(PencilButtonAction a) override { squeeze = a; }
    PencilButtonAction doubleTapAction() const override { return doubleTap; }
    void setDoubleTapAction(PencilButtonAction a) override { doubleTap = a; }
    void setPencilResolver(PencilResolver) override {}
    void inject(const PencilEvent&, CGPoint) override { calls.push_back("inject"); }
    void enterProximity() override { calls.push_back("enter"); }
    void exitProximity() override { calls.push_back("exit"); }
    void endStroke() override { calls.push_back("endStroke"); }
    void endStrokeMapped(const Remap&) override { calls.push_back("endStrokeMapped"); }
    bool canPost() const override { return true; }
    void click() override {}
    void scroll(std::int32_t) override {}

    float gamma_ = 1;
    bool activation = false;
    int activationSets = 0;
    // Both actions start at a value that no row of the settings test expects, so a setting that
    // was never pushed cannot pass by chance.
    PencilButtonAction squeeze = PencilButtonAction::rightClick;
    PencilButtonAction doubleTap = PencilButtonAction::rightClick;
    // Holds the order of the stroke and proximity calls. The setters are left out, so applying
    // settings does not disturb a comparison of this list.
    Strings calls;
};

class PipelineSettingsTest : public ::testing::Test {
  public:
    void onQueue(const std::function<void(InputPipeline&)>& block) {
        queue->sync([&] { block(*pipeline); });
    }
    // The members are built in the order they are declared, and the pipeline's initialiser uses
    // the queue and the injector, so both must stay above it.
    platform::ManualExecutor executor;
    std::shared_ptr<platform::DispatchQueue> queue =
        platform::DispatchQueue::make("com.quillcast.mac.input-realtime");
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    // There is no replayer, no cursor and a clock fixed at 0, so neither time nor position can
    // influence a result; any grant above 0 is valid.
    std::shared_ptr<InputPipeline> pipeline =
        InputPipeline::make(queue, injector, std::make_shared<RelativePointerMapper>(nullptr),
                            std::make_shared<RelativePointerMapper>(nullptr), nullptr, nullptr,
                            PipelineTest::snapshotFor(TransportKind::usb), [] { return 0.0; });
};

TEST_F(PipelineSettingsTest, ApplyPushesGammaActionsAndOnlyAChangedActivationFlag) {
    const PencilChord other = PencilBinding::defaultKeyBinding().keys->front();
    PencilChord shifted = other;
    // Differs from the default chord in its key code only, enough for the binding to stop meaning
    // the eraser.
    shifted.code = "KeyF";
    // The injector knows only built-in actions, so bindings are reduced to one: the default key
    // gives toggleEraser, other chords and alternates give disabled, and a built-in gives itself.
    // A built-in without an action must also end as disabled and not read an empty value.
    struct Case {
        PencilBinding binding;
        PencilButtonAction action;
    } cases[] = {
        {PencilBinding::defaultKeyBinding(), PencilButtonAction::toggleEraser},
        {PencilBinding::key(shifted), PencilButtonAction::disabled},
        {PencilBinding::alternate(other, shifted), PencilButtonAction::disabled},
        {PencilBinding::builtin(PencilButtonAction::middleClick), PencilButtonAction::middleClick},
        {PencilBinding{PencilBinding::Kind::builtin, std::nullopt, std::nullopt},
         PencilButtonAction::disabled},
    };
    for (const Case& c : cases) {
        // Works on a copy of the current settings, so only the fields named below differ from what
        // is already applied.
        InputPipelineSnapshot s = pipeline->snapshot();
        s.shortcuts.squeeze = c.binding;
        s.shortcuts.doubleTap = c.binding;
        s.gamma = 1.5f;
        onQueue([&](InputPipeline& p) { p.apply(s); });
        EXPECT_EQ(injector->squeeze, c.action);
        EXPECT_EQ(injector->doubleTap, c.action);
        EXPECT_EQ(injector->gamma_, 1.5f);
    }
    EXPECT_EQ(injector->activationSets, 0) << "an unchanged flag is left alone";
    InputPipelineSnapshot s = pipeline->snapshot();
    s.activationEnabled = true;
    onQueue([&](InputPipeline& p) { p.apply(s); });
    // The second apply carries the same flag and must not reach the setter, so the count stays at
    // 1.
    onQueue([&](InputPipeline& p) { p.apply(s); });
    EXPECT_EQ(injector->activationSets, 1);
    EXPECT_TRUE(injector->activation);
}

TEST_F(PipelineSettingsTest, TheCoordinatorsOperationsResetWhatTheyName) {
    onQueue([](InputPipeline& p) {
        p.publishProximity(true);
        p.publishProximity(true);
        p.publishProximity(false);
    });
    // The repeated true gives no second enter: only a change of the published state reaches the
    // injector.
    EXPECT_EQ(injector->calls, (Strings{"enter", "exit"}));

    injector->calls.clear();
    onQueue([](InputPipeline& p) {
        p.grantUntil = 10;
        p.blocksRetiredFingerScroll = true;
        p.fingerDrawClutch.keyPressed = true;
        p.lastTimestampByTransport[TransportKind::usb] = {5, 5};
        // An empty held move is enough here, because the reset has to drop it and not post it; no
        // "inject" may show up in the calls.
        p.pendingMove = InputPipeline::PendingMove{};
        p.resetForRoute(true);
        EXPECT_EQ(p.grantUntil, 0);
        EXPECT_FALSE(p.blocksRetiredFingerScroll);
        EXPECT_TRUE(p.fingerDrawClutch.keyPressed) << "the key stays while a transport remains";
        EXPECT_FALSE(p.pendingMove);
        p.resetForRoute(false);
        EXPECT_FALSE(p.fingerDrawClutch.keyPressed);
        // Route resets keep the stamps, so a late sample from before the reset is still refused as
        // older. Only stopInput empties the table.
        EXPECT_EQ(p.lastTimestampByTransport.size(), 1u);
        // Set on the field and not through publishProximity, so no "enter" is recorded; the final
        // "exit" shows that stopInput withdraws proximity that is still published.
        p.publishedProximity = true;
        p.stopInput();
        EXPECT_FALSE(p.publishedProximity);
        EXPECT_TRUE(p.lastTimestampByTransport.empty());
    });
    EXPECT_EQ(injector->calls, (Strings{"endStroke", "endStroke", "exit"}));
}

TEST_F(PipelineSettingsTest, OperationsOffThePipelinesQueueAbort) {
    // Called straight from the test body, which is not on the queue. EXPECT_DEATH runs the call in
    // a child process and matches its error output, so the second call is still tried after the
    // first has aborted.
    EXPECT_DEATH(pipeline->handle(at(EventType::move, pen, 0, 0, 0), TransportKind::usb), "pipeline's queue");
    EXPECT_DEATH(pipeline->apply(pipeline->snapshot()), "pipeline's queue");
}

// --- Lifetimes -----------------------------------------------------------------------------------

TEST_F(PipelineTest, ClosuresAndTimersOfAReleasedPipelineDoNothing) {
    handle(at(EventType::hoverEnter, penHover, 0.5f, 0.5f, 1), TransportKind::usb);
    handle(at(EventType::move, penHover, 0.25f, 0.5f, 2), TransportKind::usb);
    route(TransportKind::wifi);
    onPipeline([](InputPipeline& p) {
        // The first move is posted at once and the second starts the finger timer, so a timer is
        // still running when the pipeline goes away.
        p.deliverFingerMove(at(EventType::move, finger, 0, 0, 1), {1, 1});
        p.deliverFingerMove(at(EventType::move, finger, 0, 0, 2), {2, 2});
    });
    // Taken while the pipeline is alive, as the injector and the replayer hold theirs; they must
    // not keep it alive or touch it once it is gone.
    auto admission = pipeline->makeInputAdmission();
    auto pacing = pipeline->makeContactPacingCheck();
    auto posted = pipeline->makePostedSampleRecorder();
    recorder->clear();
    // From here on only onInput can be used, because onPipeline dereferences this pointer.
    pipeline.reset();
    executor.advance(1);
    EXPECT_EQ(pointer(), Strings{});
    onInput([&] {
        // The grant was still valid for most of an hour, so the refusal comes from the pipeline
        // being gone. The recorder has no result to check; it only has to return without touching
        // freed state.
        EXPECT_FALSE(admission());
        EXPECT_FALSE(pacing());
        posted(at(EventType::move, pen, 0, 0, 0));
    });
}

}  // namespace
}  // namespace quillcast::pipelinetest
