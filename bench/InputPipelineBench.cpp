// Cost per sample of the input road, session -> pipeline -> real injector -> counting poster, against a
// same-run baseline of the injector alone posting at precomputed points. Every loop runs one block on
// the input queue per sample and then moves the virtual clock by one coalescing window (1/120 s), so
// each USB move is posted by its own window's timer and each variant posts one event per sample.
// - Injector{Hover,Contact}: the baseline.
// - {Usb,Wifi}{Absolute,Relative}{Hover,Contact}: through InputSession::receive on an open session.
// - Finger{Pointer,Scroll}{Usb,Wifi}: finger pointer moves (USB coalesced, Wi-Fi paced by the finger
//   schedule) and two-finger scroll samples (one scroll event each), through the session likewise.
// - TimerArm: making and arming a fresh one-shot timer, alone, as the pipeline once did for each USB
//   coalescing window. The pipeline now re-arms one lasting timer, and a re-armed timer reuses its work
//   item and shares its handler, so no variant allocates per sample in steady state.
// - UsbMoveRate240Hz: one second of 240 Hz USB pencil contact moves per iteration, in virtual time;
//   each sample lands up to 250 us ahead of its 240 Hz slot (a fixed pseudo-random jitter), so a
//   window's last sample and the window's timer never tie. moves/s: the moves posted per second of
//   input (goal 120, one per window).
// Counters: allocs/sample over the timed loop, events/sample posted.
#include <benchmark/benchmark.h>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "bench/AllocationCounter.hpp"
#include "bench/InjectorBenchSupport.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"

using namespace quillcast;
using platform::CGEvent;
using platform::CGPoint;

namespace {

constexpr double window = InputPipeline::coalescingDelay;

using bench::CountingPoster;
using bench::DeliverNow;
using bench::NoGuards;
using bench::NoRequests;

struct VirtualTime {
    platform::ManualExecutor executor;
};

// The executor first: the rig's queue is made on it.
struct Rig : VirtualTime, bench::PipelineRig {
    Rig(TransportKind kind, PencilMappingMode mode)
        : PipelineRig(kind, mode, [this] { return executor.now(); }) {
        executor.runUntilIdle();
    }
};

PencilEvent pencil(EventType type, EventFlags flags, float x, std::uint32_t ms) {
    return PencilEvent(type, flags, x, 0.5f, 0.4f, 1.0f, 0.5f, ms);
}

void report(benchmark::State& state, std::uint64_t allocations, std::uint64_t posted) {
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs/sample"] = static_cast<double>(allocations) / n;
    state.counters["events/sample"] = static_cast<double>(posted) / n;
}

EventFlags hoverFlags() {
    return EventFlags::flag1 | EventFlags::flag8;
}

// One sample per iteration through the session after `first`: sample(v) with v sweeping to and fro
// between 0.1 and 0.9 by `step`.
template <typename MakeSample>
void runSamples(benchmark::State& state, Rig& rig, const PencilEvent& first, float step, MakeSample sample) {
    rig.queue->sync([&] { rig.session->receive({first, rig.executor.now(), std::nullopt, std::nullopt}); });
    rig.executor.advance(window);
    const std::uint64_t before = rig.poster->posted;
    std::uint32_t ms = first.timestampMs + 1;
    float v = 0.5f;
    bench::AllocationScope scope;
    for (auto _ : state) {
        if (v > 0.9f || v < 0.1f) step = -step;
        v += step;
        const InputSession::Sample next{sample(v, ms), rig.executor.now(), rig.executor.now() - 0.001,
                                        std::nullopt};
        ms += 8;
        rig.queue->sync([&] { rig.session->receive(next); });
        rig.executor.advance(window);
    }
    report(state, scope.count(), rig.poster->posted - before);
}

// Pencil moves, x sweeping.
void runPipeline(benchmark::State& state, TransportKind kind, PencilMappingMode mode, bool contact) {
    Rig rig(kind, mode);
    const EventFlags flags = contact ? EventFlags::flag1 : hoverFlags();
    runSamples(state, rig, pencil(contact ? EventType::tipDown : EventType::hoverEnter, flags, 0.5f, 1),
               0.001f, [flags](float x, std::uint32_t ms) { return pencil(EventType::move, flags, x, ms); });
}

// Finger samples: pointer moves with x sweeping, or two-finger scroll samples with y sweeping (each
// posts one scroll of one or two points).
void runFinger(benchmark::State& state, TransportKind kind, bool scroll) {
    Rig rig(kind, PencilMappingMode::absolute);
    rig.queue->sync([&] {
        InputPipelineSnapshot s = rig.pipeline->snapshot();
        s.fingerScrollEnabled = true;
        s.fingerRelativePointerSpeed = 1;
        rig.pipeline->apply(s);
    });
    const PencilEvent first(scroll ? EventType::fingerScrollBegin : EventType::hoverEnter, EventFlags{}, 0.5f,
                            0.5f, 0, 0, 0, 1);
    runSamples(state, rig, first, 0.002f, [scroll](float v, std::uint32_t ms) {
        return scroll ? PencilEvent(EventType::fingerScroll, EventFlags{}, 0, v, 0, 0, 0, ms)
                      : PencilEvent(EventType::move, EventFlags{}, v, 0.5f, 0, 0, 0, ms);
    });
}

// The baseline: the injector posting the same events at points computed up front.
void runInjector(benchmark::State& state, bool contact) {
    Rig rig(TransportKind::wifi, PencilMappingMode::absolute);
    const EventFlags flags = contact ? EventFlags::flag1 : hoverFlags();
    std::vector<CGPoint> points;
    for (int i = 0; i < 800; ++i) points.emplace_back(120 + i, 400);
    rig.queue->sync([&] {
        rig.injector->inject(pencil(contact ? EventType::tipDown : EventType::hoverEnter, flags, 0.5f, 0),
                             {600, 400});
    });
    rig.executor.advance(window);
    const std::uint64_t before = rig.poster->posted;
    std::size_t i = 0;
    const PencilEvent move = pencil(EventType::move, flags, 0.5f, 0);
    const struct {
        CGEventInjector* injector;
        const PencilEvent* move;
    } job{rig.injector.get(), &move};
    bench::AllocationScope scope;
    for (auto _ : state) {
        const CGPoint& p = points[i];
        i = i + 1 == points.size() ? 0 : i + 1;
        // Two references, as in the pipeline loop: the block fits the queue's inline storage.
        rig.queue->sync([&job, &p] { job.injector->inject(*job.move, p); });
        rig.executor.advance(window);
    }
    report(state, scope.count(), rig.poster->posted - before);
}

void InjectorHover(benchmark::State& s) {
    runInjector(s, false);
}
void InjectorContact(benchmark::State& s) {
    runInjector(s, true);
}
void UsbAbsoluteHover(benchmark::State& s) {
    runPipeline(s, TransportKind::usb, PencilMappingMode::absolute, false);
}
void UsbAbsoluteContact(benchmark::State& s) {
    runPipeline(s, TransportKind::usb, PencilMappingMode::absolute, true);
}
void UsbRelativeHover(benchmark::State& s) {
    runPipeline(s, TransportKind::usb, PencilMappingMode::relative, false);
}
void UsbRelativeContact(benchmark::State& s) {
    runPipeline(s, TransportKind::usb, PencilMappingMode::relative, true);
}
void WifiAbsoluteHover(benchmark::State& s) {
    runPipeline(s, TransportKind::wifi, PencilMappingMode::absolute, false);
}
void WifiAbsoluteContact(benchmark::State& s) {
    runPipeline(s, TransportKind::wifi, PencilMappingMode::absolute, true);
}
void WifiRelativeHover(benchmark::State& s) {
    runPipeline(s, TransportKind::wifi, PencilMappingMode::relative, false);
}
void WifiRelativeContact(benchmark::State& s) {
    runPipeline(s, TransportKind::wifi, PencilMappingMode::relative, true);
}

void FingerPointerUsb(benchmark::State& s) {
    runFinger(s, TransportKind::usb, false);
}
void FingerPointerWifi(benchmark::State& s) {
    runFinger(s, TransportKind::wifi, false);
}
void FingerScrollUsb(benchmark::State& s) {
    runFinger(s, TransportKind::usb, true);
}
void FingerScrollWifi(benchmark::State& s) {
    runFinger(s, TransportKind::wifi, true);
}

void UsbMoveRate240Hz(benchmark::State& state) {
    Rig rig(TransportKind::usb, PencilMappingMode::absolute);
    auto receive = [&](const PencilEvent& e) {
        rig.queue->sync([&] { rig.session->receive({e, rig.executor.now(), std::nullopt, std::nullopt}); });
    };
    receive(pencil(EventType::tipDown, EventFlags::flag1, 0.5f, 0));
    rig.executor.advance(1);
    const std::uint64_t before = rig.poster->posted;
    std::uint32_t ms = 0;
    std::uint32_t seed = 2026;
    float x = 0.2f;
    for (auto _ : state) {
        const double start = rig.executor.now();
        for (int k = 1; k <= 240; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const double early = 250e-6 * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
            rig.executor.runUntil(start + k / 240.0 - early);
            x = x > 0.8f ? 0.2f : x + 0.001f;
            receive(pencil(EventType::move, EventFlags::flag1, x, ms += 4));
        }
        rig.executor.runUntil(start + 1);
    }
    rig.executor.advance(1);  // the last window
    state.counters["moves/s"] =
        static_cast<double>(rig.poster->posted - before) / static_cast<double>(state.iterations());
}

// What one coalescing window's timer costs the dispatch layer: made, armed, fired, released.
void TimerArm(benchmark::State& state) {
    platform::ManualExecutor executor;
    auto queue = platform::DispatchQueue::make("com.quillcast.mac.input-realtime");
    auto owner = std::make_shared<int>(0);
    std::uint64_t fired = 0;
    bench::AllocationScope scope;
    for (auto _ : state) {
        auto timer = platform::DispatchSourceTimer::make(queue, platform::DispatchTimerFlags{.strict = true});
        timer->setEventHandler([weak = std::weak_ptr<int>(owner), &fired] {
            if (weak.lock()) ++fired;
        });
        timer->schedule(window, std::nullopt, InputPipeline::timerLeeway);
        timer->activate();
        executor.advance(window);
    }
    state.counters["allocs/arm"] =
        static_cast<double>(scope.count()) / static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(fired);
}

}  // namespace

BENCHMARK(InjectorHover);
BENCHMARK(UsbAbsoluteHover);
BENCHMARK(UsbRelativeHover);
BENCHMARK(WifiAbsoluteHover);
BENCHMARK(WifiRelativeHover);
BENCHMARK(InjectorContact);
BENCHMARK(UsbAbsoluteContact);
BENCHMARK(UsbRelativeContact);
BENCHMARK(WifiAbsoluteContact);
BENCHMARK(WifiRelativeContact);
BENCHMARK(FingerPointerUsb);
BENCHMARK(FingerPointerWifi);
BENCHMARK(FingerScrollUsb);
BENCHMARK(FingerScrollWifi);
BENCHMARK(TimerArm);
BENCHMARK(UsbMoveRate240Hz)->Iterations(20);
