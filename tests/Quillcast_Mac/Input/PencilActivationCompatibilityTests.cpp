#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "Quillcast_Mac/Input/PencilActivationCompatibility.hpp"
#include "Quillcast_Mac/Input/PencilActivationWork.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"

namespace quillcast {
namespace {

using platform::CGPoint;
using platform::CGRect;
using platform::ManualExecutor;
using Core = PencilActivationCompatibility;
using Phase = Core::Phase;
using Verdict = Core::WindowVerdict;
using Evidence = Core::WindowEvidence;

const EventFlags pen = EventFlags::flag1;
const EventFlags penHover = EventFlags::flag1 | EventFlags::flag8;
const EventFlags finger{};

Core::Target target() {
    return Core::Target{
        77, {901, 1'700'000'000, 5}, CGRect(100, 100, 800, 600), {{1, CGRect(0, 0, 1920, 1080), 0}}};
}

class FakeResolver final : public PencilActivationResolving {
  public:
    bool modifiersAreClear() override { return modifiersClear; }
    Records::TargetResolution resolveTarget(CGPoint) override {
        ++resolves;
        return resolution;
    }
    std::optional<Records::TargetWindowSnapshot> targetWindowSnapshot(const Records::Target&) override {
        ++snapshots;
        if (snapshotAnswers.empty()) return std::nullopt;
        auto answer = snapshotAnswers.front();
        snapshotAnswers.erase(snapshotAnswers.begin());
        return answer;
    }
    Records::WindowVerdict windowEvidence(const Records::Context&, Records::WindowEvidence) override {
        evidenceTimes.push_back(now());
        return verdict;
    }

    std::function<double()> now;
    bool modifiersClear = true;
    Records::TargetResolution resolution =
        Records::TargetResolution::held({target(), {500, 1'600'000'000, 9}, {{1, 2, 3}}});
    std::vector<std::optional<Records::TargetWindowSnapshot>> snapshotAnswers;
    Records::WindowVerdict verdict = Records::WindowVerdict::originalFrontmost;
    int resolves = 0;
    int snapshots = 0;
    std::vector<double> evidenceTimes;
};

class FakeRequester final : public PencilActivationRequesting {
  public:
    struct Call {
        Records::Context context;
        double deadline;
        RequestCheckpoint checkpoint;
        Completion completion;
        std::shared_ptr<PencilActivationWork> work;
    };
    std::shared_ptr<PencilActivationCancellation> request(const Records::Context& context, double deadline,
                                                          RequestCheckpoint checkpoint,
                                                          Completion completion) override {
        if (busy) return nullptr;
        calls.push_back(
            {context, deadline, std::move(checkpoint), std::move(completion), PencilActivationWork::make()});
        return calls.back().work;
    }
    bool busy = false;
    std::vector<Call> calls;
};

class FakeGuard final : public PencilActivationInputGuard {
  public:
    bool isValid() const override {
        ++validityChecks;
        if (clock) checkTimes.push_back(clock());
        return valid && !cancelled;
    }
    void cancel() override { cancelled = true; }
    bool valid = true;
    bool cancelled = false;
    mutable int validityChecks = 0;
    std::function<double()> clock;
    mutable std::vector<double> checkTimes;
};

class FakeGuardFactory final : public PencilActivationGuarding {
  public:
    std::shared_ptr<PencilActivationInputGuard> makeGuard(Records::SourceIdentity source,
                                                          Invalidated inv) override {
        sources.push_back(source);
        if (fails) return nullptr;
        invalidated = std::move(inv);
        last = std::make_shared<FakeGuard>();
        last->valid = startValid;
        last->clock = clock;
        return last;
    }
    bool fails = false;
    bool startValid = true;
    std::function<double()> clock;
    std::vector<Records::SourceIdentity> sources;
    Invalidated invalidated;
    std::shared_ptr<FakeGuard> last;
};

// One core on the manual executor with fakes; `skew` moves the core's clock without firing timers.
class PencilActivationCompatibilityTest : public ::testing::Test {
  public:
    explicit PencilActivationCompatibilityTest(int majorVersion = 27) {
        resolver->now = [this] { return now(); };
        guards->clock = [this] { return now(); };
        core = Core::make(
            {resolver, requester, std::make_shared<LivePencilActivationScheduler>(), guards},
            [this] { return now(); }, majorVersion,
            [this](const Core::Context&, Core::Checkpoint checkpoint) {
                return checkpoint == Core::Checkpoint::beforeActivation ? admitBeforeActivation
                                                                        : admitBeforeDown;
            },
            [this](const Core::State& state) {
                states.push_back(state);
                if (onState) onState(state);
            },
            std::make_shared<platform::SeededSecRandom>(1));
        core->setSource(4242, 77);
        states.clear();
    }

    double now() const { return executor.now() + skew; }

    Core::Deliver deliverer(std::string name) {
        return [this, name](const Core::DeliverCheckpoint& checkpoint) {
            if (beforePosting) beforePosting();
            if (checkpoint && !checkpoint()) return false;
            posted.push_back(name);
            return true;
        };
    }

    bool offer(EventType type, EventFlags flags, std::string name = "", CGPoint point = {300, 300},
               bool enabled = true, bool buttonDown = false) {
        PencilEvent event(type, flags, 0.5f, 0.5f, 0.3f, 1, 0, 0);
        return core->admitDown(
            event, enabled, buttonDown, [this] { return stillWanted; },
            deliverer(name.empty() ? std::string("sample") : name), point);
    }

    std::vector<Phase> phases() const {
        std::vector<Phase> out;
        for (auto& s : states) out.push_back(s.phase);
        return out;
    }
    std::optional<std::string> lastReason() const {
        return states.empty() ? std::nullopt : states.back().reason;
    }

    // Holds a down and takes it to waiting for the foreground, with the target not yet frontmost.
    void holdUntilWaiting() {
        const std::size_t before = requester->calls.size();
        ASSERT_TRUE(offer(EventType::tipDown, pen, "down"));
        ASSERT_EQ(requester->calls.size(), before + 1);
        ASSERT_TRUE(requester->calls.back().checkpoint(Evidence::pointHit));
        requester->calls.back().completion([this](Core::WindowCheckCallback callback) {
            ++rechecks;
            recheck = std::move(callback);
        });
    }

    ManualExecutor executor;
    double skew = 0;
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<FakeRequester> requester = std::make_shared<FakeRequester>();
    std::shared_ptr<FakeGuardFactory> guards = std::make_shared<FakeGuardFactory>();
    std::shared_ptr<Core> core;
    std::vector<Core::State> states;
    std::function<void(const Core::State&)> onState;
    std::function<void()> beforePosting;
    std::vector<std::string> posted;
    bool admitBeforeActivation = true;
    bool admitBeforeDown = true;
    bool stillWanted = true;
    int rechecks = 0;
    Core::WindowCheckCallback recheck;
};

TEST_F(PencilActivationCompatibilityTest, DownOnABackgroundWindowIsHeldThenPostedWithItsMovesInOrder) {
    ASSERT_TRUE(offer(EventType::tipDown, pen, "down"));
    ASSERT_EQ(requester->calls.size(), 1u);
    EXPECT_DOUBLE_EQ(requester->calls[0].deadline, 1000.2);
    EXPECT_EQ(requester->calls[0].context.target, target());
    EXPECT_EQ(guards->sources, (std::vector<Core::SourceIdentity>{{4242, 77}}));
    executor.advance(0.01);
    EXPECT_TRUE(offer(EventType::move, pen, "m1"));
    EXPECT_TRUE(offer(EventType::move, pen, "m2"));
    EXPECT_TRUE(requester->calls[0].checkpoint(Evidence::pointHit));
    requester->calls[0].completion(
        [this](Core::WindowCheckCallback callback) { recheck = std::move(callback); });
    EXPECT_TRUE(offer(EventType::move, pen, "m3"));
    resolver->verdict = Verdict::targetFrontmost;
    executor.advance(0.008);
    ASSERT_TRUE(recheck);
    EXPECT_TRUE(posted.empty());
    recheck(Evidence::pointHit);
    EXPECT_EQ(posted, (std::vector<std::string>{"down", "m1", "m2", "m3"}));
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::pending, Phase::requested, Phase::waitingForeground,
                                            Phase::delivered}));
    EXPECT_FALSE(lastReason());
    EXPECT_FALSE(core->hasPending());
    EXPECT_FALSE(core->suppressUntilLift());
    EXPECT_TRUE(guards->last->cancelled);
    // The contact goes on unheld.
    EXPECT_FALSE(offer(EventType::move, pen));
    executor.advance(1);
    EXPECT_EQ(states.size(), 4u);
}

TEST_F(PencilActivationCompatibilityTest, OnlyAClearPencilDownFromVersion27IsEverHeld) {
    struct Case {
        const char* name;
        int majorVersion;
        bool enabled, buttonDown, modifiersClear;
        EventType type;
        EventFlags flags;
        bool held;
    };
    const Case cases[] = {
        {"macOS 26", 26, true, false, true, EventType::tipDown, pen, false},
        {"macOS 27", 27, true, false, true, EventType::tipDown, pen, true},
        {"macOS 28", 28, true, false, true, EventType::tipDown, EventFlags::flag2, true},
        {"disabled", 27, false, false, true, EventType::tipDown, pen, false},
        {"pencil button held", 27, true, true, true, EventType::tipDown, pen, false},
        {"modifier held", 27, true, false, false, EventType::tipDown, pen, false},
        {"finger down", 27, true, false, true, EventType::tipDown, finger, false},
        {"pencil move", 27, true, false, true, EventType::move, pen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto resolver = std::make_shared<FakeResolver>();
        resolver->now = [this] { return now(); };
        resolver->modifiersClear = c.modifiersClear;
        auto local = Core::make(
            {resolver, requester, std::make_shared<LivePencilActivationScheduler>(), guards},
            [this] { return now(); }, c.majorVersion, [](auto&, auto) { return true; },
            [](const Core::State&) {});
        local->setSource(4242, 77);
        PencilEvent event(c.type, c.flags, 0.5f, 0.5f, 0.3f, 1, 0, 0);
        EXPECT_EQ(
            local->admitDown(event, c.enabled, c.buttonDown, [] { return true; }, deliverer("down"), {1, 1}),
            c.held);
        EXPECT_EQ(local->hasPending(), c.held);
        if (!c.held) {
            EXPECT_EQ(resolver->resolves, 0);
        }
    }
}

TEST_F(PencilActivationCompatibilityTest, DeliverNowPassesTheDownAndHoldsNothing) {
    resolver->resolution = Core::TargetResolution::deliverNow();
    EXPECT_FALSE(offer(EventType::tipDown, pen));
    EXPECT_FALSE(core->hasPending());
    EXPECT_FALSE(core->suppressUntilLift());
    EXPECT_TRUE(states.empty());
}

TEST_F(PencilActivationCompatibilityTest, RefusedSwallowsTheContactUntilTheLift) {
    resolver->resolution = Core::TargetResolution::refused();
    EXPECT_TRUE(offer(EventType::tipDown, pen));
    EXPECT_FALSE(core->hasPending());
    EXPECT_TRUE(offer(EventType::move, pen));
    EXPECT_TRUE(offer(EventType::pencilButton, pen));
    EXPECT_FALSE(offer(EventType::move, finger));  // fingers are never swallowed
    EXPECT_TRUE(offer(EventType::tipUp, pen));     // swallowed too, and clears it
    EXPECT_FALSE(core->suppressUntilLift());
    EXPECT_FALSE(offer(EventType::move, pen));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(guards->sources.empty());
}

TEST_F(PencilActivationCompatibilityTest, AHoverClearsTheSuppressionAndPasses) {
    resolver->resolution = Core::TargetResolution::refused();
    EXPECT_TRUE(offer(EventType::tipDown, pen));
    EXPECT_FALSE(offer(EventType::move, penHover));
    EXPECT_FALSE(core->suppressUntilLift());
    EXPECT_FALSE(offer(EventType::move, pen));

    EXPECT_TRUE(offer(EventType::tipDown, pen));
    EXPECT_FALSE(offer(EventType::hoverExit, pen));
    EXPECT_FALSE(core->suppressUntilLift());
}

TEST_F(PencilActivationCompatibilityTest, AFingerSampleCancelsTheHoldAndPassesWhileThePencilStaysSwallowed) {
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    EXPECT_FALSE(offer(EventType::move, finger));
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::pending, Phase::cancelled}));
    EXPECT_FALSE(lastReason());
    EXPECT_TRUE(guards->last->cancelled);
    EXPECT_TRUE(requester->calls[0].work->isCancelled());
    EXPECT_TRUE(core->suppressUntilLift());
    EXPECT_TRUE(offer(EventType::move, pen));
    EXPECT_TRUE(offer(EventType::tipUp, pen));
    EXPECT_FALSE(core->suppressUntilLift());
    EXPECT_TRUE(posted.empty());
}

TEST_F(PencilActivationCompatibilityTest, SamplesDuringAHoldEndItAsTheirKindAsks) {
    struct Case {
        const char* name;
        EventType type;
        EventFlags flags;
        CGPoint point;
        bool swallowed;
        bool suppressedAfter;
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"lift", EventType::tipUp, pen, {300, 300}, true, false},
        {"cancel", EventType::cancel, pen, {300, 300}, true, false},
        {"hover move", EventType::move, penHover, {300, 300}, false, false},
        {"hover exit", EventType::hoverExit, pen, {300, 300}, false, false},
        {"squeeze", EventType::pencilButton, pen, {300, 300}, true, true},
        {"double tap", EventType::pencilDoubleTap, pen, {300, 300}, true, true},
        {"second down", EventType::tipDown, pen, {300, 300}, true, true},
        {"gesture without pencil bits", EventType::pencilBarrelRoll, finger, {300, 300}, true, true},
        {"move at NaN", EventType::move, pen, {nan, 300}, true, true},
        {"move at infinity", EventType::move, pen, {300, -inf}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        states.clear();
        core->setSuppressUntilLift(false);
        ASSERT_TRUE(offer(EventType::tipDown, pen));
        ASSERT_TRUE(core->hasPending());
        EXPECT_EQ(offer(c.type, c.flags, "", c.point), c.swallowed);
        EXPECT_FALSE(core->hasPending());
        EXPECT_EQ(phases(), (std::vector<Phase>{Phase::pending, Phase::cancelled}));
        EXPECT_EQ(core->suppressUntilLift(), c.suppressedAfter);
    }
    EXPECT_TRUE(posted.empty());
}

TEST_F(PencilActivationCompatibilityTest, The65thMoveDropsTheHold) {
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(offer(EventType::move, pen));
    EXPECT_TRUE(core->hasPending());
    EXPECT_TRUE(offer(EventType::move, pen));
    EXPECT_FALSE(core->hasPending());
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::pending, Phase::dropped}));
    EXPECT_FALSE(lastReason());
    EXPECT_TRUE(offer(EventType::move, pen));  // the rest of the contact is swallowed
}

TEST_F(PencilActivationCompatibilityTest, AMoveAtTheDeadlineDropsTheHold) {
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    skew = 0.2;  // the core's clock reaches the deadline before its timer has run
    EXPECT_TRUE(offer(EventType::move, pen));
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::pending, Phase::dropped}));
    EXPECT_FALSE(lastReason());
}

TEST_F(PencilActivationCompatibilityTest, AGuardNotReadyIsRetriedEvery2msThenTheOnsetDeadlineEndsTheHold) {
    guards->startValid = false;
    std::optional<double> droppedAt;
    onState = [&](const Core::State& state) {
        if (state.phase == Phase::dropped) droppedAt = executor.now();
    };
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    executor.advance(1);
    const auto& checks = guards->last->checkTimes;
    ASSERT_GE(checks.size(), 100u);
    for (std::size_t i = 1; i < checks.size(); ++i) EXPECT_LE(checks[i] - checks[i - 1], 0.002 + 1e-9);
    EXPECT_LT(checks.back(), 1000.2);
    EXPECT_TRUE(requester->calls.empty());
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::pending, Phase::dropped}));
    EXPECT_EQ(lastReason(), "onsetDeadline");
    ASSERT_TRUE(droppedAt);
    EXPECT_NEAR(*droppedAt, 1000.2, 1e-9);
    EXPECT_TRUE(guards->last->cancelled);
}

TEST_F(PencilActivationCompatibilityTest, AGuardThatBecomesReadyStartsTheRequestAtTheNextRetry) {
    guards->startValid = false;
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    executor.advance(0.005);
    EXPECT_TRUE(requester->calls.empty());
    guards->last->valid = true;
    executor.advance(0.001);
    ASSERT_EQ(requester->calls.size(), 1u);
    EXPECT_DOUBLE_EQ(requester->calls[0].deadline, 1000.2);
}

TEST_F(PencilActivationCompatibilityTest, HoldsWithoutAGuardOrAWorkerEndWithTheirReason) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> stateID;
        bool factoryFails, busy;
        const char* reason;
    };
    const Case cases[] = {
        {"no event source", std::nullopt, false, false, "inputGuardUnavailable"},
        {"combined session state", 0, false, false, "inputGuardUnavailable"},
        {"HID system state", 1, false, false, "inputGuardUnavailable"},
        {"private state", -1, false, false, "inputGuardUnavailable"},
        {"no guard possible", 77, true, false, "inputGuardUnavailable"},
        {"requester busy", 77, false, true, "activationWorkerBusy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core->setSource(4242, c.stateID);
        core->setSuppressUntilLift(false);
        guards->fails = c.factoryFails;
        requester->busy = c.busy;
        states.clear();
        EXPECT_TRUE(offer(EventType::tipDown, pen));
        EXPECT_EQ(phases(), (std::vector<Phase>{Phase::pending, Phase::dropped}));
        EXPECT_EQ(lastReason(), c.reason);
        EXPECT_TRUE(core->suppressUntilLift());
        EXPECT_TRUE(offer(EventType::move, pen));
    }
}

TEST_F(PencilActivationCompatibilityTest, SetSourceKeepsOnlyAnIdentityOfOurOwn) {
    core->setSource(0, 77);
    EXPECT_FALSE(core->sourceIdentity());
    core->setSource(4242, 2);
    EXPECT_EQ(core->sourceIdentity(), (Core::SourceIdentity{4242, 2}));
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    states.clear();
    core->setSource(4242, 77);
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::cancelled}));
}

TEST_F(PencilActivationCompatibilityTest, TheForegroundIsPolledAtMostEvery8msAndTheDeadlineDropsTheHold) {
    holdUntilWaiting();
    executor.advance(0.5);
    const auto& times = resolver->evidenceTimes;
    ASSERT_GE(times.size(), 25u);  // one at the checkpoint, then polls until the deadline
    for (std::size_t i = 2; i < times.size(); ++i) EXPECT_LE(times[i] - times[i - 1], 0.008 + 1e-9);
    EXPECT_LT(times.back(), 1000.2);
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::pending, Phase::requested, Phase::waitingForeground,
                                            Phase::dropped}));
    EXPECT_FALSE(lastReason());
    EXPECT_EQ(rechecks, 0);
    EXPECT_TRUE(posted.empty());
}

TEST_F(PencilActivationCompatibilityTest, NothingIsDeliveredAtOrAfterTheDeadline) {
    // The re-check answers only after the deadline: the timer has dropped the hold by then.
    holdUntilWaiting();
    resolver->verdict = Verdict::targetFrontmost;
    executor.advance(0.008);
    ASSERT_EQ(rechecks, 1);
    executor.advance(0.2);
    EXPECT_EQ(states.back().phase, Phase::dropped);
    recheck(Evidence::pointHit);
    EXPECT_TRUE(posted.empty());

    // The deliver checkpoint refuses once the deadline has passed while posting.
    states.clear();
    core->setSuppressUntilLift(false);
    resolver->verdict = Verdict::originalFrontmost;
    holdUntilWaiting();
    resolver->verdict = Verdict::targetFrontmost;
    executor.advance(0.008);
    ASSERT_EQ(rechecks, 2);
    beforePosting = [this] { skew = 0.3; };
    recheck(Evidence::pointHit);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(states.back().phase, Phase::dropped);
    EXPECT_TRUE(core->suppressUntilLift());
}

TEST_F(PencilActivationCompatibilityTest, RefusalsAtTheCheckpointsDropTheHoldWithoutAReason) {
    struct Case {
        const char* name;
        std::function<void(PencilActivationCompatibilityTest&)> arrange;
        bool atActivation;  // refused at the requester's checkpoint, else before the down is posted
    };
    const Case cases[] = {
        {"another application came forward", [](auto& t) { t.resolver->verdict = Verdict::mismatch; }, true},
        {"admission declines activation", [](auto& t) { t.admitBeforeActivation = false; }, true},
        {"input no longer wanted", [](auto& t) { t.stillWanted = false; }, true},
        {"guard saw something", [](auto& t) { t.guards->last->valid = false; }, true},
        {"admission declines the down", [](auto& t) { t.admitBeforeDown = false; }, false},
        {"window changed at the re-check", [](auto& t) { t.resolver->verdict = Verdict::mismatch; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        states.clear();
        resolver->verdict = Verdict::originalFrontmost;
        admitBeforeActivation = admitBeforeDown = stillWanted = true;
        core->setSuppressUntilLift(false);
        requester->calls.clear();
        ASSERT_TRUE(offer(EventType::tipDown, pen, "down"));
        if (c.atActivation) {
            c.arrange(*this);
            EXPECT_FALSE(requester->calls[0].checkpoint(Evidence::pointHit));
        } else {
            ASSERT_TRUE(requester->calls[0].checkpoint(Evidence::pointHit));
            requester->calls[0].completion([this](Core::WindowCheckCallback cb) { recheck = std::move(cb); });
            resolver->verdict = Verdict::targetFrontmost;
            executor.advance(0.008);
            c.arrange(*this);
            recheck(Evidence::pointHit);
        }
        EXPECT_EQ(states.back().phase, Phase::dropped);
        EXPECT_FALSE(states.back().reason);
        EXPECT_TRUE(core->suppressUntilLift());
    }
    EXPECT_TRUE(posted.empty());
}

TEST_F(PencilActivationCompatibilityTest, ACompletionWithoutAReCheckOrASecondCheckpointEndsTheHold) {
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    requester->calls[0].completion(nullptr);
    EXPECT_EQ(states.back().phase, Phase::dropped);

    states.clear();
    ASSERT_TRUE(offer(EventType::tipUp, pen));
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    ASSERT_TRUE(requester->calls[1].checkpoint(Evidence::pointHit));
    EXPECT_FALSE(requester->calls[1].checkpoint(Evidence::windowList));  // evidence is accepted once
    EXPECT_EQ(states.back().phase, Phase::dropped);
}

TEST_F(PencilActivationCompatibilityTest, TheGuardsReasonEndsTheHold) {
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    guards->invalidated("foreignInput");
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::pending, Phase::dropped}));
    EXPECT_EQ(lastReason(), "foreignInput");
    EXPECT_TRUE(requester->calls[0].work->isCancelled());
    EXPECT_TRUE(offer(EventType::move, pen));
}

TEST_F(PencilActivationCompatibilityTest, StepsOfAnEndedHoldDoNotTouchTheNextOne) {
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    auto first = requester->calls[0];
    auto firstInvalidated = guards->invalidated;
    ASSERT_TRUE(offer(EventType::tipUp, pen));
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    ASSERT_EQ(requester->calls.size(), 2u);
    EXPECT_NE(first.context.token, requester->calls[1].context.token);
    states.clear();
    EXPECT_FALSE(first.checkpoint(Evidence::pointHit));
    first.completion([](Core::WindowCheckCallback) { FAIL() << "stale re-check ran"; });
    firstInvalidated("foreignInput");
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(core->hasPending());
}

TEST_F(PencilActivationCompatibilityTest, ReleasingTheCoreFromItsObserverOrBeforeItsStepsRunIsSound) {
    // Released from its own state callback, in the middle of a step.
    holdUntilWaiting();
    resolver->verdict = Verdict::targetFrontmost;
    onState = [this](const Core::State& state) {
        if (state.phase == Phase::delivered) core.reset();
    };
    executor.advance(0.008);
    recheck(Evidence::pointHit);
    EXPECT_FALSE(core);
    EXPECT_EQ(posted, (std::vector<std::string>{"down"}));
    executor.advance(1);

    // Released with its timers, request and guard outstanding: the deferred steps find nothing.
    onState = nullptr;
    core = Core::make(
        {resolver, requester, std::make_shared<LivePencilActivationScheduler>(), guards},
        [this] { return now(); }, 27, [](auto&, auto) { return true; }, [](const Core::State&) {});
    core->setSource(4242, 77);
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    auto call = requester->calls.back();
    auto guard = guards->last;
    core.reset();
    EXPECT_TRUE(call.work->isCancelled());
    EXPECT_TRUE(guard->cancelled);
    EXPECT_FALSE(call.checkpoint(Evidence::pointHit));
    call.completion(nullptr);
    guards->invalidated("foreignInput");
    executor.advance(1);
}

TEST_F(PencilActivationCompatibilityTest, ACallbackThatReleasesTheCoreMidStepLeavesItSound) {
    // The owner lets go of the core from inside each closure the core calls; the step in progress must
    // finish without touching freed memory (AddressSanitizer watches), and later steps find nothing.
    struct Case {
        const char* name;
        std::optional<Phase> atPhase;  // released from the observer at this phase
        bool inAdmitted, inDeliver;
    };
    const Case cases[] = {
        {"observer at pending", Phase::pending, false, false},
        {"observer at requested", Phase::requested, false, false},
        {"observer at waitingForeground", Phase::waitingForeground, false, false},
        {"observer at cancelled", Phase::cancelled, false, false},
        {"admitted", std::nullopt, true, false},
        {"deliver", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        states.clear();
        posted.clear();
        stillWanted = true;
        resolver->verdict = Verdict::originalFrontmost;
        std::shared_ptr<Core> owned;
        owned = Core::make(
            {resolver, requester, std::make_shared<LivePencilActivationScheduler>(), guards},
            [this] { return now(); }, 27, [](auto&, auto) { return true; },
            [&, c](const Core::State& state) {
                states.push_back(state);
                if (c.atPhase == state.phase) owned.reset();
            });
        owned->setSource(4242, 77);
        std::weak_ptr<Core> weak = owned;
        PencilEvent down(EventType::tipDown, pen, 0.5f, 0.5f, 0.3f, 1, 0, 0);
        auto admitted = [&, c] {
            if (c.inAdmitted) owned.reset();
            return true;
        };
        auto deliver = [&, c](const Core::DeliverCheckpoint& checkpoint) {
            if (c.inDeliver) owned.reset();
            const bool ok = !checkpoint || checkpoint();
            if (ok) posted.push_back("down");
            return ok;
        };
        EXPECT_TRUE(owned->admitDown(down, true, false, admitted, deliver, {300, 300}));
        if (owned && c.atPhase == Phase::cancelled) owned->cancelPending();
        if (owned) {
            auto& call = requester->calls.back();
            call.checkpoint(Evidence::pointHit);
            if (owned) call.completion([this](Core::WindowCheckCallback cb) { recheck = std::move(cb); });
            resolver->verdict = Verdict::targetFrontmost;
            executor.advance(0.008);
            if (recheck) recheck(Evidence::pointHit);
        }
        EXPECT_TRUE(weak.expired());
        EXPECT_FALSE(owned);
        EXPECT_EQ(posted.size(), c.inDeliver ? 1u : 0u);  // a step already posting finishes
        guards->invalidated("foreignInput");
        executor.advance(1);
        recheck = nullptr;
    }
}

TEST_F(PencilActivationCompatibilityTest, AMissingFirstSnapshotTakesTheUniqueFrameFromASecond) {
    Core::TargetWindowSnapshot unique;
    unique.hasUniqueWindowFrame = true;
    resolver->snapshotAnswers = {std::nullopt, unique};
    ASSERT_TRUE(offer(EventType::tipDown, pen));
    EXPECT_EQ(resolver->snapshots, 2);
    EXPECT_TRUE(requester->calls[0].context.hadUniqueWindowFrame);
    EXPECT_FALSE(requester->calls[0].context.targetWindowSnapshot);
}

TEST_F(PencilActivationCompatibilityTest, WaitsEndAtTheDeadlineWhereverItFallsBetweenNanoseconds) {
    // Started 617283945 ns after the clock's origin, t0 + 0.2 s lies a fraction of a nanosecond after
    // the timer's tick: a retry or poll "in the remaining time" must still move the clock on.
    executor.advance(0.617283945);
    struct Case {
        const char* name;
        bool guardReady;
        const char* reason;
    };
    const Case cases[] = {{"guard never ready", false, "onsetDeadline"},
                          {"target never frontmost", true, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        states.clear();
        core->setSuppressUntilLift(false);
        guards->startValid = c.guardReady;
        if (c.guardReady)
            holdUntilWaiting();
        else
            ASSERT_TRUE(offer(EventType::tipDown, pen));
        executor.advance(0.5);
        ASSERT_FALSE(core->hasPending());
        EXPECT_EQ(states.back().phase, Phase::dropped);
        EXPECT_EQ(lastReason(), c.reason ? std::optional<std::string>(c.reason) : std::nullopt);
    }
}

}  // namespace
}  // namespace quillcast
