/*
 * Drives two small state holders for finger input by hand, one event or sample at a time, and
 * compares both the output and the state left behind. FingerDrawClutchStateMachine turns contact
 * events into hover and stroke actions, depending on whether the clutch key is down when the
 * contact starts. FingerScrollState turns successive centroid heights into whole scroll deltas,
 * carrying the fraction over. Neither needs a clock or an event queue, so each case sets its
 * starting fields directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "Quillcast_Mac/Input/FingerDrawClutchStateMachine.hpp"
#include "Quillcast_Mac/Input/FingerScrollState.hpp"

namespace quillcast {
namespace {

using A = FingerDrawClutchAction;
using Actions = FingerDrawClutchStateMachine::Actions;

// K, C, W, S, O: keyPressed, fingerContactActive, contactStartedWithEnter, strokeActive,
// contactOwnedStroke.
FingerDrawClutchStateMachine state(bool k, bool c, bool w, bool s, bool o) {
    // The flags go in by position and share one type, so swapping two would still compile and
    // quietly change what the tables test.
    return FingerDrawClutchStateMachine{k, c, w, s, o};
}

// The key counts only as a contact starts: a later move with it held keeps hovering, and a stroke
// goes on dragging after it is released. An enter during a stroke closes that stroke before
// opening the new contact, so strokes never nest. Exit and cancel clear the contact and stroke
// flags but leave keyPressed alone.
TEST(FingerDrawClutchStateMachine, StepFollowsTheContactAndTheClutch) {
    struct Case {
        const char* name;
        FingerDrawClutchStateMachine before;
        EventType type;
        Actions actions;
        FingerDrawClutchStateMachine after;
    };
    // Some rows start from leftover flags on purpose. A first move clears a stale
    // contactOwnedStroke; an exit with neither contact nor stroke leaves stale flags as they are;
    // a cancel with a stroke but no contact still ends it.
    const std::vector<Case> cases{
        {"first move hovers", state(0, 0, 0, 0, 1), EventType::move, {A::hoverMove}, state(0, 1, 0, 0, 0)},
        {"first move with the clutch draws",
         state(1, 0, 0, 0, 0),
         EventType::move,
         {A::beginStroke, A::dragMove},
         state(1, 1, 0, 1, 1)},
        {"move while drawing drags",
         state(0, 1, 1, 1, 1),
         EventType::move,
         {A::dragMove},
         state(0, 1, 1, 1, 1)},
        {"move while touching hovers",
         state(1, 1, 0, 0, 0),
         EventType::move,
         {A::hoverMove},
         state(1, 1, 0, 0, 0)},
        {"enter", state(0, 0, 0, 0, 0), EventType::hoverEnter, {A::hoverEnter}, state(0, 1, 1, 0, 0)},
        {"enter with the clutch",
         state(1, 0, 0, 0, 0),
         EventType::hoverEnter,
         {A::hoverEnter, A::beginStroke},
         state(1, 1, 1, 1, 1)},
        {"enter during a stroke ends it",
         state(0, 1, 0, 1, 1),
         EventType::hoverEnter,
         {A::endStroke, A::hoverEnter},
         state(0, 1, 1, 0, 0)},
        {"enter during a stroke, clutch held",
         state(1, 1, 0, 1, 1),
         EventType::hoverEnter,
         {A::endStroke, A::hoverEnter, A::beginStroke},
         state(1, 1, 1, 1, 1)},
        {"exit of a stroke",
         state(1, 1, 1, 1, 1),
         EventType::hoverExit,
         {A::endStroke, A::hoverExit},
         state(1, 0, 0, 0, 0)},
        {"exit of a hover", state(0, 1, 1, 0, 0), EventType::hoverExit, {A::hoverExit}, state(0, 0, 0, 0, 0)},
        {"cancel of a stroke",
         state(0, 0, 0, 1, 0),
         EventType::cancel,
         {A::endStroke, A::hoverExit},
         state(0, 0, 0, 0, 0)},
        {"exit without contact", state(1, 0, 1, 0, 1), EventType::hoverExit, {}, state(1, 0, 1, 0, 1)},
        {"tip-down does nothing", state(0, 1, 0, 0, 0), EventType::tipDown, {}, state(0, 1, 0, 0, 0)},
        {"tip-up does nothing", state(0, 1, 0, 1, 1), EventType::tipUp, {}, state(0, 1, 0, 1, 1)},
        {"scroll does nothing", state(0, 1, 0, 0, 0), EventType::fingerScroll, {}, state(0, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // step changes the machine in place, so it runs on a copy of the case's starting state.
        FingerDrawClutchStateMachine m = c.before;
        PencilEvent e;
        e.type = c.type;
        EXPECT_TRUE(m.step(e) == c.actions);
        EXPECT_EQ(m, c.after);
    }
}

// A delta is the centroid's change times the height plus the kept remainder; the whole part is
// returned and the rest stays. Passing false flips the sign.
TEST(FingerScrollState, DeltasFollowTheCentroidAndKeepTheFraction) {
    FingerScrollState s;
    s.isInProgress = true;
    s.lastCentroid = 0.2f;
    EXPECT_EQ(s.update(true, 0.5f, 744), 223);  // 0.3 of 744 = 223.2
    EXPECT_NEAR(s.remainder, 0.2, 1e-5);
    EXPECT_EQ(*s.lastCentroid, 0.5f);
    // The kept fraction and 0.85 of a point make one more point.
    const float next = static_cast<float>(0.5 + 0.85 / 744);
    EXPECT_EQ(s.update(true, next, 744), 1);

    FingerScrollState inverted;
    // Setting lastCentroid is enough to get a delta. The way back gives exactly 223, as the kept
    // -0.2 cancels the fraction of 223.2.
    inverted.lastCentroid = 0.2f;
    EXPECT_EQ(inverted.update(false, 0.5f, 744), -223);
    EXPECT_EQ(inverted.update(false, 0.2f, 744), 223);
}

TEST(FingerScrollState, BadSamplesAndMissingStartsChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::optional<double> start;
        float y;
        double height;
    };
    const std::vector<Case> cases{
        {"no start", std::nullopt, 0.5f, 744},
        {"y below 0", 0.5, -0.01f, 744},
        {"y above 1", 0.5, 1.01f, 744},
        {"y not a number", 0.5, std::numeric_limits<float>::quiet_NaN(), 744},
        {"y infinite", 0.5, std::numeric_limits<float>::infinity(), 744},
        {"zero height", 0.5, 0.7f, 0},
        {"negative height", 0.5, 0.7f, -744},
        {"infinite height", 0.5, 0.7f, inf},
        {"height not a number", 0.5, 0.7f, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FingerScrollState s;
        s.isInProgress = true;
        s.lastCentroid = c.start;
        // Not zero, so that a rejected sample which reset the remainder would show up in the
        // comparison.
        s.remainder = 0.25;
        const FingerScrollState before = s;
        EXPECT_EQ(s.update(true, c.y, c.height), 0);
        // Compares the whole state: a bad sample must not become the new lastCentroid, and without
        // a start even a valid one does not become the start.
        EXPECT_EQ(s, before);
    }
    // The edges themselves are samples.
    FingerScrollState s;
    s.lastCentroid = 0.5;
    EXPECT_EQ(s.update(true, 1.0f, 100), 50);
    EXPECT_EQ(s.update(true, 0.0f, 100), -100);
}

// Converting a double beyond the int range is undefined behaviour in C++, hence the clamp. The
// excess is dropped, not kept as remainder: a carried 1e300 would cancel the second move, which
// still gives the full negative limit.
TEST(FingerScrollState, HugeDeltasAreClampedBeforeTheyBecomeIntegers) {
    FingerScrollState s;
    s.lastCentroid = 0;
    EXPECT_EQ(s.update(true, 1.0f, 1e300), 2147483647);
    EXPECT_EQ(s.update(true, 0.0f, 1e300), -2147483647);
    EXPECT_EQ(s.update(false, 1.0f, 1e300), -2147483647);
}

}  // namespace
}  // namespace quillcast
