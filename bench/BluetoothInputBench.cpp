// The Bluetooth input road: input mailbox, drain on the pipeline's queue, event replayer.
// - Steady/*: heap allocations per sample and per batch once storage has grown (goal: 0), on the
//   manual executor. Finger samples go straight through; paced contact samples also arm the replayer's
//   wakeup timer once per sample. TimerWakeup gives that dispatch-layer cost alone (one strict timer
//   armed and fired), to be taken off; the idle timer's move every 0.5 s is the rest.
// - Latency: a producer thread at 240 Hz hands two-sample batches to the I/O queue of a live transport;
//   reported is the time from the I/O queue's enqueue to the replayer's enqueue on the input thread
//   (p50, p99, microseconds).
// - Pacing/<Hz>/<interval us>: a 2 s stroke sampled at 120 or 240 Hz on the iPad, delivered in bursts at
//   7.5, 15 or 30 ms connection intervals, played out in virtual time. Reported: the spread (standard
//   deviation) of the output intervals against that of delivery at arrival, and the latency the pacing
//   adds over delivery at arrival (p50, p99, max), in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustPersistence.hpp"
#include "bench/AllocationCounter.hpp"
#include "bench/BluetoothBenchTransport.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"

using namespace quillcast;
using Entry = BluetoothEventReplayer::Entry;
using platform::DispatchQueue;

namespace {

class CountingPipeline final : public BluetoothInputPipeline {
  public:
    explicit CountingPipeline(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<DispatchQueue> queue() const override { return queue_; }
    void handle(TransportKind, const PencilEvent& e) override {
        ++handled;
        benchmark::DoNotOptimize(e.timestampMs);
    }
    std::optional<TransportKind> activeTransportKind() const override { return TransportKind::bluetooth; }
    bool sessionActive() const override { return true; }
    Metrics& wirelessMetrics() override { return metrics_; }
    std::atomic<std::uint64_t> handled{0};

  private:
    std::shared_ptr<DispatchQueue> queue_;
    Metrics metrics_;
};

std::shared_ptr<BluetoothTransport> makeTransport(platform::Executor& executor,
                                                  const std::shared_ptr<BluetoothInputPipeline>& pipeline) {
    return bench::makeBluetoothTransport(executor, pipeline);
}

PencilEvent sample(std::uint32_t ms, EventFlags flags, EventType type = EventType::move) {
    return PencilEvent(type, flags, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, ms);
}

// 240 Hz samples, two per connection event of 8.333 ms.
void steady(benchmark::State& state, EventFlags flags) {
    platform::ManualExecutor executor;
    auto queue =
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    auto pipeline = std::make_shared<CountingPipeline>(queue);
    auto transport = makeTransport(executor, pipeline);
    std::uint32_t ms = 0;
    std::vector<Entry> batch(2);
    auto oneBatch = [&] {
        const double now = executor.now();
        batch[0] = {sample(ms, flags), now};
        batch[1] = {sample(ms + 4, flags), now};
        ms += 8;
        transport->enqueueInput(batch, transport->realtimeInputMailbox->input());
        executor.advance(1.0 / 120);
    };
    if (flags.contains(EventFlags::flag1)) {
        batch.assign(1, {sample(ms, flags, EventType::tipDown), executor.now()});
        transport->enqueueInput(batch, transport->realtimeInputMailbox->input());
        batch.resize(2);
    }
    for (int i = 0; i < 2000; ++i) oneBatch();  // storage grows to what the stream needs
    const std::uint64_t before = pipeline->handled;
    std::uint64_t batches = 0;
    bench::AllocationScope scope;
    for (auto _ : state) {
        oneBatch();
        ++batches;
    }
    const auto allocations = static_cast<double>(scope.count());
    const auto samples = static_cast<double>(pipeline->handled - before);
    state.counters["allocs_per_batch"] = allocations / static_cast<double>(batches);
    state.counters["allocs_per_sample"] = samples > 0 ? allocations / samples : 0;
    state.counters["samples_per_batch"] = samples / static_cast<double>(batches);
}

// The dispatch layer's cost of one wakeup: a strict timer whose handler holds its owner weakly, armed
// and fired once per iteration. Paced contact samples pay this per wakeup on top of the road's own.
void TimerWakeup(benchmark::State& state) {
    platform::ManualExecutor executor;
    auto queue =
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    auto owner = std::make_shared<int>(0);
    auto timer = platform::DispatchSourceTimer::make(queue, {.strict = true});
    timer->setEventHandler([weak = std::weak_ptr<int>(owner)] {
        if (auto held = weak.lock()) ++*held;
    });
    timer->activate();
    for (int i = 0; i < 1000; ++i) {
        timer->schedule(0.001, std::nullopt, 0.0005);
        executor.advance(0.002);
    }
    std::uint64_t firings = 0;
    bench::AllocationScope scope;
    for (auto _ : state) {
        timer->schedule(0.001, std::nullopt, 0.0005);
        executor.advance(0.002);
        ++firings;
    }
    state.counters["allocs_per_wakeup"] = static_cast<double>(scope.count()) / static_cast<double>(firings);
}

void SteadyFinger(benchmark::State& state) {
    steady(state, EventFlags{});
}
void SteadyPacedContact(benchmark::State& state) {
    steady(state, EventFlags::flag1);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

double spread(const std::vector<double>& times) {
    if (times.size() < 3) return 0;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    double mean = 0;
    for (double g : gaps) mean += g;
    mean /= static_cast<double>(gaps.size());
    double variance = 0;
    for (double g : gaps) variance += (g - mean) * (g - mean);
    return std::sqrt(variance / static_cast<double>(gaps.size()));
}

void Latency(benchmark::State& state) {
    platform::LiveExecutor executor;
    auto queue =
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    auto pipeline = std::make_shared<CountingPipeline>(queue);
    auto transport = makeTransport(executor, pipeline);
    std::mutex mutex;
    std::vector<double> latencies;
    latencies.reserve(4096);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 480; ++i) {  // 2 s at 240 Hz, two samples a batch
            std::this_thread::sleep_until(start + std::chrono::microseconds(8333 * i));
            transport->ioQueue->async([t = transport.get(), i, &mutex, &latencies] {
                const std::uint64_t enqueuedAt = t->ioQueue->executor().clock().uptimeNanoseconds();
                const double now = static_cast<double>(enqueuedAt) / 1e9;
                const auto ms = static_cast<std::uint32_t>(i * 8);
                const Entry batch[2] = {{sample(ms, EventFlags{}), now}, {sample(ms + 4, EventFlags{}), now}};
                t->enqueueInput(batch, t->realtimeInputMailbox->input(), [t, enqueuedAt, &mutex, &latencies] {
                    const std::uint64_t at = t->ioQueue->executor().clock().uptimeNanoseconds();
                    std::lock_guard lock(mutex);
                    latencies.push_back(static_cast<double>(at - enqueuedAt) / 1000.0);
                });
            });
        }
        queue->sync([] {});
    }
    std::lock_guard lock(mutex);
    state.counters["p50_us"] = percentile(latencies, 0.5);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["batches"] = static_cast<double>(latencies.size());
    executor.shutdown();
}

void Pacing(benchmark::State& state) {
    const double period = 1.0 / static_cast<double>(state.range(0));
    const double interval = static_cast<double>(state.range(1)) / 1e6;
    std::vector<double> paced, arrivals, added;
    for (auto _ : state) {
        platform::ManualExecutor executor;
        platform::ProcessActivities activities;
        auto replayer = BluetoothEventReplayer::make(executor.mainQueue(), activities);
        const double t0 = executor.now();
        // The iPad stamps (whole ms) are distinct at these rates: they index the arrival times.
        std::vector<double> arrivalByMs(2100, 0);
        replayer->onEvent = [&](const PencilEvent& e) {
            if (e.type != EventType::move) return;
            paced.push_back(executor.now());
            added.push_back((executor.now() - arrivalByMs.at(e.timestampMs)) * 1000);
        };
        const int count = static_cast<int>(2.0 / period);
        std::vector<Entry> packet;
        int next = 1;
        replayer->enqueue({{sample(0, EventFlags::flag1, EventType::tipDown), t0}});
        for (double event = t0 + interval; next < count; event += interval) {
            packet.clear();
            while (next < count && t0 + next * period <= event) {
                const auto ms = static_cast<std::uint32_t>(std::lround(next * period * 1000));
                packet.push_back({sample(ms, EventFlags::flag1), event});
                arrivalByMs.at(ms) = event;
                arrivals.push_back(event);
                ++next;
            }
            executor.runUntil(event);
            if (!packet.empty()) replayer->enqueue(packet);
        }
        executor.advance(0.5);
    }
    state.counters["spread_ms"] = spread(paced) * 1000;
    state.counters["arrival_spread_ms"] = spread(arrivals) * 1000;
    state.counters["added_p50_ms"] = percentile(added, 0.5);
    state.counters["added_p99_ms"] = percentile(added, 0.99);
    state.counters["added_max_ms"] = added.empty() ? 0 : *std::max_element(added.begin(), added.end());
    state.counters["played"] = static_cast<double>(paced.size());
    state.counters["sent"] = static_cast<double>(arrivals.size());
}

}  // namespace

BENCHMARK(TimerWakeup);
BENCHMARK(SteadyFinger);
BENCHMARK(SteadyPacedContact);
BENCHMARK(Latency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Pacing)
    ->ArgsProduct({{120, 240}, {7500, 15000, 30000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
