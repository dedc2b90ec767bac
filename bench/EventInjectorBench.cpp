// Cost per sample of the event injector on the real-time path (input queue set), posting into a
// counting poster, against a same-run baseline that creates and posts the same events directly:
// - Hover: pencil hover moves in proximity (one mouse-moved event with tablet fields each).
// - Contact: pencil drags of a stroke under way (one left-mouse-dragged event with pressure and tilt).
// Each reports allocations per sample counted over the timed loop (goal: 0) and events per sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "bench/AllocationCounter.hpp"
#include "bench/InjectorBenchSupport.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"

using namespace quillcast;
using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventType;
using platform::CGPoint;

namespace {

using bench::CountingPoster;
using bench::DeliverNow;
using bench::NoGuards;
using bench::NoRequests;

struct Rig {
    platform::ManualExecutor executor;
    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    std::shared_ptr<CountingPoster> poster = std::make_shared<CountingPoster>();
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::make(
        "com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    std::shared_ptr<CGEventInjector> injector;

    Rig() {
        injector = bench::makeBenchInjector(executor, server, poster, queue);
        injector->setOnPointerSample([](const PencilEvent& e) { benchmark::DoNotOptimize(e.x); });
    }
};

PencilEvent pencil(EventType type, EventFlags flags) {
    return PencilEvent(type, flags, 0.5f, 0.5f, 0.4f, 1.0f, 0.5f, 0);
}

void report(benchmark::State& state, std::uint64_t allocations, std::uint64_t posted) {
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs/sample"] = static_cast<double>(allocations) / n;
    state.counters["events/sample"] = static_cast<double>(posted) / n;
}

// Posts `first`, then `each` once per iteration at a moving point, on the input queue.
void runInjector(benchmark::State& state, const PencilEvent& first, const PencilEvent& each) {
    Rig rig;
    std::uint64_t allocations = 0, posted = 0;
    rig.queue->sync([&] {
        rig.injector->inject(first, {100, 100});
        const std::uint64_t before = rig.poster->posted;
        double x = 100;
        bench::AllocationScope scope;
        for (auto _ : state) {
            x = x > 1000 ? 100 : x + 1;
            rig.injector->inject(each, {x, 100});
        }
        allocations = scope.count();
        posted = rig.poster->posted - before;
    });
    report(state, allocations, posted);
}

void InjectorHover(benchmark::State& state) {
    const PencilEvent hover = pencil(EventType::move, EventFlags::flag1 | EventFlags::flag8);
    runInjector(state, hover, hover);  // the first enters proximity
}

void InjectorContact(benchmark::State& state) {
    runInjector(state, pencil(EventType::tipDown, EventFlags::flag1),
                pencil(EventType::move, EventFlags::flag1));
}

// The same events, created and posted directly.
void setTablet(CGEvent& e, double pressure, std::int64_t buttons, double altitude, double azimuth) {
    e.setIntegerValueField(CGEventField::mouseEventSubtype, 1);
    e.setDoubleValueField(CGEventField::mouseEventPressure, pressure);
    e.setDoubleValueField(CGEventField::tabletEventPointPressure, pressure);
    e.setIntegerValueField(CGEventField::tabletEventPointButtons, buttons);
    e.setDoubleValueField(CGEventField::tabletEventTiltX, std::cos(azimuth) * std::cos(altitude));
    e.setDoubleValueField(CGEventField::tabletEventTiltY, std::sin(azimuth) * std::cos(altitude));
    e.setIntegerValueField(CGEventField::tabletEventDeviceID, 48879);
}

void DirectHover(benchmark::State& state) {
    Rig rig;
    PencilEvent sample = pencil(EventType::move, EventFlags::flag1 | EventFlags::flag8);
    benchmark::DoNotOptimize(sample);  // the angles are not constants, as in the injector
    const auto source = rig.server->createEventSource(platform::CGEventSourceStateID::privateState);
    double x = 100;
    bench::AllocationScope scope;
    for (auto _ : state) {
        x = x > 1000 ? 100 : x + 1;
        auto e = rig.server->createMouseEvent(&*source, CGEventType::mouseMoved, {x, 100},
                                              platform::CGMouseButton::left);
        e->setIntegerValueField(CGEventField::mouseEventButtonNumber, -1);
        setTablet(*e, 0.0, 0, sample.altitude, sample.azimuth);
        rig.poster->post(*e);
    }
    report(state, scope.count(), rig.poster->posted);
}

void DirectContact(benchmark::State& state) {
    Rig rig;
    PencilEvent sample = pencil(EventType::move, EventFlags::flag1);
    benchmark::DoNotOptimize(sample);
    const auto source = rig.server->createEventSource(platform::CGEventSourceStateID::privateState);
    double x = 100;
    bench::AllocationScope scope;
    for (auto _ : state) {
        x = x > 1000 ? 100 : x + 1;
        auto e = rig.server->createMouseEvent(&*source, CGEventType::leftMouseDragged, {x, 100},
                                              platform::CGMouseButton::left);
        setTablet(*e, std::pow(std::clamp(sample.force, 0.0f, 1.0f), 1.0f), 1, sample.altitude,
                  sample.azimuth);
        e->setIntegerValueField(CGEventField::mouseEventNumber, 7);
        rig.poster->post(*e);
    }
    report(state, scope.count(), rig.poster->posted);
}

}  // namespace

BENCHMARK(DirectHover);
BENCHMARK(InjectorHover);
BENCHMARK(DirectContact);
BENCHMARK(InjectorContact);
