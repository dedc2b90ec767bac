// The per-event cost of the 24-byte record: decode, encode, and the round trip a relaying peer does.
#include <benchmark/benchmark.h>

#include "shared/EventCodec.hpp"

using namespace quillcast;

namespace {

// Measures the event codec on one fixed pencil move, in one loop per direction and one for the
// round trip. Each loop passes its input and its result through DoNotOptimize, so the compiler can
// neither precompute the constant sample nor drop the call.
const PencilEvent sample(EventType::move, EventFlags::flag1, 0.4375f, 0.61f, 0.5f, 1.0471976f, 2.3561945f,
                         123456);

void BM_EventDecode(benchmark::State& state) {
    const EventCodec::Record record = EventCodec::encode(sample);
    for (auto _ : state) {
        benchmark::DoNotOptimize(record);
        auto event = EventCodec::decode(record);
        benchmark::DoNotOptimize(event);
    }
}
BENCHMARK(BM_EventDecode);

void BM_EventEncode(benchmark::State& state) {
    PencilEvent event = sample;
    for (auto _ : state) {
        benchmark::DoNotOptimize(event);
        auto record = EventCodec::encode(event);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_EventEncode);

void BM_EventDecodeEncode(benchmark::State& state) {
    EventCodec::Record record = EventCodec::encode(sample);
    for (auto _ : state) {
        benchmark::DoNotOptimize(record);
        auto event = EventCodec::decode(record);
        // The new record is the next iteration's input, so each round trip depends on the one
        // before it.
        record = EventCodec::encode(*event);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_EventDecodeEncode);

}  // namespace
