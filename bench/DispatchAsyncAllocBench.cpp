// Heap allocations of the async hand-off: a block whose captures fit in 48 bytes goes to a live serial
// queue without touching the heap once the queue's storage has grown to the backlog (goal: 0). Each
// iteration submits a batch and drains it with sync, so the backlog, and the storage, stay bounded.
// Reported: the counter "allocs_per_async" over the timed batches, and items per second (hand-off plus
// drain, one sync per batch).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "bench/AllocationCounter.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"

using namespace quillcast::platform;

namespace {

constexpr int batch = 256;

struct Payload {
    std::uint64_t a, b, c, d, e;
};

void submitBatch(DispatchQueue& q, std::atomic<std::uint64_t>& sum, const Payload& p) {
    for (int i = 0; i < batch; ++i) {
        // One pointer and five words: 48 bytes of captures.
        auto block = [&sum, p] { sum.fetch_add(p.a + p.b + p.c + p.d + p.e, std::memory_order_relaxed); };
        static_assert(sizeof(block) == 48);
        q.async(block);
    }
}

void BM_SmallAsyncAllocations(benchmark::State& state) {
    auto q = DispatchQueue::make("bench.async.alloc", DispatchQoS::userInteractive);
    std::atomic<std::uint64_t> sum{0};
    Payload p{1, 2, 3, 4, 5};
    for (int warm = 0; warm < 64; ++warm) {
        submitBatch(*q, sum, p);
        q->sync([] {});
    }
    std::uint64_t allocs = 0;
    std::uint64_t blocks = 0;
    for (auto _ : state) {
        quillcast::bench::AllocationScope scope;
        submitBatch(*q, sum, p);
        q->sync([] {});
        allocs += scope.count();
        blocks += batch;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(blocks));
    state.counters["allocs_per_async"] = blocks ? static_cast<double>(allocs) / static_cast<double>(blocks) : 0;
    benchmark::DoNotOptimize(sum.load());
}
BENCHMARK(BM_SmallAsyncAllocations)->UseRealTime();

// The sync round trip from a thread that is on no queue, with its allocations.
void BM_SyncRoundTripAllocations(benchmark::State& state) {
    auto q = DispatchQueue::make("bench.sync.alloc", DispatchQoS::userInteractive);
    for (int warm = 0; warm < 1000; ++warm) q->sync([] {});
    std::uint64_t allocs = 0;
    std::uint64_t trips = 0;
    for (auto _ : state) {
        quillcast::bench::AllocationScope scope;
        q->sync([] {});
        allocs += scope.count();
        ++trips;
    }
    state.counters["allocs_per_sync"] = trips ? static_cast<double>(allocs) / static_cast<double>(trips) : 0;
}
BENCHMARK(BM_SyncRoundTripAllocations)->UseRealTime();

}  // namespace
