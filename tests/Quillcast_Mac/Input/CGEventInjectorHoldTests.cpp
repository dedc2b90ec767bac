/*
 * Checks when a pen contact is posted at once, held back, replayed or swallowed, and how gestures
 * and teardown behave around deferred work. A sample enters through inject(); the injector either
 * posts or keeps a pending down, and the manual executor then runs the queued activation request,
 * the expiry and the gesture resolution. Assertions before and after runUntilIdle() or advance()
 * therefore see the two stages apart. Any change of settings or foreground between the stages can
 * void what was waiting, and many tests place a change exactly there.
 */
#include <limits>

#include "tests/Quillcast_Mac/Input/CGEventInjectorFixture.hpp"

namespace quillcast::injectortest {
namespace {

using Records = PencilActivationRecords;

// Real-time input with activation on, the target window in the background.
class HoldTest : public InjectorTest {
  public:
    // The input queue is set first, since holding in the injector itself belongs to real-time
    // input. The front process is the foreground while the one window belongs to the back process,
    // so a down at (100, 100) is held. The final clear drops whatever the setup recorded.
    HoldTest() {
        useInputQueue();
        onInput([&] { injector->setPencilActivationCompatibilityEnabled(true); });
        frontmost(frontPID);
        server->setWindowRows({row(0, backPID, CGRect(0, 0, 500, 500))});
        recorder->clear();
    }
    // Puts the pen down and requires a hold. The assertion ends this helper only, so a test goes
    // on after a failure here.
    void holdDown(CGPoint at = {100, 100}) {
        inject(sample(EventType::tipDown, pen), at);
        ASSERT_TRUE(injector->hasPendingDown());
    }
    // An answer that keeps the down waiting: a target window of the back process, with the front
    // process as the one active before. Both identities carry the start times from the fixture's
    // constructor.
    static Records::TargetResolution heldResolution() {
        return Records::TargetResolution::held({{77, {backPID, 1'700'000'100, 7}, CGRect(0, 0, 500, 500), {}},
                                                {frontPID, 1'700'000'000, 5},
                                                {{1}}});
    }
};

// Posting at once needs proof that the click lands in the frontmost application: the topmost
// window at the point must be its own and known to be opaque. Anything unclear, such as missing
// alpha, an overlay or no window at all, leads to a hold. An overlay at x = 600 does not cover
// (100, 100) and changes nothing.
TEST_F(HoldTest, ADownOverTheFrontmostOpaqueWindowIsPostedAtOnce) {
    struct Case {
        const char* name;
        platform::PropertyList::Array rows;
        bool held;
    } cases[] = {
        {"frontmost opaque", {row(0, frontPID, CGRect(0, 0, 500, 500))}, false},
        {"frontmost translucent", {row(0, frontPID, CGRect(0, 0, 500, 500), 0.5)}, true},
        {"frontmost without alpha", {row(0, frontPID, CGRect(0, 0, 500, 500), std::nullopt)}, true},
        {"overlay above it",
         {row(25, frontPID, CGRect(0, 0, 500, 500)), row(0, frontPID, CGRect(0, 0, 500, 500))},
         true},
        {"overlay elsewhere",
         {row(25, backPID, CGRect(600, 0, 50, 50)), row(0, frontPID, CGRect(0, 0, 500, 500))},
         false},
        {"background window", {row(0, backPID, CGRect(0, 0, 500, 500))}, true},
        {"nothing there", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->setWindowRows(c.rows);
        recorder->clear();
        inject(sample(EventType::tipDown, pen), {100, 100});
        EXPECT_EQ(injector->hasPendingDown(), c.held);
        // Other events may precede the down, such as a proximity event, so the check looks at the
        // last post and accepts an empty list as held.
        EXPECT_EQ(types().empty() || types().back() != CGEventType::leftMouseDown, c.held);
        // Ends the contact in either state, held or posted. The lift and the drained executor then
        // leave no suppression and no queued request for the next case.
        onInput([&] { injector->endStroke(); });
        inject(sample(EventType::tipUp, pen), {100, 100});
        executor.runUntilIdle();
    }
}

TEST_F(HoldTest, AReusedPIDIsNotTheFrontmostApplication) {
    server->setWindowRows({row(0, frontPID, CGRect(0, 0, 500, 500))});
    // The window row still names the same pid, but the start time differs from the foreground
    // identity the injector was given, so the window no longer counts as frontmost and the down is
    // held.
    processes->start(frontPID, {1'700'000'500, 0});  // the pid now names another run
    holdDown();
}

// A modifier key held in either event source state skips the hold, even though the target is in
// the background. Each pass resets its state to 0, so the second one tests the combined state
// alone.
TEST_F(HoldTest, AHeldModifierPostsAtOnce) {
    for (auto state : {platform::CGEventSourceStateID::hidSystemState,
                       platform::CGEventSourceStateID::combinedSessionState}) {
        server->setFlagsState(state, platform::kCGEventFlagMaskShift);
        inject(sample(EventType::tipDown, pen), {100, 100});
        EXPECT_FALSE(injector->hasPendingDown());
        EXPECT_EQ(types().back(), CGEventType::leftMouseDown);
        inject(sample(EventType::tipUp, pen), {100, 100});
        server->setFlagsState(state, 0);
    }
}

// Moves during a hold are buffered up to 64 and must follow the down in order, or the start of the
// stroke would be lost.
TEST_F(HoldTest, SixtyFourMovesAreReplayedBehindTheDeliveredDown) {
    holdDown();
    for (int i = 0; i < 64; ++i) inject(sample(EventType::move, pen), {100.0 + i, 100});
    EXPECT_TRUE(types().empty());
    executor.runUntilIdle();  // the core answers deliver-now: the down goes out on the input queue
    auto t = types();
    // Two events precede the down, the first a proximity event, and then one drag follows for each
    // move: 3 + 64 = 67 posts. The last move, i = 63, lands at x = 163, where the cursor ends as
    // well.
    ASSERT_EQ(t.size(), 3u + 64u);
    EXPECT_EQ(t[0], CGEventType::tabletProximity);
    EXPECT_EQ(t[2], CGEventType::leftMouseDown);
    EXPECT_EQ(posts()[2].location(), CGPoint(100, 100));
    EXPECT_EQ(posts().back().location(), CGPoint(163, 100));
    EXPECT_EQ(t.back(), CGEventType::leftMouseDragged);
    EXPECT_TRUE(injector->isTabletStrokeActive());
    EXPECT_FALSE(injector->hasPendingDown());
    EXPECT_EQ(server->cursor(), CGPoint(163, 100));
}

// Overflowing the buffer gives up the whole contact and not just the extra move, because a stroke
// with a gap would be drawn wrongly. The swallowing has to end, though, so the loop tries each
// event that may end it.
TEST_F(HoldTest, ASixtyFifthMoveSwallowsTheContactUntilLiftHoverOrFinger) {
    enum class End { lift, hover, finger };
    for (End end : {End::lift, End::hover, End::finger}) {
        SCOPED_TRACE(static_cast<int>(end));
        holdDown();
        for (int i = 0; i < 65; ++i) inject(sample(EventType::move, pen), {100, 100});
        EXPECT_FALSE(injector->hasPendingDown());
        executor.runUntilIdle();
        inject(sample(EventType::move, pen), {101, 100});
        // Another down without a lift in between still belongs to the swallowed contact.
        inject(sample(EventType::tipDown, pen), {101, 100});
        EXPECT_TRUE(types().empty());
        if (end == End::lift) {
            inject(sample(EventType::tipUp, pen), {101, 100});
            EXPECT_TRUE(types().empty());  // the down never went out, nor does its up
        } else if (end == End::hover) {
            inject(sample(EventType::hoverEnter, penHover), {101, 100});
            EXPECT_EQ(types().back(), CGEventType::mouseMoved);
        } else {
            // Documented divergence: on the input queue a finger sample ends the suppression.
            inject(sample(EventType::move, fingerHover), {101, 100});
            EXPECT_EQ(types().back(), CGEventType::mouseMoved);
        }
        // With the front process on top, the next down is posted at once, which shows that the
        // suppression has ended without involving the activation. The background window is put
        // back for the next round.
        server->setWindowRows({row(0, frontPID, CGRect(0, 0, 500, 500))});
        recorder->clear();
        inject(sample(EventType::tipDown, pen), {102, 100});
        EXPECT_EQ(types().back(), CGEventType::leftMouseDown);
        inject(sample(EventType::tipUp, pen), {102, 100});
        server->setWindowRows({row(0, backPID, CGRect(0, 0, 500, 500))});
        recorder->clear();
    }
}

// An up without its down would confuse the receiving application, so a lift during the hold
// cancels both, along with the buffered move.
TEST_F(HoldTest, ALiftBeforeDeliveryPostsNeitherDownNorUp) {
    holdDown();
    inject(sample(EventType::move, pen), {101, 100});
    inject(sample(EventType::tipUp, pen), {101, 100});
    executor.advance(1);
    EXPECT_TRUE(types().empty());
    EXPECT_EQ(resolver->resolves, 0);  // the activation request found no hold any more
}

// The resolver asks for an activation and the requester never completes it, so the hold runs into
// its deadline; advancing by 0.2 is enough to pass it. The rest of the contact is then swallowed:
// the moves would otherwise be drags without a down, and the lift an up without one.
TEST_F(HoldTest, AHoldTheActivationDoesNotDeliverInTimePostsNothingForTheContact) {
    resolver->resolution = heldResolution();
    holdDown();
    executor.runUntilIdle();
    EXPECT_EQ(requester->requests, 1);
    executor.advance(0.2);
    EXPECT_FALSE(injector->hasPendingDown());
    inject(sample(EventType::move, pen), {120, 100});
    inject(sample(EventType::move, pen), {130, 100});
    EXPECT_TRUE(types().empty());
    inject(sample(EventType::tipUp, pen), {130, 100});
    EXPECT_TRUE(types().empty());
}

// A move checks the deadline against the clock itself and does not rely on the expiry timer having
// run. A point that is not finite cannot be replayed, so it drops the hold in the same way.
TEST_F(HoldTest, ALateOrNonFiniteMoveDropsTheHold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (bool late : {true, false}) {
        SCOPED_TRACE(late);
        holdDown();
        inject(sample(EventType::move, pen), {101, 100});
        EXPECT_TRUE(injector->hasPendingDown());
        skew = late ? 0.2 : 0;  // the injector's clock reaches the deadline before the expiry fires
        inject(sample(EventType::move, pen), late ? CGPoint{102, 100} : CGPoint{nan, 0});
        EXPECT_FALSE(injector->hasPendingDown());
        // Restoring the clock does not revive the hold: the next move and the lift are still
        // swallowed.
        skew = 0;
        inject(sample(EventType::move, pen), {103, 100});
        inject(sample(EventType::tipUp, pen), {103, 100});
        executor.advance(1);
        EXPECT_TRUE(types().empty());
    }
}

// A held down was judged under the old settings, so a change must not let it go out under new
// ones. `swallows` tells whether the rest of the contact is lost too: after endStrokeMapped the
// next move is posted again, after the others it is not.
TEST_F(HoldTest, EveryInvalidationDropsTheHeldDown) {
    struct Case {
        const char* name;
        std::function<void(CGEventInjector&)> change;
        bool swallows;
    } cases[] = {
        {"gamma", [](CGEventInjector& i) { i.setGamma(2); }, true},
        {"gamma to NaN", [](CGEventInjector& i) { i.setGamma(std::numeric_limits<float>::quiet_NaN()); },
         true},
        {"squeeze action", [](CGEventInjector& i) { i.setSqueezeAction(PencilButtonAction::undo); }, true},
        {"double-tap action", [](CGEventInjector& i) { i.setDoubleTapAction(PencilButtonAction::pan); },
         true},
        {"resolver",
         [](CGEventInjector& i) {
             i.setPencilResolver(
                 [](PencilGesture) { return PencilCommand::builtin(PencilButtonAction::disabled); });
         },
         true},
        {"endStroke", [](CGEventInjector& i) { i.endStroke(); }, true},
        {"endStrokeMapped", [](CGEventInjector& i) { i.endStrokeMapped([](CGPoint p) { return p; }); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings outlast a contact, so each case starts with a new injector and repeats the
        // fixture's setup for it.
        injector = makeInjector();
        useInputQueue();
        onInput([&] { injector->setPencilActivationCompatibilityEnabled(true); });
        frontmost(frontPID);
        recorder->clear();
        holdDown();
        onInput([&] { c.change(*injector); });
        EXPECT_FALSE(injector->hasPendingDown());
        executor.runUntilIdle();
        inject(sample(EventType::move, pen), {110, 100});
        EXPECT_EQ(types().empty(), c.swallows);
    }
}

// NaN compares unequal to itself, so a plain inequality test would count each repeated NaN as a
// change and needlessly void waiting work.
TEST_F(HoldTest, NaNGammaWritesCountOnlyWhenTheyChangeSomething) {
    onInput([&] { injector->setGamma(std::numeric_limits<float>::quiet_NaN()); });
    // Taken after the first NaN write. Writing NaN again adds nothing, going from NaN to 1.0 adds
    // one, and writing 1.0 again adds nothing.
    const auto before = injector->generation();
    onInput([&] { injector->setGamma(std::numeric_limits<float>::quiet_NaN()); });
    EXPECT_EQ(injector->generation(), before);
    onInput([&] { injector->setGamma(1.0f); });
    EXPECT_EQ(injector->generation(), before + 1);
    onInput([&] { injector->setGamma(1.0f); });
    EXPECT_EQ(injector->generation(), before + 1);
}

// Settings from another thread take effect on the input queue, after the samples already queued.
TEST_F(HoldTest, HooksAreReplacedBySynchronousHopsOntoTheInputQueue) {
    std::vector<std::string> seen;
    injector->setOnPointerSample([&](const PencilEvent&) { seen.push_back("first"); });
    inputQueue->async([&] { injector->inject(sample(EventType::move, penHover), {1, 1}); });
    injector->setOnPointerSample([&](const PencilEvent&) { seen.push_back("second"); });
    // The executor has not been run yet: replacing the hook waited for the input queue, which
    // first ran the sample queued earlier with the old hook still in place.
    EXPECT_EQ(seen, std::vector<std::string>{"first"});
    inputQueue->async([&] { injector->inject(sample(EventType::move, penHover), {2, 1}); });
    executor.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));

    bool admittedAsked = false;
    inputQueue->async([&] { injector->inject(sample(EventType::tipDown, pen), {3, 3}); });
    injector->setInputAdmitted([&] {
        admittedAsked = true;
        return false;
    });
    EXPECT_TRUE(injector->hasPendingDown());  // the queued down was held before the hook changed
    executor.runUntilIdle();
    // Holding the down is not the final word: admission is asked again at delivery, and a refusal
    // there keeps the down from being posted.
    EXPECT_TRUE(admittedAsked);
    EXPECT_TRUE(types().empty() || types().back() != CGEventType::leftMouseDown);
}

// Without an input queue the activation core decides on the main thread.
TEST(InjectorMainThreadTest, WithoutAnInputQueueTheActivationDecidesOnTheMainThread) {
    // Local use of the fixture outside TEST_F: the empty TestBody makes the class concrete, so
    // that it can be created as a plain object.
    struct Fixture : InjectorTest {
        void TestBody() override {}
    } f;
    f.injector->setPencilActivationCompatibilityEnabled(true);
    f.inject(sample(EventType::tipDown, pen), {5, 5});
    // The core was asked inside the inject call itself, with no executor run in between.
    EXPECT_EQ(f.resolver->resolves, 1);
    EXPECT_EQ(f.types().back(), CGEventType::leftMouseDown);  // deliver-now
    f.inject(sample(EventType::tipUp, pen), {5, 5});
    f.resolver->resolution = HoldTest::heldResolution();
    f.recorder->clear();
    f.inject(sample(EventType::tipDown, pen), {5, 5});
    // In this mode the hold lives in the activation core, so the test asks the core and not
    // hasPendingDown().
    EXPECT_TRUE(f.injector->activation()->hasPending());
    EXPECT_TRUE(f.types().empty());
    f.injector->endStroke();  // invalidation cancels the activation's hold
    EXPECT_FALSE(f.injector->activation()->hasPending());
}

// Gestures.

class GestureTest : public InjectorTest {
  public:
    // The hold setup is missing here on purpose: gestures run on a plain injector unless a test
    // adds the input queue.
    void gesture(EventType type, CGPoint at = {70, 80}) { inject(sample(type, pen), at); }
    // Collects key downs and ups as (key code, flags) pairs and skips other events, so mouse or
    // proximity posts do not disturb the comparison.
    std::vector<std::pair<std::uint16_t, std::uint64_t>> keys() const {
        std::vector<std::pair<std::uint16_t, std::uint64_t>> out;
        for (const auto& e : posts())
            if (e.type() == CGEventType::keyDown || e.type() == CGEventType::keyUp)
                out.emplace_back(e.creation().keyCode, e.flags());
        return out;
    }
};

TEST_F(GestureTest, BuiltInActionsPostTheirTable) {
    using A = PencilButtonAction;
    // Undo and redo share key 6 and differ in their flags alone, so the flags have to be compared
    // along with the key.
    struct Case {
        A action;
        std::uint16_t key;
        std::uint64_t flags;
    } cases[] = {{A::undo, 6, 0x100000},    {A::redo, 6, 0x120000},    {A::toggleEraser, 14, 0},
                 {A::pan, 49, 0},           {A::brushLarger, 30, 0},   {A::brushSmaller, 33, 0},
                 {A::zoomIn, 24, 0x100000}, {A::zoomOut, 27, 0x100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.action));
        injector->setDoubleTapAction(c.action);
        recorder->clear();
        gesture(EventType::pencilDoubleTap);
        // A gesture only makes a proximity refresh owed; it posts none.
        EXPECT_EQ(types(), (std::vector{CGEventType::keyDown, CGEventType::keyUp}));
        using K = std::pair<std::uint16_t, std::uint64_t>;
        // The up repeats the flags of the down, so both pairs are equal; keyDown below tells them
        // apart.
        EXPECT_EQ(keys(), (std::vector<K>{{c.key, c.flags}, {c.key, c.flags}}));
        EXPECT_FALSE(posts()[0].creation().sourceStateID);  // keys come from no source
        EXPECT_TRUE(posts()[0].creation().keyDown);
        EXPECT_FALSE(posts()[1].creation().keyDown);
    }
}

TEST_F(GestureTest, TheSqueezeRightClicksAtTheGesturePointWithOneNumber) {
    // The seed 99 is the last number used: the first click takes 100 for both its down and its up,
    // which ties the two together, and the next click takes 101.
    injector = makeInjector(27, [] { return 99; });
    gesture(EventType::pencilButton, {70, 80});
    auto events = posts();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type(), CGEventType::rightMouseDown);
    EXPECT_EQ(events[1].type(), CGEventType::rightMouseUp);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].location(), CGPoint(70, 80));
        EXPECT_EQ(events[i].creation().button, platform::CGMouseButton::right);
        EXPECT_EQ(events[i].integerFieldIfSet(CGEventField::mouseEventNumber), 100);
        // Neither flags nor a click count are written on the gesture's click; the event stays as
        // it was created.
        EXPECT_FALSE(events[i].flagsWereSet());
        EXPECT_FALSE(events[i].integerFieldIfSet(CGEventField::mouseEventClickState));
    }
    injector->setSqueezeAction(PencilButtonAction::middleClick);
    recorder->clear();
    gesture(EventType::pencilButton, {70, 80});
    EXPECT_EQ(types(), (std::vector{CGEventType::otherMouseDown, CGEventType::otherMouseUp}));
    EXPECT_EQ(posts()[0].creation().button, platform::CGMouseButton::center);
    EXPECT_EQ(posts()[0].integerFieldIfSet(CGEventField::mouseEventNumber), 101);
}

// Disabled is tried in three settings: as the squeeze action, as a resolver's answer on the main
// thread, and as its answer with the input queue. The last one needs the executor to run before
// the absence of posts means anything.
TEST_F(GestureTest, DisabledPostsNothingWithOrWithoutAResolver) {
    injector->setSqueezeAction(PencilButtonAction::disabled);
    gesture(EventType::pencilButton);
    injector->setPencilResolver(
        [](PencilGesture) { return PencilCommand::builtin(PencilButtonAction::disabled); });
    gesture(EventType::pencilButton);
    useInputQueue();
    gesture(EventType::pencilDoubleTap);
    executor.runUntilIdle();
    EXPECT_TRUE(types().empty());
}

// The gesture crosses threads twice: from the input queue to main for the resolver, and back for
// posting. Nothing is posted before the executor runs, and the resolver must see main as current,
// not the input queue.
TEST_F(GestureTest, AResolverKeyAnswerIsResolvedOnMainAndPostedOnTheInputQueue) {
    useInputQueue();
    std::vector<PencilGesture> asked;
    bool resolvedOnMain = false;
    injector->setPencilResolver([&](PencilGesture g) {
        asked.push_back(g);
        resolvedOnMain = executor.mainQueue()->isCurrent() && !inputQueue->isCurrent();
        return PencilCommand::key(0, 0x40000);
    });
    gesture(EventType::pencilDoubleTap);
    EXPECT_TRUE(keys().empty());
    executor.runUntilIdle();
    EXPECT_EQ(asked, std::vector{PencilGesture::doubleTap});
    EXPECT_TRUE(resolvedOnMain);
    using K = std::pair<std::uint16_t, std::uint64_t>;
    EXPECT_EQ(keys(), (std::vector<K>{{0, 0x40000}, {0, 0x40000}}));
}

// A gesture belongs to the state in which it was made. The test places a change in both gaps,
// between the gesture and its resolution and between resolution and posting, and no key may come
// out in either case.
TEST_F(GestureTest, AChangeBeforeResolutionDropsTheGesture) {
    struct Case {
        const char* name;
        std::function<void(GestureTest&)> change;
        bool afterResolution;
    } cases[] = {
        {"gamma before", [](GestureTest& t) { t.injector->setGamma(0.5f); }, false},
        {"frontmost before", [](GestureTest& t) { t.frontmost(backPID); }, false},
        {"grant before", [](GestureTest& t) { t.injector->setInputAdmitted([] { return false; }); }, false},
        {"gamma after", [](GestureTest& t) { t.injector->setGamma(0.5f); }, true},
        {"frontmost after", [](GestureTest& t) { t.frontmost(backPID); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        injector = makeInjector();
        useInputQueue();
        frontmost(frontPID);
        int resolutions = 0;
        injector->setPencilResolver([&](PencilGesture) {
            ++resolutions;
            // Changing the settings inside the resolver puts the change after the question but
            // before its answer can be posted.
            if (c.afterResolution) onInput([&] { c.change(*this); });
            return PencilCommand::builtin(PencilButtonAction::undo);
        });
        recorder->clear();
        gesture(EventType::pencilButton);
        if (!c.afterResolution) onInput([&] { c.change(*this); });
        executor.runUntilIdle();
        // A change before resolution stops the gesture early, so the resolver is not even asked; a
        // later change discards an answer already given.
        EXPECT_EQ(resolutions, c.afterResolution ? 1 : 0);
        EXPECT_TRUE(keys().empty());
    }
}

// A pair is posted whole or not at all. For the click, only the creation of the up fails, yet no
// down appears either: a down alone would leave the button pressed.
TEST_F(GestureTest, AFailedKeystrokePostsNothingAndLogs) {
    server->setCreationFails(platform::CGEventCreation::Kind::keyboard, true);
    gesture(EventType::pencilDoubleTap);
    EXPECT_TRUE(keys().empty());
    ASSERT_EQ(diagnostics().size(), 1u);
    EXPECT_NE(diagnostics()[0].find("in postKeystroke"), std::string::npos);
    server->setMouseCreationFails(CGEventType::rightMouseUp, true);
    executor.advance(5);
    gesture(EventType::pencilButton);
    EXPECT_TRUE(types().empty());
    EXPECT_NE(diagnostics().back().find("in postRightClick"), std::string::npos);
}

// Teardown: callbacks and deferred blocks that outlive or release the injector.

TEST_F(InjectorTest, AnObserverMayReleaseTheInjector) {
    // The observer drops the fixture's reference while inject() is still running, so the injector
    // has to keep itself alive until the call ends. The mouse move is still posted.
    injector->setOnPointerSample([this](const PencilEvent&) { injector.reset(); });
    // A plain pointer, so that the test itself does not hold the injector alive.
    auto* raw = injector.get();
    raw->inject(sample(EventType::move, penHover), {1, 1});
    EXPECT_FALSE(injector);
    EXPECT_EQ(types().back(), CGEventType::mouseMoved);
}

TEST_F(InjectorTest, AResolverMayReleaseTheInjector) {
    useInputQueue();
    // The resolver runs from a deferred block on main. Its answer would be an undo keystroke, but
    // with the injector released nothing is left to post it.
    injector->setPencilResolver([this](PencilGesture) {
        injector.reset();
        return PencilCommand::builtin(PencilButtonAction::undo);
    });
    inject(sample(EventType::pencilButton, pen), {1, 1});
    executor.runUntilIdle();
    EXPECT_FALSE(injector);
    for (auto t : types()) EXPECT_NE(t, CGEventType::keyDown);
}

// Queues an activation request, an expiry and a gesture resolution, then releases the injector
// before any of them can run. Advancing by a second gives the blocks and timers their turn; they
// must find the injector gone and post nothing.
TEST_F(InjectorTest, DeferredWorkOutlivingTheInjectorDoesNothing) {
    useInputQueue();
    onInput([&] { injector->setPencilActivationCompatibilityEnabled(true); });
    server->setWindowRows({row(0, backPID, CGRect(0, 0, 500, 500))});
    injector->setPencilResolver(
        [](PencilGesture) { return PencilCommand::builtin(PencilButtonAction::undo); });
    inject(sample(EventType::tipDown, pen), {100, 100});  // hold: activation request and expiry queued
    inject(sample(EventType::tipUp, pen), {100, 100});
    inject(sample(EventType::pencilButton, pen), {1, 1});  // resolution queued on main
    // Cleared before the release, so that whatever is recorded afterwards can only come from the
    // deferred work.
    recorder->clear();
    injector.reset();
    executor.advance(1);
    EXPECT_TRUE(types().empty());
}

TEST_F(InjectorTest, AnAdmissionCheckMayReleaseTheInjectorDuringDelivery) {
    useInputQueue();
    onInput([&] { injector->setPencilActivationCompatibilityEnabled(true); });
    server->setWindowRows({row(0, backPID, CGRect(0, 0, 500, 500))});
    int calls = 0;
    injector->setInputAdmitted([&] {
        // The third check is where the injector disappears, and the final expectation shows that
        // one held down leads to at least three checks. The code after such a check must not rely
        // on the fixture's reference still keeping the injector alive.
        if (++calls == 3) injector.reset();
        return true;
    });
    inject(sample(EventType::tipDown, pen), {100, 100});
    executor.advance(1);
    EXPECT_FALSE(injector);
}

}  // namespace
}  // namespace quillcast::injectortest
