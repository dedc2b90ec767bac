// Live executor costs: async hand-off to a serial queue, sync round trip, and how late a 1 ms timer
// fires (reported as the counter "late_us", the mean lateness per firing).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"

using namespace quillcast::platform;

static void BM_SyncRoundTrip(benchmark::State& state) {
    auto q = DispatchQueue::make("bench.sync", DispatchQoS::userInteractive);
    // Each iteration waits for the empty block to finish, so the time covers the way to the queue
    // and back.
    for (auto _ : state) q->sync([] {});
}
BENCHMARK(BM_SyncRoundTrip);

static void BM_AsyncThroughput(benchmark::State& state) {
    auto q = DispatchQueue::make("bench.async", DispatchQoS::userInteractive);
    std::atomic<long> ran{0};
    // Only the submission is timed per iteration; nothing here waits for the queue, so a backlog
    // can build up.
    for (auto _ : state) q->async([&] { ran.fetch_add(1, std::memory_order_relaxed); });
    // The queue is serial, so this returns after every block submitted above, which makes `ran`
    // complete and ends their use of the captured reference.
    q->sync([] {});
    state.counters["ran"] = static_cast<double>(ran.load());
}
BENCHMARK(BM_AsyncThroughput);

static void BM_TimerLateness(benchmark::State& state) {
    auto q = DispatchQueue::make("bench.timer", DispatchQoS::userInteractive);
    LiveClock clock;
    double totalLate = 0;
    long firings = 0;
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        bool fired = false;
        auto timer = DispatchSourceTimer::make(q, {.strict = true});
        // Fixed before the handler is set and the timer armed, so that setup uses up part of the 1
        // ms.
        auto deadline = DispatchTime{clock.uptimeNanoseconds()} + 0.001;
        timer->setEventHandler([&] {
            // Nanoseconds to microseconds: firing 1,050,000 ns after the clock reading adds 50.
            totalLate += static_cast<double>(clock.uptimeNanoseconds() - deadline.uptimeNanoseconds) / 1e3;
            std::lock_guard lock(m);
            fired = true;
            cv.notify_one();
        });
        timer->schedule(deadline);
        timer->activate();
        std::unique_lock lock(m);
        // The predicate covers a firing that comes before the wait starts.
        cv.wait(lock, [&] { return fired; });
        timer->cancel();
        ++firings;
    }
    state.counters["late_us"] = firings ? totalLate / static_cast<double>(firings) : 0;
}
BENCHMARK(BM_TimerLateness)->Iterations(200);
