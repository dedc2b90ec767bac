// Opening the sealed frames of a direct secure session (the Bluetooth receive path), one frame per
// iteration, with an events payload of 1 and 4 pencil records (24 and 96 bytes). The frames are sealed
// ahead in batches outside the timed part; only the open itself is counted.
// - Open: DirectSecureReceiver::open, which hands back an owning inner frame.
// - OpenInto: DirectSecureReceiver::openInto into one payload buffer kept from frame to frame, as the
//   receive path keeps it (goal: 0 allocations per frame).
// Counters: allocs/frame, the heap allocations of the open calls per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/AllocationCounter.hpp"
#include "shared/DirectSecureReceiver.hpp"
#include "shared/DirectSecureSender.hpp"

using namespace quillcast;

namespace {

constexpr std::size_t batch = 4096;

template <typename OpenOne>
void runOpen(benchmark::State& state, OpenOne openOne) {
    const platform::SymmetricKey key(Bytes(32, 0x5a));
    auto ipad = DirectSecureSender::initForIPad(key);
    DirectSecureReceiver host(key);
    const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x3c);
    std::vector<Bytes> sealed;
    auto sealBatch = [&] {
        sealed.clear();
        for (std::size_t i = 0; i < batch; ++i) sealed.push_back(ipad.seal(FrameType::events, payload));
    };
    sealBatch();
    std::size_t next = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        if (next == sealed.size()) {
            state.PauseTiming();
            sealBatch();
            next = 0;
            state.ResumeTiming();
        }
        const std::uint64_t before = bench::allocations();
        openOne(host, sealed[next++]);
        allocations += bench::allocations() - before;
    }
    state.counters["allocs/frame"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void Open(benchmark::State& state) {
    runOpen(state, [](DirectSecureReceiver& host, const Bytes& frame) {
        auto inner = host.open(frame);
        benchmark::DoNotOptimize(inner.payload.data());
    });
}

void OpenInto(benchmark::State& state) {
    Bytes payload;
    runOpen(state, [&payload](DirectSecureReceiver& host, const Bytes& frame) {
        benchmark::DoNotOptimize(host.openInto(frame, payload));
        benchmark::DoNotOptimize(payload.data());
    });
}

}  // namespace

BENCHMARK(Open)->Arg(24)->Arg(96);
BENCHMARK(OpenInto)->Arg(24)->Arg(96);
