// What the injector benchmarks share: a poster that only counts, activation fakes that deliver at
// once, request nothing and guard nothing, and an injector built on them in virtual time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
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
        benchmark::DoNotOptimize(event.setFieldCount());
    }
    void post(std::span<const platform::CGEvent> events) override {
        for (const platform::CGEvent& e : events) post(e);
    }
    std::uint64_t posted = 0;
};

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
    std::shared_ptr<PencilActivationCancellation> request(const Records::Context&, double, RequestCheckpoint,
                                                          Completion) override {
        return nullptr;
    }
};

struct NoGuards final : PencilActivationGuarding {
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
    env.makeActivation = [now](PencilActivationCompatibility::Admission a,
                               PencilActivationCompatibility::StateChanged s) {
        return PencilActivationCompatibility::make(
            {std::make_shared<DeliverNow>(), std::make_shared<NoRequests>(),
             std::make_shared<LivePencilActivationScheduler>(), std::make_shared<NoGuards>()},
            now, 27, std::move(a), std::move(s));
    };
    env.now = now;
    env.processUptime = now;
    env.majorVersion = 27;
    auto injector = CGEventInjector::make(CGEventInjector::applicationDeviceID, std::move(env));
    injector->setInputQueue(std::move(queue));
    return injector;
}

// The same on the manual executor's virtual clock.
inline std::shared_ptr<CGEventInjector> makeBenchInjector(
    platform::ManualExecutor& executor, std::shared_ptr<platform::SimulatedWindowServer> server,
    std::shared_ptr<platform::CGEventPosting> poster, std::shared_ptr<platform::DispatchQueue> queue) {
    return makeBenchInjector([&executor] { return executor.now(); }, std::move(server), std::move(poster),
                             std::move(queue));
}

}  // namespace quillcast::bench
