// One injector on the manual executor: the simulated window server, a recording poster that hands
// posts on to it (so the cursor follows) and keeps warps, creation attempts and log lines in its
// timeline, a simulated process table, and an activation core on fakes whose resolver answers
// `resolution` and whose requester never completes (so a held down is delivered only when the core
// hands it back at once).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "platform/CoreGraphics/RecordingCGEventPoster.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast::injectortest {

using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventType;
using platform::CGPoint;
using platform::CGRect;
using Core = PencilActivationCompatibility;
using Entry = platform::RecordingCGEventPoster::Entry;

// Flag combinations for the samples: flag1 marks the pen, flag8 marks hovering, and a finger is
// the absence of flag1.
inline const EventFlags pen = EventFlags::flag1;
inline const EventFlags penHover = EventFlags::flag1 | EventFlags::flag8;
inline const EventFlags finger{};
inline const EventFlags fingerHover = EventFlags::flag8;

// Builds a sample with the pen values a test may vary; the remaining arguments are fixed, because
// the point on screen is passed to inject() separately.
inline PencilEvent sample(EventType type, EventFlags flags, float force = 0.5f, float altitude = 1.0f,
                          float azimuth = 0.5f) {
    return PencilEvent(type, flags, 0.5f, 0.5f, force, altitude, azimuth, 0);
}

// Answers with the settable `resolution` and counts the questions, so a test can tell that the
// core was never asked. Modifiers count as clear, and window evidence is a mismatch, so no window
// check can confirm an activation.
class FakeResolver final : public PencilActivationResolving {
  public:
    bool modifiersAreClear() override { return true; }
    Records::TargetResolution resolveTarget(CGPoint) override {
        ++resolves;
        return resolution;
    }
    std::optional<Records::TargetWindowSnapshot> targetWindowSnapshot(const Records::Target&) override {
        return std::nullopt;
    }
    Records::WindowVerdict windowEvidence(const Records::Context&, Records::WindowEvidence) override {
        return Records::WindowVerdict::mismatch;
    }
    // Deliver-now by default: a held down goes out as soon as the core is asked. Tests that need a
    // lasting hold replace this value.
    Records::TargetResolution resolution = Records::TargetResolution::deliverNow();
    int resolves = 0;
};

// Counts requests and drops both callbacks without calling them, so a held activation can end only
// by expiry, invalidation or cancelling. The returned handle is a real object whose cancel does
// nothing.
class FakeRequester final : public PencilActivationRequesting {
  public:
    std::shared_ptr<PencilActivationCancellation> request(const Records::Context&, double, RequestCheckpoint,
                                                          Completion) override {
        ++requests;
        return std::make_shared<Cancellation>();
    }
    int requests = 0;

  private:
    struct Cancellation final : PencilActivationCancellation {
        void cancel() override {}
    };
};

// These guards stay valid for good, so no hold in these tests ends because of its guard.
class FakeGuards final : public PencilActivationGuarding {
  public:
    std::shared_ptr<PencilActivationInputGuard> makeGuard(Records::SourceIdentity, Invalidated) override {
        return std::make_shared<Guard>();
    }

  private:
    struct Guard final : PencilActivationInputGuard {
        bool isValid() const override { return true; }
        void cancel() override {}
    };
};

// The real injector of an end-to-end test: posting through `poster` onto `server`, over an empty
// process table and an activation core on the fakes, reading every time from `now`.
inline std::shared_ptr<CGEventInjector> makeEndToEndInjector(
    std::shared_ptr<platform::SimulatedWindowServer> server, std::shared_ptr<platform::CGEventPosting> poster,
    const std::function<double()>& now) {
    CGEventInjector::Environment env;
    env.windowServer = std::move(server);
    env.eventPoster = std::move(poster);
    env.processes = std::make_shared<platform::SimulatedProcessTable>();
    // `now` is captured by value because the injector keeps this function after the call returns.
    // The fakes are created inside and stay out of the test's reach; InjectorTest shares its own
    // instead.
    env.makeActivation = [now](Core::Admission admission, Core::StateChanged changed) {
        return Core::make({std::make_shared<FakeResolver>(), std::make_shared<FakeRequester>(),
                           std::make_shared<LivePencilActivationScheduler>(), std::make_shared<FakeGuards>()},
                          now, 27, std::move(admission), std::move(changed));
    };
    env.now = now;
    env.processUptime = now;
    env.majorVersion = 27;
    return CGEventInjector::make(CGEventInjector::applicationDeviceID, std::move(env));
}

// Owns everything the injector touches. The injector and its clocks call back into this object
// through `this`, so they are meant to be used while the fixture lives.
class InjectorTest : public ::testing::Test {
  public:
    static constexpr std::int32_t frontPID = 900;
    static constexpr std::int32_t backPID = 901;

    InjectorTest() {
        // The recorder is attached before anything is posted, so that posts, warps and log lines
        // land in one timeline; the destructor detaches it again.
        recorder->attach(server);
        recorder->captureLogs();
        // A process is identified by pid and start time (seconds, microseconds) together.
        // HoldTest::heldResolution() repeats these values, so the two must be changed together.
        processes->start(frontPID, {1'700'000'000, 5});
        processes->start(backPID, {1'700'000'100, 7});
        server->setCursor({10, 20});
    }

    ~InjectorTest() override { recorder->detach(); }

    // Tests call this again to get a fresh injector with default settings on the same server,
    // recorder and executor. A null seed leaves the event number source to the injector.
    std::shared_ptr<CGEventInjector> makeInjector(int majorVersion = 27,
                                                  std::function<std::uint64_t()> seed = nullptr) {
        CGEventInjector::Environment env;
        env.windowServer = server;
        env.eventPoster = recorder;
        env.processes = processes;
        env.makeActivation = [this](Core::Admission admission, Core::StateChanged changed) {
            return Core::make(
                {resolver, requester, std::make_shared<LivePencilActivationScheduler>(),
                 std::make_shared<FakeGuards>()},
                [this] { return executor.now() + skew; }, 27, std::move(admission), std::move(changed));
        };
        // The injector's clock and the activation core's clock both add `skew`; the process uptime
        // below does not. Raising skew therefore makes a deadline look passed while the executor's
        // timers have not fired.
        env.now = [this] { return executor.now() + skew; };
        env.processUptime = [this] { return executor.now(); };
        env.majorVersion = majorVersion;
        env.mouseEventNumberSeed = std::move(seed);
        return CGEventInjector::make(CGEventInjector::applicationDeviceID, std::move(env));
    }

    // Puts `injector` on the input queue (real-time input).
    void useInputQueue() { injector->setInputQueue(inputQueue); }
    void onInput(const std::function<void()>& block) { inputQueue->sync(block); }
    // Follows the injector's mode: with an input queue the sample is injected in a synchronous
    // block on that queue, otherwise directly on the calling thread. Either way the injector has
    // taken the sample when this returns, though work it deferred may still wait in the executor.
    void inject(const PencilEvent& event, CGPoint point) {
        if (injector->hasInputQueue()) {
            onInput([&] { injector->inject(event, point); });
        } else {
            injector->inject(event, point);
        }
    }

    // Window rows, front to back.
    static platform::PropertyList row(std::int64_t layer, std::int32_t pid, CGRect bounds,
                                      std::optional<double> alpha = 1.0) {
        // Layer, owner, on-screen flag and bounds are always present; alpha is left out when null,
        // which lets a test tell a window with unknown opacity from an opaque one with alpha 1.0.
        platform::PropertyList::Dictionary d{
            {std::string(platform::CGWindowKey::layer), layer},
            {std::string(platform::CGWindowKey::ownerPID), pid},
            {std::string(platform::CGWindowKey::isOnscreen), true},
            {std::string(platform::CGWindowKey::bounds), platform::CGRectCreateDictionaryRepresentation(bounds)}};
        if (alpha) d[std::string(platform::CGWindowKey::alpha)] = *alpha;
        return d;
    }
    // Takes the start time from the process table, so the identity given to the injector matches
    // the running process at this moment. If the pid is started anew later, the injector still
    // holds the old start time and the two no longer agree.
    void frontmost(std::int32_t pid) {
        auto start = processes->startTime(pid);
        ASSERT_TRUE(start);
        onInputOrMain([&] {
            injector->setForeground(
                CGEventInjector::ApplicationIdentity{pid, start->seconds, start->microseconds});
        });
    }
    // Callers may already be inside a block on the input queue; the block then runs in place and
    // does not wait synchronously for the queue it is on.
    void onInputOrMain(const std::function<void()>& block) {
        if (injector->hasInputQueue() && !inputQueue->isCurrent())
            onInput(block);
        else
            block();
    }

    std::vector<CGEventType> types() const { return recorder->postedTypes(); }
    std::vector<CGEvent> posts() const { return recorder->posts(); }
    std::vector<std::string> diagnostics() const {
        std::vector<std::string> out;
        // Keeps the lines that begin with the prefix; rfind with position 0 can match at the start
        // only, so a prefix later in a line does not count.
        for (const auto& line : recorder->logLines())
            if (line.rfind("[Quillcast] ", 0) == 0) out.push_back(line);
        return out;
    }

    // Declared first and so destroyed last: the clocks of the injector and the core read it.
    platform::ManualExecutor executor;
    double skew = 0;  // moves the injector's clock without firing timers
    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    std::shared_ptr<platform::RecordingCGEventPoster> recorder =
        std::make_shared<platform::RecordingCGEventPoster>(
            std::make_shared<platform::SystemCGEventPoster>(server));
    std::shared_ptr<platform::SimulatedProcessTable> processes =
        std::make_shared<platform::SimulatedProcessTable>();
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<FakeRequester> requester = std::make_shared<FakeRequester>();
    std::shared_ptr<platform::DispatchQueue> inputQueue = platform::DispatchQueue::make(
        "com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    // Must stay the last member. Its initializer calls makeInjector(), which reads the members
    // above, and members are initialized in declaration order; on destruction it goes first, while
    // those are still alive.
    std::shared_ptr<CGEventInjector> injector = makeInjector();
};

}  // namespace quillcast::injectortest
