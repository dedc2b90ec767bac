/*
 * Feeds pen and finger samples, clicks and scrolls to an injector and checks the events and
 * diagnostics that come out. A test first sets up the fake server (flags, counters, cursor,
 * failures), then injects samples, moves time on by hand through the executor, and reads posts,
 * types or diagnostics. Many tests clear the recorder after their setup, so that counts and
 * indexes start at the step under test; clearing leaves the injector's stroke, proximity and owed
 * release as they were. Settings that matter at construction, such as the version or a failing
 * event source, are made before a new injector is built.
 */
#include <cmath>
#include <limits>

#include "tests/Quillcast_Mac/Input/CGEventInjectorFixture.hpp"

namespace quillcast::injectortest {
namespace {

using Kind = platform::CGEventCreation::Kind;

// An empty result means the field was not set as an integer, which keeps an unset field apart from
// a stored zero. A pressure stored as a double also reads as empty here.
std::optional<std::int64_t> integer(const CGEvent& e, CGEventField f) {
    return e.integerFieldIfSet(f);
}
// Comparing the optional itself with a number makes an unset field fail the check, where a plain
// read could pass as 0.0.
std::optional<double> real(const CGEvent& e, CGEventField f) {
    return e.doubleFieldIfSet(f);
}

// Used for the proximity event and also for the mouseMoved marker that follows it on entry, since
// both carry the same four fields. Only the enter flag differs between arriving and leaving.
void expectProximity(const CGEvent& e, bool entering) {
    EXPECT_EQ(integer(e, CGEventField::tabletProximityEventDeviceID), 48879);
    EXPECT_EQ(integer(e, CGEventField::tabletProximityEventEnterProximity), entering ? 1 : 0);
    EXPECT_EQ(integer(e, CGEventField::tabletProximityEventPointerType), 1);
    EXPECT_EQ(integer(e, CGEventField::tabletProximityEventVendorID), 1386);
}

// Drags and downs carry the pressure as a double in both pressure fields, the tip button, the tilt
// and the device id; a tablet event keeps its source's flags.
TEST_F(InjectorTest, PressureFollowsTheClampedForceRaisedToGamma) {
    // Force is clamped to 0..1 before gamma is applied: 1.5 becomes 1, -0.5 becomes 0, and 0.5
    // with gamma 2 gives 0.25. NaN counts as full pressure. The 0.3 case widens the float, because
    // the double literal 0.3 is a different value and the comparison is exact.
    struct Case {
        float force;
        float gamma;
        double pressure;
    } cases[] = {
        {1.5f, 1.0f, 1.0},
        {-0.5f, 1.0f, 0.0},
        {0.3f, 1.0f, static_cast<double>(0.3f)},
        {0.5f, 2.0f, 0.25},
        {std::numeric_limits<float>::quiet_NaN(), 2.0f, 1.0},
    };
    // Gives the source a non-zero flag state, so the checks below can tell inherited flags from
    // flags that were written as zero.
    server->setFlagsState(platform::CGEventSourceStateID::privateState, 0x80000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "force " << c.force << " gamma " << c.gamma);
        // A fresh injector is needed for each case, because the previous one ends in the middle of
        // a stroke and still in proximity.
        injector = makeInjector();
        injector->setGamma(c.gamma);
        recorder->clear();
        inject(sample(EventType::tipDown, pen, c.force, 0.5f, 1.0f), {100, 100});
        inject(sample(EventType::move, pen, c.force, 0.5f, 1.0f), {101, 102});
        auto events = posts();
        // The count is a lower bound because entering proximity posts events ahead of the down.
        // The drag comes from the last sample, so it is the last event.
        ASSERT_GE(events.size(), 2u);
        const CGEvent& drag = events.back();
        ASSERT_EQ(drag.type(), CGEventType::leftMouseDragged);
        EXPECT_EQ(drag.location(), CGPoint(101, 102));
        EXPECT_EQ(real(drag, CGEventField::mouseEventPressure), c.pressure);
        EXPECT_EQ(real(drag, CGEventField::tabletEventPointPressure), c.pressure);
        EXPECT_FALSE(integer(drag, CGEventField::tabletEventPointPressure));  // set as a double
        EXPECT_EQ(integer(drag, CGEventField::mouseEventSubtype), 1);
        EXPECT_EQ(integer(drag, CGEventField::tabletEventPointButtons), 1);
        EXPECT_EQ(integer(drag, CGEventField::tabletEventDeviceID), 48879);
        // The sample's 0.5 is the angle whose cosine scales both axes, and its 1.0 is the
        // direction that splits the result into x and y: roughly 0.474 and 0.738.
        EXPECT_DOUBLE_EQ(*real(drag, CGEventField::tabletEventTiltX), std::cos(1.0) * std::cos(0.5));
        EXPECT_DOUBLE_EQ(*real(drag, CGEventField::tabletEventTiltY), std::sin(1.0) * std::cos(0.5));
        // The flags were not written on the event, yet they read 0x80000, so they come from the
        // source.
        EXPECT_FALSE(drag.flagsWereSet());
        EXPECT_EQ(drag.flags(), 0x80000u);
        EXPECT_EQ(drag.creation().sourceStateID, injector->eventSource()->sourceStateID);
    }
}

// The counter keeps 16 bits, moves on by one for each down, skips zero and is read as signed. Seed
// 0x1FFFF keeps 0xFFFF; the next value would be 0, so the first number is 1. Seed 32766 gives
// 32767, then 32768, which reads as -32768. Seed 65534 gives 65535, which reads as -1, then skips
// 0 to 1.
TEST_F(InjectorTest, ClickNumbersWrapFromTheSeedAndReadAsSigned) {
    struct Case {
        std::uint64_t seed;
        std::int64_t first;
        std::int64_t second;
    } cases[] = {{0x1FFFF, 1, 2}, {32766, 32767, -32768}, {65534, -1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        int seedCalls = 0;
        // The seed function counts its calls: two downs go through this injector, but the seed is
        // asked for once and later numbers are counted on from it.
        injector = makeInjector(27, [&] {
            ++seedCalls;
            return c.seed;
        });
        recorder->clear();
        inject(sample(EventType::tipDown, pen), {50, 50});
        inject(sample(EventType::move, pen), {51, 50});
        inject(sample(EventType::tipUp, pen), {52, 50});
        inject(sample(EventType::tipDown, finger), {60, 60});
        auto events = posts();
        std::vector<std::optional<std::int64_t>> numbers;
        // Proximity events, their markers and hover moves are left out. What remains is the pen's
        // down, drag and up, which share one number, and the finger's down, which takes the next.
        for (const auto& e : events)
            if (e.type() != CGEventType::tabletProximity && e.type() != CGEventType::mouseMoved)
                numbers.push_back(integer(e, CGEventField::mouseEventNumber));
        EXPECT_EQ(numbers, (std::vector<std::optional<std::int64_t>>{c.first, c.first, c.first, c.second}));
        EXPECT_EQ(seedCalls, 1);
    }
}

TEST_F(InjectorTest, BeforeVersion27NoEventCarriesANumber) {
    // With version 27 a counter of 41 would lead to number 42. Setting it here shows that the
    // missing number comes from the version and not from an empty counter.
    server->setCounter(CGEventType::leftMouseDown, 41);
    injector = makeInjector(26);
    inject(sample(EventType::tipDown, pen), {50, 50});
    inject(sample(EventType::move, pen), {51, 50});
    inject(sample(EventType::tipUp, pen), {52, 50});
    injector->click();
    // The field must be unset, not zero, on strokes and clicks alike. The event type is printed so
    // that a failure shows which event carried a number.
    for (const auto& e : posts()) EXPECT_FALSE(integer(e, CGEventField::mouseEventNumber)) << int(e.type());
}

TEST_F(InjectorTest, TheDefaultSeedSumsTheHIDMouseDownCounters) {
    server->setCounter(CGEventType::leftMouseDown, 10);
    server->setCounter(CGEventType::rightMouseDown, 20);
    server->setCounter(CGEventType::otherMouseDown, 3);
    injector = makeInjector(27);
    injector->click();
    auto events = posts();
    ASSERT_EQ(events.size(), 2u);
    // The counters add up to 10 + 20 + 3 = 33, and the first click takes the number after the
    // seed.
    EXPECT_EQ(integer(events[0], CGEventField::mouseEventNumber), 34);
}

TEST_F(InjectorTest, EnterProximityPostsTheEventAndItsMarkerAtTheCursorOnce) {
    injector->enterProximity();
    // The second call finds the pen already in proximity and posts nothing, so the count below
    // stays at two.
    injector->enterProximity();
    auto events = posts();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type(), CGEventType::tabletProximity);
    EXPECT_EQ(events[0].creation().kind, Kind::plain);
    expectProximity(events[0], true);
    EXPECT_EQ(events[1].type(), CGEventType::mouseMoved);
    // No sample has given a point yet, so the marker is placed at the current cursor. Subtype 2
    // sets it apart from an ordinary pen move, which has subtype 1.
    EXPECT_EQ(events[1].location(), CGPoint(10, 20));
    EXPECT_EQ(integer(events[1], CGEventField::mouseEventSubtype), 2);
    EXPECT_EQ(integer(events[1], CGEventField::mouseEventButtonNumber), -1);
    expectProximity(events[1], true);
    EXPECT_TRUE(injector->inProximity());
}

TEST_F(InjectorTest, AGapOfMoreThanAFifthOfASecondReentersProximityBeforeTheMove) {
    inject(sample(EventType::move, penHover), {30, 30});
    EXPECT_EQ(types(),
              (std::vector{CGEventType::tabletProximity, CGEventType::mouseMoved, CGEventType::mouseMoved}));
    recorder->clear();
    // A tenth of a second is below the limit, so the move goes out alone; the 0.25 s further down
    // is above it.
    executor.advance(0.1);
    inject(sample(EventType::move, penHover), {31, 30});
    EXPECT_EQ(types(), std::vector{CGEventType::mouseMoved});
    recorder->clear();
    executor.advance(0.25);
    inject(sample(EventType::move, penHover), {32, 30});
    auto events = posts();
    ASSERT_EQ(events.size(), 3u);  // proximity, its marker at the cursor, then the hover move
    EXPECT_EQ(events[0].type(), CGEventType::tabletProximity);
    EXPECT_EQ(events[1].location(), CGPoint(31, 30));  // the cursor followed the last move
    EXPECT_EQ(integer(events[1], CGEventField::mouseEventSubtype), 2);
    const CGEvent& hover = events[2];
    EXPECT_EQ(hover.location(), CGPoint(32, 30));
    EXPECT_EQ(integer(hover, CGEventField::mouseEventButtonNumber), -1);
    EXPECT_EQ(real(hover, CGEventField::tabletEventPointPressure), 0.0);
    EXPECT_EQ(integer(hover, CGEventField::tabletEventPointButtons), 0);
}

TEST_F(InjectorTest, ARefreshOwedDuringADragIsPostedAtTheNextHoverAtItsPoint) {
    inject(sample(EventType::tipDown, pen), {40, 40});
    inject(sample(EventType::move, pen), {41, 40});
    // The gap passes in the middle of a stroke. Posting proximity events now would break into the
    // drag, so the refresh is kept until the stroke is over.
    executor.advance(0.25);
    recorder->clear();
    inject(sample(EventType::move, pen), {42, 40});
    EXPECT_EQ(types(), std::vector{CGEventType::leftMouseDragged});  // owed, not posted
    recorder->clear();
    // A hover sample without a tipUp before it also ends the stroke. The order is release,
    // proximity, marker, move, so the button is up before the refresh begins. No time passes
    // before this sample, so the refresh can only be the one owed from the drag.
    inject(sample(EventType::move, penHover), {50, 45});
    auto events = posts();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type(), CGEventType::leftMouseUp);
    EXPECT_EQ(events[0].location(), CGPoint(42, 40));  // the last drag point
    EXPECT_EQ(events[1].type(), CGEventType::tabletProximity);
    EXPECT_EQ(events[2].type(), CGEventType::mouseMoved);
    EXPECT_EQ(events[2].location(), CGPoint(50, 45));  // owed: at the sample's point
    EXPECT_EQ(integer(events[2], CGEventField::mouseEventSubtype), 2);
    EXPECT_EQ(events[3].type(), CGEventType::mouseMoved);
    EXPECT_EQ(integer(events[3], CGEventField::mouseEventSubtype), 1);
}

TEST_F(InjectorTest, ExitDuringAStrokeReleasesAtTheLastDragPointFirst) {
    inject(sample(EventType::tipDown, pen), {40, 40});
    inject(sample(EventType::move, pen), {44, 41});
    recorder->clear();
    // The release goes out before the proximity event, so the button is not left down once the pen
    // has gone. It uses the last drag point, as no new sample supplies one, and sets both
    // pressures and the buttons to zero.
    injector->exitProximity();
    auto events = posts();
    ASSERT_EQ(events.size(), 2u);
    const CGEvent& up = events[0];
    EXPECT_EQ(up.type(), CGEventType::leftMouseUp);
    EXPECT_EQ(up.location(), CGPoint(44, 41));
    EXPECT_EQ(real(up, CGEventField::tabletEventPointPressure), 0.0);
    EXPECT_EQ(real(up, CGEventField::mouseEventPressure), 0.0);
    EXPECT_EQ(integer(up, CGEventField::tabletEventPointButtons), 0);
    EXPECT_FALSE(real(up, CGEventField::tabletEventTiltX));  // no tilt on this release
    EXPECT_EQ(events[1].type(), CGEventType::tabletProximity);
    expectProximity(events[1], false);
    EXPECT_FALSE(injector->inProximity());
    EXPECT_FALSE(injector->isTabletStrokeActive());
}

TEST_F(InjectorTest, FingerStrokesAreMouseEventsWithFlagsZero) {
    // These flags must not reach finger events. Unlike pen events, which inherit the source's
    // flags, finger events have zero written on them.
    server->setFlagsState(platform::CGEventSourceStateID::privateState, 0x100000);
    inject(sample(EventType::move, fingerHover), {5, 5});
    inject(sample(EventType::tipDown, finger), {6, 6});
    inject(sample(EventType::move, finger), {7, 7});
    inject(sample(EventType::tipUp, finger), {8, 8});
    // The list is exact, so it also shows that a finger causes no proximity event or marker.
    EXPECT_EQ(types(), (std::vector{CGEventType::mouseMoved, CGEventType::leftMouseDown,
                                    CGEventType::leftMouseDragged, CGEventType::leftMouseUp}));
    for (const auto& e : posts()) {
        EXPECT_TRUE(e.flagsWereSet());
        EXPECT_EQ(e.flags(), 0u);
        EXPECT_FALSE(integer(e, CGEventField::mouseEventSubtype));
    }
    EXPECT_EQ(posts()[3].location(), CGPoint(8, 8));  // tipUp releases at its own point
}

TEST_F(InjectorTest, FingerScrollSamplesAreIgnored) {
    for (EventType t : {EventType::fingerScrollBegin, EventType::fingerScroll, EventType::fingerScrollEnd})
        inject(sample(t, finger), {1, 1});
    EXPECT_TRUE(recorder->timeline().empty());
}

TEST_F(InjectorTest, ANonFinitePointLogsTheCursorSyncFailureAndTheDownStillGoesOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The cursor cannot be moved to a NaN point. That is logged, but it does not stop the down
    // from being posted.
    inject(sample(EventType::tipDown, pen), {nan, 3});
    EXPECT_EQ(diagnostics(),
              std::vector<std::string>{
                  "[Quillcast] Cursor synchronization failed (1001); continuing tablet input"});
    EXPECT_EQ(types().back(), CGEventType::leftMouseDown);
    inject(sample(EventType::tipUp, pen), {1, 1});
    // A refused warp logs its own code, still at most once per 5 s.
    server->setWarpError(platform::kCGErrorFailure);
    executor.advance(5);
    // Three samples meet the refused warp at the same moment, and only the first of them logs.
    // Together with the earlier message that makes two.
    inject(sample(EventType::tipDown, pen), {7, 7});
    inject(sample(EventType::tipUp, pen), {7, 7});
    inject(sample(EventType::tipDown, pen), {7, 7});
    EXPECT_EQ(diagnostics().size(), 2u);
    EXPECT_EQ(diagnostics().back(),
              "[Quillcast] Cursor synchronization failed (1000); continuing tablet input");
    EXPECT_EQ(types().back(), CGEventType::leftMouseDown);
}

TEST_F(InjectorTest, AFailedCreationPostsNothingAndLogsAtMostOncePer5Seconds) {
    // Finger samples need only mouse events, so failing this one kind blocks everything they would
    // post.
    server->setCreationFails(Kind::mouse, true);
    inject(sample(EventType::tipDown, finger), {1, 1});
    inject(sample(EventType::tipDown, finger), {1, 1});
    // The time limit is shared between operations: this failed move is silent because a failed
    // down logged 4.9 s earlier. The further 0.1 s reaches exactly 5 s, which is enough to log
    // again.
    executor.advance(4.9);
    inject(sample(EventType::move, fingerHover), {1, 1});
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(diagnostics(),
              std::vector<std::string>{"[Quillcast] CGEvent creation failed in postDown \u2014 "
                                       "Accessibility permission may be in flux"});
    executor.advance(0.1);
    inject(sample(EventType::move, fingerHover), {1, 1});
    EXPECT_EQ(diagnostics().size(), 2u);
    // The message names postMove, not endActiveStroke, so the failed downs left no stroke that the
    // hover would have to release.
    EXPECT_NE(diagnostics().back().find("in postMove"), std::string::npos);
    EXPECT_EQ(recorder->creationFailures(), 4u);
}

TEST_F(InjectorTest, APencilDownThatFailsOutOfProximityLeavesProximityAgain) {
    // Only the down fails, so the proximity event and its mouseMoved marker can still be created.
    server->setMouseCreationFails(CGEventType::leftMouseDown, true);
    inject(sample(EventType::tipDown, pen), {1, 1});
    // Proximity was entered just for this down. When the down fails it is undone with a leaving
    // event, so the pen is not left in proximity without a stroke.
    EXPECT_EQ(types(), (std::vector{CGEventType::tabletProximity, CGEventType::mouseMoved,
                                    CGEventType::tabletProximity}));
    expectProximity(posts()[2], false);
    EXPECT_FALSE(injector->inProximity());
}

TEST_F(InjectorTest, ARemapAnsweringNothingKeepsTheReleaseOwedAndInputIgnored) {
    inject(sample(EventType::tipDown, pen), {40, 40});
    recorder->clear();
    // The callback turns the last stroke point into the release point. With no answer there is
    // nowhere to release, so the button stays down and the release stays owed.
    injector->endStrokeMapped([](CGPoint) { return std::nullopt; });
    EXPECT_TRUE(injector->hasPendingRelease());
    // While a release is owed, hovers, downs and clicks are dropped rather than queued: the next
    // successful release is the only event in the list.
    inject(sample(EventType::move, penHover), {1, 1});
    inject(sample(EventType::tipDown, pen), {1, 1});
    injector->click();
    EXPECT_TRUE(posts().empty());
    // The callback is given the original point (40, 40) again, so the release lands at (41, 40).
    injector->endStrokeMapped([](CGPoint p) { return CGPoint(p.x + 1, p.y); });
    auto events = posts();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type(), CGEventType::leftMouseUp);
    EXPECT_EQ(events[0].location(), CGPoint(41, 40));
    EXPECT_FALSE(injector->hasPendingRelease());
    inject(sample(EventType::move, penHover), {2, 2});
    EXPECT_EQ(types().back(), CGEventType::mouseMoved);
}

// A release owed after a failed mouse-up is retried by endStroke and by exitProximity.
TEST_F(InjectorTest, AfterAFailedMouseUpEndStrokeAndExitProximityPostTheOwedRelease) {
    for (bool viaExit : {false, true}) {
        SCOPED_TRACE(viaExit);
        injector = makeInjector();
        inject(sample(EventType::tipDown, pen), {40, 40});
        server->setMouseCreationFails(CGEventType::leftMouseUp, true);
        injector->endStroke();
        EXPECT_TRUE(injector->hasPendingRelease());
        // Creation works again from here, but nothing is retried until one of the two calls below
        // is made.
        server->setMouseCreationFails(CGEventType::leftMouseUp, false);
        recorder->clear();
        if (viaExit)
            injector->exitProximity();
        else
            injector->endStroke();
        ASSERT_FALSE(posts().empty());
        // Only the first event is checked, because exitProximity may post more after the release.
        EXPECT_EQ(posts()[0].type(), CGEventType::leftMouseUp);
        EXPECT_EQ(posts()[0].location(), CGPoint(40, 40));
        EXPECT_FALSE(injector->hasPendingRelease());
    }
}

TEST_F(InjectorTest, RepeatedReleaseFailuresLogOncePer5Seconds) {
    inject(sample(EventType::tipDown, pen), {40, 40});
    server->setMouseCreationFails(CGEventType::leftMouseUp, true);
    // Each call tries the owed release again and fails, but no time passes between them, so one
    // message is logged.
    for (int i = 0; i < 3; ++i) injector->endStroke();
    EXPECT_EQ(diagnostics().size(), 1u);
    EXPECT_NE(diagnostics()[0].find("in endActiveStroke"), std::string::npos);
    executor.advance(5);
    injector->endStroke();
    EXPECT_EQ(diagnostics().size(), 2u);
}

TEST_F(InjectorTest, TheOwedReleaseOfAFingerStrokeHasFlagsZero) {
    server->setFlagsState(platform::CGEventSourceStateID::privateState, 0x20000);
    inject(sample(EventType::tipDown, finger), {40, 40});
    recorder->clear();
    injector->endStroke();
    ASSERT_EQ(posts().size(), 1u);
    // The release is built from the kind of stroke it ends: a finger's has zero flags and no
    // tablet subtype, even though no finger sample triggers it.
    EXPECT_TRUE(posts()[0].flagsWereSet());
    EXPECT_EQ(posts()[0].flags(), 0u);
    EXPECT_FALSE(integer(posts()[0], CGEventField::mouseEventSubtype));
}

TEST_F(InjectorTest, ClickAndScrollGoToTheCursorWithFlagsZero) {
    server->setCursor({300, 200});
    injector->click();
    injector->scroll(-12);
    auto events = posts();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type(), CGEventType::leftMouseDown);
    EXPECT_EQ(events[1].type(), CGEventType::leftMouseUp);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].location(), CGPoint(300, 200));
        EXPECT_EQ(integer(events[i], CGEventField::mouseEventClickState), 1);
        EXPECT_EQ(events[i].flags(), 0u);
    }
    const CGEvent& wheel = events[2];
    EXPECT_EQ(wheel.type(), CGEventType::scrollWheel);
    EXPECT_EQ(wheel.creation().units, platform::CGScrollEventUnit::pixel);
    EXPECT_EQ(wheel.creation().wheelCount, 1u);
    // The amount goes to the first wheel with its sign kept, in pixels; the other two stay at
    // zero.
    EXPECT_EQ(wheel.creation().wheels, (std::array<std::int32_t, 3>{-12, 0, 0}));
    EXPECT_EQ(wheel.location(), CGPoint(300, 200));
    EXPECT_TRUE(wheel.flagsWereSet());
    EXPECT_EQ(recorder->timeline()[0].sequence, recorder->timeline()[1].sequence);  // down and up together
}

TEST_F(InjectorTest, ClickAndScrollGuards) {
    injector->scroll(0);
    // An active stroke holds the button down, so a click or scroll in the middle of it must post
    // nothing.
    inject(sample(EventType::tipDown, finger), {1, 1});
    recorder->clear();
    injector->scroll(3);
    injector->click();
    EXPECT_TRUE(posts().empty());
    inject(sample(EventType::tipUp, finger), {1, 1});
    recorder->clear();
    // Both take their location from the cursor, so a cursor that is not finite leaves them no
    // place to post to.
    server->setCursor({std::numeric_limits<double>::infinity(), 0});
    injector->click();
    injector->scroll(3);
    EXPECT_TRUE(posts().empty());
    // Creation failures of clicks and scrolls are silent.
    server->setCursor({1, 1});
    server->setCreationFails(Kind::mouse, true);
    server->setCreationFails(Kind::scrollWheel, true);
    injector->click();
    injector->scroll(3);
    EXPECT_TRUE(posts().empty());
    EXPECT_TRUE(diagnostics().empty());
}

TEST_F(InjectorTest, WithoutAnEventSourceClicksAndScrollsDoNothingButStrokesAreTried) {
    // Must come before the injector is rebuilt, because the fixture's own injector already holds a
    // source.
    server->setSourceCreationFails(true);
    injector = makeInjector();
    EXPECT_FALSE(injector->canPost());
    EXPECT_FALSE(injector->activation()->sourceIdentity());
    injector->click();
    injector->scroll(4);
    EXPECT_TRUE(posts().empty());
    inject(sample(EventType::tipDown, finger), {1, 1});
    ASSERT_EQ(types(), std::vector{CGEventType::leftMouseDown});
    // The stroke's event is created without a source, so it has no source state to report.
    EXPECT_FALSE(posts()[0].creation().sourceStateID);
}

TEST_F(InjectorTest, TheActivationKnowsThisProcessAndTheSourceStateID) {
    ASSERT_TRUE(injector->eventSource());
    auto source = injector->activation()->sourceIdentity();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->pid, 4242);
    // The activation must report the same state ID as the events, since pen events carry the
    // source's ID too.
    EXPECT_EQ(source->stateID, injector->eventSource()->sourceStateID);
}

}  // namespace
}  // namespace quillcast::injectortest
