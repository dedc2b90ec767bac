// The cost of recording one wireless sample into the input metrics, as the input session does it for
// every delivered sample (received and ip streams, activity and callback delay) and the injector's hook
// for every posted one, with the heap allocations per sample (goal: none). The report line, built at
// most once every 5 s, is measured beside them.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "Quillcast_Mac/Model/WirelessInputMetrics.hpp"
#include "bench/AllocationCounter.hpp"

using namespace quillcast;

namespace {

// A pencil stroke at 240 Hz with a hover every 64th sample and a wrap of the iPad's clock on the way.
PencilEvent strokeSample(std::uint64_t i) {
    const auto flags = (i & 63) == 0 ? EventFlags::flag1 | EventFlags::flag8 : EventFlags::flag1;
    return PencilEvent(EventType::move, flags, 0.5f, 0.5f, 0.5f, 0, 0,
                       static_cast<std::uint32_t>(0xFFFF'0000u + i * 4));
}

void BM_WirelessMetricsRecordSample(benchmark::State& state) {
    WirelessInputMetrics metrics;
    std::uint64_t i = 0;
    const bench::AllocationScope scope;
    for (auto _ : state) {
        const PencilEvent event = strokeSample(i);
        const double arrival = 1000 + static_cast<double>(i) / 240;
        metrics.received.record(event, arrival + 0.002);
        metrics.ip.record(event, arrival);
        metrics.lastActive = arrival + 0.002;
        metrics.callbackDelay = std::max(metrics.callbackDelay, 2.0);
        metrics.posted.record(event, arrival + 0.003);
        benchmark::DoNotOptimize(metrics);
        ++i;
    }
    state.counters["allocs/sample"] =
        benchmark::Counter(static_cast<double>(scope.count()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WirelessMetricsRecordSample);

void BM_WirelessMetricsReport(benchmark::State& state) {
    WirelessInputMetrics metrics;
    for (auto _ : state) {
        metrics.received.count = 1200;
        metrics.received.maximum = 31.25;
        metrics.ip.count = 1200;
        metrics.rttTotal = 123.4;
        metrics.rttCount = 7;
        auto line = metrics.report(TransportKind::wifi, "ipv4", false);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_WirelessMetricsReport);

}  // namespace
