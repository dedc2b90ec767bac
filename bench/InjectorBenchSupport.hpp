// What the injector benchmarks share: a poster that only counts, and activation fakes that deliver at
// once, request nothing and guard nothing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "Quillcast_Mac/Input/PencilActivationGuarding.hpp"
#include "Quillcast_Mac/Input/PencilActivationRequesting.hpp"
#include "Quillcast_Mac/Input/PencilActivationResolving.hpp"
#include "platform/CoreGraphics/CGEventPosting.hpp"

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

}  // namespace quillcast::bench
