// What the injector benchmarks share: a poster that only counts, activation fakes that deliver at
// once, request nothing and guard nothing, an injector built on them, and a pipeline rig around it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "Quillcast_Mac/Input/PencilActivationCompatibility.hpp"
#include "Quillcast_Mac/Input/PencilActivationGuarding.hpp"
#include "Quillcast_Mac/Input/PencilActivationRequesting.hpp"
#include "Quillcast_Mac/Input/PencilActivationResolving.hpp"
#include "platform/CoreGraphics/CGEventPosting.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"

namespace quillcast::bench {

class CountingPoster final : public platform::CGEventPosting {
  public:
    void post(const platform::CGEvent& event) override {
        ++posted;
        // Reading the field count through DoNotOptimize gives the finished event a use.
        benchmark::DoNotOptimize(event.setFieldCount());
    }
    void post(std::span<const platform::CGEvent> events) override {
        // Goes through the single-event overload, so posted counts events and not calls: a span of
        // three adds 3, an empty one nothing.
        for (const platform::CGEvent& e : events) post(e);
    }
    std::uint64_t posted = 0;
};

// Ignores the point and resolves every target to deliverNow, so the figures include no window
// lookup.
struct DeliverNow final : PencilActivationResolving {
    bool modifiersAreClear() override { return true; }
    Records::TargetResolution resolveTarget(platform::CGPoint) override {
        return Records::TargetResolution::deliverNow();
    }
    std::optional<Records::TargetWindowSnapshot> targetWindowSnapshot(const Records::Target&) override {
        return std::nullopt;
    }
    Records::WindowVerdict windowEvidence(const Records::Context&, Records::WindowEvidence) override {
        return Records::WindowVerdict::mismatch;
    }
};

struct NoRequests final : PencilActivationRequesting {
    // Both callbacks are dropped uncalled: no checkpoint or completion ever comes from here.
    std::shared_ptr<PencilActivationCancellation> request(const Records::Context&, double, RequestCheckpoint,
                                                          Completion) override {
        return nullptr;
    }
};

struct NoGuards final : PencilActivationGuarding {
    // The Invalidated callback is dropped too, so no guard can report an invalidation.
    std::shared_ptr<PencilActivationInputGuard> makeGuard(Records::SourceIdentity, Invalidated) override {
        return nullptr;
    }
};

// An injector of macOS 27 over `server` and `poster`, on the clock `now` (seconds of uptime), working on
// `queue`.
inline std::shared_ptr<CGEventInjector> makeBenchInjector(
    std::function<double()> now, std::shared_ptr<platform::SimulatedWindowServer> server,
    std::shared_ptr<platform::CGEventPosting> poster, std::shared_ptr<platform::DispatchQueue> queue) {
    CGEventInjector::Environment env;
    env.windowServer = std::move(server);
    env.eventPoster = std::move(poster);
    env.processes = std::make_shared<platform::SimulatedProcessTable>();
    // The factory holds its own copy of the clock, since it moves into the injector with the
    // environment and can outlive this call. Each call makes a fresh set of fakes.
    env.makeActivation = [now](PencilActivationCompatibility::Admission a,
                               PencilActivationCompatibility::StateChanged s) {
        return PencilActivationCompatibility::make(
            {std::make_shared<DeliverNow>(), std::make_shared<NoRequests>(),
             std::make_shared<LivePencilActivationScheduler>(), std::make_shared<NoGuards>()},
            now, 27, std::move(a), std::move(s));
    };
    env.now = now;
    env.processUptime = now;
    // The same 27 as is passed to the activation above; change both together, or the injector and
    // its activation work from different system versions.
    env.majorVersion = 27;
    auto injector = CGEventInjector::make(CGEventInjector::applicationDeviceID, std::move(env));
    injector->setInputQueue(std::move(queue));
    return injector;
}

// The same on the manual executor's virtual clock.
inline std::shared_ptr<CGEventInjector> makeBenchInjector(
    platform::ManualExecutor& executor, std::shared_ptr<platform::SimulatedWindowServer> server,
    std::shared_ptr<platform::CGEventPosting> poster, std::shared_ptr<platform::DispatchQueue> queue) {
    // Holds the executor by reference, so the executor must outlive the injector; in a rig,
    // declare it before the injector.
    return makeBenchInjector([&executor] { return executor.now(); }, std::move(server), std::move(poster),
                             std::move(queue));
}

// The pipeline on one 1200 x 800 display mapped whole, with the bench injector posting into a counting
// poster, routed to `kind`, the grant valid for good, its session confirmed (on the manual executor the
// confirmation lands once the executor runs).
struct PipelineRig {
    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    std::shared_ptr<CountingPoster> poster = std::make_shared<CountingPoster>();
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::make(
        "com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    std::shared_ptr<CGEventInjector> injector;
    std::shared_ptr<InputPipeline> pipeline;
    std::shared_ptr<InputSession> session;

    // `replayer`: the Bluetooth transport's, which paces the contacts it hands the pipeline.
    PipelineRig(TransportKind kind, PencilMappingMode mode, const std::function<double()>& now,
                std::shared_ptr<BluetoothEventReplaying> replayer = nullptr) {
        injector = makeBenchInjector(now, server, poster, queue);
        server->setCursor({600, 400});
        InputPipelineSnapshot s;
        s.activeTransportKind = kind;
        s.sessionActive = true;
        s.displaySnapshot =
            ActiveDisplaySnapshot({ActiveDisplay{1, std::nullopt, {0, 0, 1200, 800}, true, 0}}, 1);
        s.activeArea = ActiveArea::defaultFor(1);
        s.displayBounds = platform::CGRect{0, 0, 1200, 800};
        s.pencilMappingMode = mode;
        // Captures the rig itself, so the rig must stay at its address while the mappers can ask
        // for the cursor: do not copy or move it.
        auto cursor = [this] { return std::optional(server->cursor()); };
        pipeline =
            InputPipeline::make(queue, injector, std::make_shared<RelativePointerMapper>(cursor),
                                std::make_shared<RelativePointerMapper>(cursor), nullptr, replayer, s, now);
        // The pacing check comes from the pipeline, which itself takes the replayer, so the two
        // can be tied together only after the pipeline exists.
        if (replayer) replayer->setAcceptsContactPacing(pipeline->makeContactPacingCheck());
        session = InputSession::make(pipeline, kind, nullptr);
        // sync returns once the block has run, so the hooks, the snapshot and the grant are in
        // place before the session is validated below.
        queue->sync([&] {
            injector->setInputAdmitted(pipeline->makeInputAdmission());
            // A benchmark that later sets its own sample observer has to call this recorder from
            // it to keep the recording, as the latency benchmark does.
            injector->setOnPointerSample(pipeline->makePostedSampleRecorder());
            pipeline->apply(s);
            // In seconds on the `now` clock: about 31,700 years of uptime, which no run reaches.
            pipeline->grantUntil = 1e12;
        });
        session->beginValidation();
        session->confirm();
    }
};

}  // namespace quillcast::bench
