// The Wi-Fi link over loopback (live sockets and queues): samples per second, and mean and p99 latency
// from the iPad's send to the Mac's input receiver, flat out and paced at 1 kHz. A program of its own:
// it runs on the live executor and the live network stack only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiHost.hpp"
#include "tests/peer/WiFiPeer.hpp"

using namespace quillcast;

// Live: the iPad sends `count` moves as fast as its link takes them; the Mac's receiver stamps each.
static void BM_LoopbackSamples(benchmark::State& state) {
    auto& executor = platform::LiveExecutor::shared();
    executor.adoptMainThread();
    auto runUntil = [&](const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit)
            executor.runMainUntil(platform::DispatchTime::now() + 0.002);
        return done();
    };
    WiFiPeer::Options options;
    options.serviceType = "_quillcastlab._udp";
    WiFiPeer peer(WiFiFixtures::identity(0x30), WiFiFixtures::seededStore(5), options);
    runUntil([&] { return peer.isListening(); });
    WiFiHost host(WiFiFixtures::identity(0x40), WiFiFixtures::seededStore(6), peer.endpoint(),
                  peer.identity().id(), options.serviceType);
    host.start();
    if (!runUntil([&] { return host.readyCount == 1 && peer.readyCount == 1; })) {
        state.SkipWithError("no link");
        return;
    }
    const std::uint32_t count = static_cast<std::uint32_t>(state.range(0));
    const double pace = static_cast<double>(state.range(1)) / 1e6;  // seconds between samples; 0: flat out
    auto& clock = executor.clock();
    std::vector<double> latencies, rates;
    for (auto _ : state) {
        {
            std::lock_guard lock(host.input->mutex);
            host.input->samples.clear();
        }
        std::vector<std::uint64_t> sentAt(count);
        const std::uint64_t start = clock.uptimeNanoseconds();
        for (std::uint32_t n = 0; n < count; ++n) {
            if (pace > 0) executor.runMainUntil(platform::DispatchTime{start} + pace * n);
            sentAt[n] = clock.rawMonotonicNanoseconds();
            peer.sendSample(WiFiFixtures::sample(EventType::move, n));
        }
        std::size_t seen = 0;
        runUntil([&] {
            std::size_t now = host.sampleCount();
            bool settled = now == count ||
                           (now == seen && now > 0 && clock.uptimeNanoseconds() - start > 2'000'000'000ull);
            seen = now;
            return settled;
        });
        const auto got = host.samples();
        if (got.empty()) continue;
        for (const auto& s : got) latencies.push_back(s.arrival.callback - sentAt[s.event.timestampMs] / 1e9);
        rates.push_back(static_cast<double>(got.size()) /
                        (got.back().arrival.callback - sentAt.front() / 1e9));
        state.counters["delivered"] = static_cast<double>(got.size()) / count;
    }
    std::sort(latencies.begin(), latencies.end());
    double mean = 0;
    for (double l : latencies) mean += l;
    if (!latencies.empty()) {
        state.counters["mean_us"] = mean / static_cast<double>(latencies.size()) * 1e6;
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] * 1e6;
    }
    double rate = 0;
    for (double r : rates) rate += r;
    if (!rates.empty()) state.counters["samples/s"] = rate / static_cast<double>(rates.size());
    host.link()->cancel();
    peer.goSilent();
    executor.runMainUntil(platform::DispatchTime::now() + 0.05);
}
BENCHMARK(BM_LoopbackSamples)
    ->Args({5000, 0})
    ->Args({1000, 1000})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
