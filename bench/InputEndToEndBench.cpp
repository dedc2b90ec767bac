// Input end to end, Wi-Fi datagram to posted event, and the live input thread under load.
// - FloorAgainstFullPath: one 24-byte pencil hover record sealed by the iPad's datagram state, sent over
//   loopback UDP between two plain sockets and received, then either opened (the floor) or handed to the
//   Mac link's receive path, whose input receiver feeds an open Wi-Fi InputSession, the pipeline and the
//   real injector into a counting poster (the full path). The two alternate in blocks within one run on
//   one thread; reported: floor_ns, full_ns, ratio (goal: at most 1.5) and allocs/sample, the heap
//   allocations of the Mac's side of the full path per sample after warm-up (goal: 0).
// - Latency/<route>: live queues. A producer thread hands 240 Hz pencil contact samples to the input
//   queue while the main thread runs 3 ms busy blocks back to back; reported is the time from
//   InputSession::receive to the post of that sample (p50, p99, max, microseconds) for the samples
//   posted. USB coalesces to one post per 1/120 s, so its figures include the wait for the window's
//   timer; Wi-Fi pencil moves post at once. moves_per_s: the pencil moves posted per second of input
//   (goal for USB: 120, one per window; Wi-Fi: 240, every sample).
// - TimerLateness: a strict one-shot 1/120 s timer on the input queue, re-armed by its own handler
//   (as the coalescing timer is re-armed for each window): lateness of each firing past its deadline
//   (p50, p99, max, microseconds) and the share within the 500 us leeway.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "bench/AllocationCounter.hpp"
#include "bench/InjectorBenchSupport.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/WirelessDatagram.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "shared/WirelessLinkDatagramIO.hpp"

using namespace quillcast;
using Kind = WirelessDatagram::Kind;

namespace {

const Bytes clientKey(32, 0x11), serverKey(32, 0x22);
constexpr EventFlags hover = EventFlags::flag1 | EventFlags::flag8;

PencilEvent pencil(EventType type, EventFlags flags, float x, std::uint32_t ms) {
    return PencilEvent(type, flags, x, 0.5f, 0.4f, 1.0f, 0.5f, ms);
}

// Two UDP sockets on loopback connected to each other.
struct LoopbackPair {
    int ipad = -1;
    int mac = -1;
    LoopbackPair() {
        sockaddr_in a{}, b{};
        a.sin_family = b.sin_family = AF_INET;
        a.sin_addr.s_addr = b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ipad = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        mac = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t len = sizeof a;
        ::bind(ipad, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::bind(mac, reinterpret_cast<sockaddr*>(&b), sizeof b);
        ::getsockname(ipad, reinterpret_cast<sockaddr*>(&a), &len);
        len = sizeof b;
        ::getsockname(mac, reinterpret_cast<sockaddr*>(&b), &len);
        ::connect(ipad, reinterpret_cast<sockaddr*>(&b), sizeof b);
        ::connect(mac, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~LoopbackPair() {
        ::close(ipad);
        ::close(mac);
    }
    bool ok() const { return ipad >= 0 && mac >= 0; }
};

struct Rig : bench::PipelineRig {
    Rig(TransportKind kind, const std::function<double()>& now)
        : PipelineRig(kind, PencilMappingMode::absolute, now) {}
};

std::vector<double> sorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
}
double percentile(const std::vector<double>& sortedValues, double p) {
    if (sortedValues.empty()) return 0;
    return sortedValues[std::min(sortedValues.size() - 1, static_cast<std::size_t>(p * sortedValues.size()))];
}
void reportMicroseconds(benchmark::State& state, const std::vector<double>& seconds) {
    const auto s = sorted(seconds);
    state.counters["p50_us"] = percentile(s, 0.50) * 1e6;
    state.counters["p99_us"] = percentile(s, 0.99) * 1e6;
    state.counters["max_us"] = s.empty() ? 0 : s.back() * 1e6;
    state.counters["samples"] = static_cast<double>(s.size());
}

void FloorAgainstFullPath(benchmark::State& state) {
    LoopbackPair sockets;
    if (!sockets.ok()) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    platform::ManualExecutor executor;
    platform::FakeNetwork network(executor);
    Rig rig(TransportKind::wifi, [&executor] { return executor.now(); });
    auto connection = network.makeConnection(platform::NWEndpoint::hostPort("127.0.0.1", 9),
                                             WirelessDiscovery::parameters(true));
    auto io = std::make_shared<WirelessLink::DatagramIO>(connection, executor.mainQueue(), executor.clock());
    InputSession* session = rig.session.get();
    io->start(
        {}, WirelessLink::InputReceiver{.hello = {},
                                        .sample =
                                            [session](const PencilEvent& e, const WirelessLink::Arrival& a) {
                                                session->receive({e, a.callback, a.ip, std::nullopt});
                                            },
                                        .end = {}});
    io->install(platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey), std::nullopt);
    executor.runUntilIdle();
    WirelessDatagram ipadForFull{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    WirelessDatagram ipadForFloor{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    WirelessDatagram macForFloor{platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey)};
    WirelessDatagram::Received opened;
    rig.queue->sync([&] {
        session->receive({pencil(EventType::hoverEnter, hover, 0.5f, 1), executor.now(), {}, {}});
    });

    std::array<std::uint8_t, WirelessDatagram::maximumSize> out{}, in{};
    std::uint32_t ms = 2;
    float x = 0.5f, step = 0.001f;
    const platform::NWReceiveContext context{};
    struct {
        WirelessLink::DatagramIO* io;
        WirelessDatagram* mac;
        WirelessDatagram::Received* opened;
        const platform::NWReceiveContext* context;
        ByteView datagram;
        bool full = false;
    } job{io.get(), &macForFloor, &opened, &context, {}, false};
    // One sample: sealed, sent, received; then opened or through the link into the pipeline.
    auto one = [&](bool full) {
        if (x > 0.9f || x < 0.1f) step = -step;
        x += step;
        std::array<std::uint8_t, 1 + EventCodec::size> frame{rawValue(FrameType::events)};
        const auto record = EventCodec::encode(pencil(EventType::move, hover, x, ms++));
        std::copy(record.begin(), record.end(), frame.begin() + 1);
        const std::size_t size = (full ? ipadForFull : ipadForFloor).sealInto(Kind::fast, frame, 0, out);
        ::send(sockets.ipad, out.data(), size, 0);
        const ssize_t got = ::recv(sockets.mac, in.data(), in.size(), 0);
        job.datagram = ByteView(in.data(), static_cast<std::size_t>(got));
        job.full = full;
        // One reference: the block stays within std::function's inline storage.
        rig.queue->sync([&job] {
            if (job.full) {
                benchmark::DoNotOptimize(job.io->handleDatagram(job.datagram, *job.context, 1));
            } else {
                job.mac->receive(job.datagram, *job.opened);
                benchmark::DoNotOptimize(job.opened->messages().front().payload.data());
            }
        });
    };
    for (int i = 0; i < 2000; ++i) one(i % 2 == 0);  // warm-up: storage grown, caches warm

    constexpr int block = 256;
    using Clock = std::chrono::steady_clock;
    std::vector<double> floorNs, fullNs;
    std::uint64_t fullAllocations = 0, fullSamples = 0;
    const std::uint64_t postedBefore = rig.poster->posted;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) one(false);
        auto t1 = Clock::now();
        bench::AllocationScope scope;
        for (int i = 0; i < block; ++i) one(true);
        auto t2 = Clock::now();
        fullAllocations += scope.count();
        fullSamples += block;
        floorNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / block);
        fullNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / block);
    }
    if (rig.poster->posted - postedBefore != fullSamples) state.SkipWithError("a sample was not posted");
    const double floorMedian = percentile(sorted(floorNs), 0.5), fullMedian = percentile(sorted(fullNs), 0.5);
    state.counters["floor_ns"] = floorMedian;
    state.counters["full_ns"] = fullMedian;
    state.counters["ratio"] = fullMedian / floorMedian;
    // The sockets' and the iPad's sealing are the same on both sides; the count covers the full loop.
    state.counters["allocs/sample"] = static_cast<double>(fullAllocations) / static_cast<double>(fullSamples);
    io->shutdown(std::nullopt);
    executor.runUntilIdle();
}

void Latency(benchmark::State& state, TransportKind kind) {
    auto& executor = platform::LiveExecutor::shared();
    executor.adoptMainThread();
    auto& clock = executor.clock();
    auto now = [&clock] { return static_cast<double>(clock.uptimeNanoseconds()) / 1e9; };
    Rig rig(kind, now);
    constexpr int count = 480;  // 2 s at 240 Hz
    std::vector<double> receivedAt(count + 1, 0), latencies;
    std::uint64_t postedMoves = 0;
    rig.queue->sync([&] {
        rig.injector->setOnPointerSample(
            [&, recordPosted = rig.pipeline->makePostedSampleRecorder()](const PencilEvent& e) {
                recordPosted(e);
                if (e.type == EventType::move) ++postedMoves;
                const std::uint32_t n = e.timestampMs / 4;
                if (n > 0 && n <= count && receivedAt[n] > 0) latencies.push_back(now() - receivedAt[n]);
            });
    });
    const auto main = executor.mainQueue();
    std::atomic<bool> busy{true};
    std::function<void()> spin = [&] {
        const double until = now() + 0.003;
        while (now() < until) {
        }
        if (busy.load()) main->async(spin);
    };
    for (auto _ : state) {
        const std::uint32_t first = 0;  // the latency map is by stamp / 4
        rig.queue->sync([&] {
            rig.session->receive({pencil(EventType::tipDown, EventFlags::flag1, 0.5f, first), now(), {}, {}});
            std::fill(receivedAt.begin(), receivedAt.end(), 0);
        });
        busy = true;
        main->async(spin);
        std::thread producer([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int n = 1; n <= count; ++n) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1'000'000 / 240));
                rig.queue->async([&, n] {
                    const double t = now();
                    receivedAt[static_cast<std::size_t>(n)] = t;
                    const float x = 0.2f + 0.001f * static_cast<float>(n);
                    const auto ms = static_cast<std::uint32_t>(first + n * 4);
                    rig.session->receive({pencil(EventType::move, EventFlags::flag1, x, ms), t, std::nullopt,
                                          static_cast<std::uint64_t>(t * 1e6)});
                });
            }
        });
        executor.runMainUntil(platform::DispatchTime::now() + 2.1);
        producer.join();
        busy = false;
        executor.runMainUntil(platform::DispatchTime::now() + 0.05);
        rig.queue->sync([&] {
            std::fill(receivedAt.begin(), receivedAt.end(), 0);  // the lift is not a timed sample
            rig.session->receive(
                {pencil(EventType::tipUp, EventFlags::flag1, 0.5f, first + count * 4 + 1), now(), {}, {}});
        });
        // The next iteration's stamps start again from 0.
        rig.queue->sync([&] { rig.pipeline->lastTimestampByTransport.clear(); });
    }
    rig.queue->sync([&] {
        reportMicroseconds(state, latencies);
        const double inputSeconds =
            static_cast<double>(count) / 240 * static_cast<double>(state.iterations());
        state.counters["moves_per_s"] = static_cast<double>(postedMoves) / inputSeconds;
        rig.injector->setOnPointerSample(nullptr);
    });
    rig.session->close();
}

void LatencyUsb(benchmark::State& s) {
    Latency(s, TransportKind::usb);
}
void LatencyWifi(benchmark::State& s) {
    Latency(s, TransportKind::wifi);
}

void TimerLateness(benchmark::State& state) {
    auto& executor = platform::LiveExecutor::shared();
    auto& clock = executor.clock();
    auto queue = platform::DispatchQueue::make("com.quillcast.mac.input-realtime",
                                               platform::DispatchQoS::userInteractive);
    auto timer = platform::DispatchSourceTimer::make(queue, platform::DispatchTimerFlags{.strict = true});
    constexpr int firings = 240;  // 2 s
    std::vector<double> lateness;
    std::uint64_t deadline = 0;
    std::atomic<int> left{0};
    timer->setEventHandler([&] {
        const std::uint64_t t = clock.uptimeNanoseconds();
        lateness.push_back(static_cast<double>(t - deadline) / 1e9);
        if (left.fetch_sub(1) > 1) {
            deadline = t + static_cast<std::uint64_t>(InputPipeline::coalescingDelay * 1e9);
            timer->schedule(platform::DispatchTime{deadline}, std::nullopt, InputPipeline::timerLeeway);
        }
    });
    timer->activate();
    for (auto _ : state) {
        queue->sync([&] {
            left = firings;
            deadline =
                clock.uptimeNanoseconds() + static_cast<std::uint64_t>(InputPipeline::coalescingDelay * 1e9);
            timer->schedule(platform::DispatchTime{deadline}, std::nullopt, InputPipeline::timerLeeway);
        });
        while (left.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    queue->sync([&] {
        reportMicroseconds(state, lateness);
        const auto within = std::count_if(lateness.begin(), lateness.end(),
                                          [](double l) { return l <= InputPipeline::timerLeeway; });
        state.counters["within_leeway"] =
            lateness.empty() ? 0 : static_cast<double>(within) / static_cast<double>(lateness.size());
    });
    timer->cancel();
}

}  // namespace

BENCHMARK(FloorAgainstFullPath)->Iterations(400);
BENCHMARK(LatencyUsb)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(LatencyWifi)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(TimerLateness)->Iterations(3)->Unit(benchmark::kMillisecond);
