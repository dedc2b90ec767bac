// A slow consumer on the Wi-Fi and USB input roads (live queues). A producer thread plays the link's
// (or the channel's) queue and hands a pencil stroke to the transport's own input road (the receiver
// the Wi-Fi transport installs on a link; the USB dial's channel delegate) at 1 kHz for 600 ms: a
// hover enter, a tip-down, contact moves and the lift.
// Each posted sample costs `post_us` (the first argument: 0 or 2000 us, spun in the injector's sample
// observer), and 200 ms in, the input queue is kept busy for 100 ms. With the second argument 1 the
// stroke lifts 50 ms and touches down again 60 ms into the stall. Reported per road:
// - worst_ms: the longest time from a move's hand-over to its post, among the moves handed over after
//   the stall began (after its tip-down, with one): a contact change of the stall, and the move just
//   before it, wait for the stall on any road and are posted first, each a post time (goal without
//   contact changes in the stall, with 2 ms posts: below 2 post times, 4 ms; USB moves also wait for
//   the pipeline's 1/120 s window);
// - post_times: worst_ms in post times (with post_us > 0);
// - stale_moves: moves handed over between the stall's submission and its end, posted after it (per
//   iteration);
// - peak_behind: among the same moves as worst_ms, the most samples that had been handed over after
//   the one being posted, when it was posted: on a road that queues every sample, the queue's length
//   (goal: a small constant);
// - lost: contact changes handed over and never posted (goal: 0). An iteration that loses one is
//   reported as an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Transports/USB/USBInputDelegate.hpp"
#include "Quillcast_Mac/Transports/USB/USBPipelineSession.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "bench/InjectorBenchSupport.hpp"
#include "bench/WiFiBenchSession.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"

using namespace quillcast;

namespace {

constexpr int durationMs = 600;
constexpr int stallAtMs = 200;
constexpr double stallSeconds = 0.1;
constexpr EventFlags hover = EventFlags::flag1 | EventFlags::flag8;
constexpr EventFlags contact = EventFlags::flag1;

PencilEvent pencil(EventType type, EventFlags flags, std::uint32_t ms) {
    const float x = 0.2f + 0.0005f * static_cast<float>(ms);
    return PencilEvent(type, flags, x, 0.5f, type == EventType::move ? 0.5f : 0.0f, 1.0f, 0.5f, ms);
}

// A channel the delegate is called with; it sends nothing.
class SilentChannel final : public USBChannel {
  public:
    explicit SilentChannel(std::shared_ptr<platform::DispatchQueue> queue)
        : USBChannel(std::move(queue), {}) {}
    void send(std::uint32_t, std::uint32_t, ByteView, SendCompletion) override {}
    void close() override {}
    State state() const override { return State::connected; }
};

// One transport's input road into the pipeline of `rig`; hand() runs on the producer's thread.
struct Road {
    virtual ~Road() = default;
    virtual void hand(const PencilEvent& event, double now) = 0;
};

struct WiFiRoad final : Road {
    explicit WiFiRoad(bench::PipelineRig& rig) {
        transport->input = rig.pipeline;
        auto opened = bench::WiFiBenchSession::open(*transport);
        link = opened.link;
        session = opened.session;
    }
    ~WiFiRoad() override {
        link->inputReceiver->end();
        link->cancel();
    }
    void hand(const PencilEvent& event, double now) override {
        link->inputReceiver->sample(event, WirelessLink::Arrival{now, now});
    }
    std::shared_ptr<WiFiTransport> transport = WiFiTransport::make();
    std::shared_ptr<WirelessLink> link;
    std::shared_ptr<InputSession> session;
};

struct USBRoad final : Road {
    explicit USBRoad(bench::PipelineRig& rig)
        : session(USBPipelineSession::make(rig.pipeline, nullptr)),
          delegate(USBInputDelegate::make({}, session)),
          channel(platform::DispatchQueue::make("com.quillcast.mac.usb-input")) {
        delegate->channelDidReceiveFrame(channel, rawValue(FrameType::hello), 0, Bytes(16, 0));
        session->confirm();
    }
    ~USBRoad() override { delegate->channelDidEnd(channel, std::nullopt); }
    void hand(const PencilEvent& event, double) override {
        const auto record = EventCodec::encode(event);
        delegate->channelDidReceiveFrame(channel, rawValue(FrameType::events), 0,
                                         Bytes(record.begin(), record.end()));
    }
    std::shared_ptr<USBPipelineSession> session;
    std::shared_ptr<USBInputDelegate> delegate;
    SilentChannel channel;
};

template <class R>
void SlowConsumer(benchmark::State& state, TransportKind kind) {
    auto& executor = platform::LiveExecutor::shared();
    executor.adoptMainThread();
    auto& clock = executor.clock();
    auto now = [&clock] { return static_cast<double>(clock.uptimeNanoseconds()) / 1e9; };
    auto spin = [&now](double seconds) {
        const double until = now() + seconds;
        while (now() < until) {
        }
    };
    const double postSeconds = static_cast<double>(state.range(0)) / 1e6;
    const bool contactsInStall = state.range(1) != 0;
    const int windowAfterMs = stallAtMs + (contactsInStall ? 60 : 0);
    bench::PipelineRig rig(kind, PencilMappingMode::absolute, now);
    R road(rig);
    rig.queue->sync([] {});

    // Written by the producer, read on the input queue.
    std::vector<std::atomic<double>> handedAt(durationMs + 2);
    std::atomic<int> handed{0};
    double stallEnd = 0, worst = 0;
    int peakBehind = 0, contactsPosted = 0, staleMoves = 0;
    rig.queue->sync([&] {
        rig.injector->setOnPointerSample([&](const PencilEvent& e) {
            const double t = now();
            const auto n = static_cast<std::size_t>(e.timestampMs);
            if (e.type != EventType::move) ++contactsPosted;
            if (n < handedAt.size() && handedAt[n] > 0) {
                const bool move = e.type == EventType::move;
                if (move && static_cast<int>(n) > windowAfterMs && stallEnd > 0) {
                    worst = std::max(worst, t - handedAt[n]);
                    peakBehind = std::max(peakBehind, handed.load() - static_cast<int>(n));
                }
                const bool handedInStall =
                    static_cast<int>(n) >= stallAtMs && t - handedAt[n] > 0 && handedAt[n] < stallEnd;
                if (move && handedInStall) ++staleMoves;
            }
            spin(postSeconds);
        });
    });

    int contactsHanded = 0, lost = 0;
    for (auto _ : state) {
        rig.queue->sync([&] {
            for (auto& t : handedAt) t = 0;
            stallEnd = 0;
            contactsPosted = 0;
            rig.pipeline->lastTimestampByTransport.clear();
        });
        handed = 0;
        contactsHanded = 0;
        std::thread producer([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int ms = 1; ms <= durationMs; ++ms) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
                EventType type = EventType::move;
                EventFlags flags = contact;
                if (ms == 1) type = EventType::hoverEnter, flags = hover;
                if (ms == 2 || (contactsInStall && ms == stallAtMs + 60)) type = EventType::tipDown;
                if ((contactsInStall && ms == stallAtMs + 50) || ms == durationMs) type = EventType::tipUp;
                if (ms == stallAtMs)
                    rig.queue->async([&] {
                        spin(stallSeconds);
                        stallEnd = now();
                    });
                const double t = now();
                handedAt[static_cast<std::size_t>(ms)] = t;
                handed = ms;
                if (type != EventType::move) ++contactsHanded;
                road.hand(pencil(type, flags, static_cast<std::uint32_t>(ms)), t);
            }
        });
        producer.join();
        // Everything handed over is posted in the end, however far behind.
        for (int i = 0; i < 1000; ++i) {
            rig.queue->sync([] {});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            bool done = false;
            rig.queue->sync([&] { done = contactsPosted >= contactsHanded; });
            if (done) break;
        }
        rig.queue->sync([&] { lost += contactsHanded - contactsPosted; });
        rig.queue->sync([] {});
    }
    rig.queue->sync([&] {
        state.counters["worst_ms"] = worst * 1e3;
        if (postSeconds > 0) state.counters["post_times"] = worst / postSeconds;
        state.counters["stale_moves"] =
            static_cast<double>(staleMoves) / static_cast<double>(state.iterations());
        state.counters["peak_behind"] = peakBehind;
        state.counters["lost"] = lost;
        rig.injector->setOnPointerSample(nullptr);
    });
    if (lost > 0) state.SkipWithError("a contact change was lost");
}

void WiFiSlowConsumer(benchmark::State& state) {
    SlowConsumer<WiFiRoad>(state, TransportKind::wifi);
}
void USBSlowConsumer(benchmark::State& state) {
    SlowConsumer<USBRoad>(state, TransportKind::usb);
}

}  // namespace

BENCHMARK(WiFiSlowConsumer)
    ->ArgsProduct({{0, 2000}, {0, 1}})
    ->ArgNames({"post_us", "contacts"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(USBSlowConsumer)
    ->ArgsProduct({{0, 2000}, {0, 1}})
    ->ArgNames({"post_us", "contacts"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
