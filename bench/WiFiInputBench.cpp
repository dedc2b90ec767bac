// The Wi-Fi input road's hand-over: one pencil sample given to the input receiver the Wi-Fi transport
// installs on a link (as the link's queue does for every events frame), carried onto the input
// session's queue and taken by InputSession.receive into the pipeline and the injector. Each iteration
// is one sample, on the manual executor. Reports the heap allocations per sample and, as the baseline
// of the same run, the session's receive called directly on its queue.
#include <benchmark/benchmark.h>

#include <memory>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "bench/AllocationCounter.hpp"
#include "bench/InjectorBenchSupport.hpp"
#include "bench/WiFiBenchSession.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/FakeNetwork.hpp"

using namespace quillcast;

namespace {

struct Rig {
    // Declared first so that it is built before the network, which is made from it, and destroyed
    // after the other members.
    platform::ManualExecutor executor;
    platform::FakeNetwork network{executor};
    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    std::shared_ptr<bench::CountingPoster> poster = std::make_shared<bench::CountingPoster>();
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::make(
        "com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    std::shared_ptr<CGEventInjector> injector;
    std::shared_ptr<InputPipeline> pipeline;
    std::shared_ptr<WiFiTransport> transport = WiFiTransport::make();
    std::shared_ptr<WirelessLink> link;
    std::shared_ptr<InputSession> session;

    Rig() {
        injector = bench::makeBenchInjector(executor, server, poster, queue);
        // The centre of the 1200 x 800 display described below, as 0.5, 0.5 is the centre of the
        // iPad's unit range.
        server->setCursor({600, 400});
        InputPipelineSnapshot s;
        s.activeTransportKind = TransportKind::wifi;
        s.sessionActive = true;
        s.displaySnapshot =
            ActiveDisplaySnapshot({ActiveDisplay{1, std::nullopt, {0, 0, 1200, 800}, true, 0}}, 1);
        s.activeArea = ActiveArea::defaultFor(1);
        s.displayBounds = platform::CGRect{0, 0, 1200, 800};
        // The pipeline's clock is the executor's, the same one that stamps the samples on both
        // roads. The closure holds a raw this, so a Rig must stay where it was built.
        pipeline = InputPipeline::make(queue, injector, std::make_shared<RelativePointerMapper>(nullptr),
                                       std::make_shared<RelativePointerMapper>(nullptr), nullptr, nullptr, s,
                                       [this] { return executor.now(); });
        queue->sync([&] {
            injector->setInputAdmitted(pipeline->makeInputAdmission());
            pipeline->apply(s);
            pipeline->grantUntil = 1e12;
        });
        // Set before open, which has this transport make the input session.
        transport->input = pipeline;
        auto opened = bench::WiFiBenchSession::open(*transport);
        link = opened.link;
        session = opened.session;
        // Lets work left over from the Hello and confirm finish here, so that it does not fall
        // into the measured samples.
        executor.runUntilIdle();
    }
    // The executor is drained last, so that work queued by close and cancel runs while the members
    // still exist.
    ~Rig() {
        session->close();
        link->cancel();
        executor.runUntilIdle();
    }
};

PencilEvent hover(float x, std::uint32_t ms) {
    return PencilEvent(EventType::move, EventFlags::flag1 | EventFlags::flag8, x, 0.5f, 0, 1.0f, 0.5f, ms);
}

// Both benchmarks share this loop and differ in deliver alone, so subtracting their figures leaves
// the cost of the hand-over: 3 allocations against 1 would put it at 2 per sample.
template <class Deliver>
void run(benchmark::State& state, Deliver deliver) {
    Rig rig;
    deliver(rig, PencilEvent(EventType::hoverEnter, EventFlags::flag1 | EventFlags::flag8, 0.5f, 0.5f, 0, 1,
                             0.5f, 1));
    rig.executor.advance(InputPipeline::coalescingDelay);
    std::uint32_t ms = 2;
    float x = 0.5f, step = 0.001f;
    bench::AllocationScope allocations;
    for (auto _ : state) {
        // Turns x round just past 0.9 or 0.1, the first time about 400 steps after the start at
        // 0.5, so the hover keeps moving inside the unit range.
        if (x > 0.9f || x < 0.1f) step = -step;
        x += step;
        // Timestamps run 10, 18, 26 and so on. The clock then moves on by one coalescing delay, so
        // that samples do not pile up.
        deliver(rig, hover(x, ms += 8));
        rig.executor.advance(InputPipeline::coalescingDelay);
    }
    state.counters["allocs/sample"] =
        static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
}

void WiFiReceiverToSession(benchmark::State& state) {
    run(state, [](Rig& rig, const PencilEvent& event) {
        const double now = rig.executor.now();
        rig.link->inputReceiver->sample(event, WirelessLink::Arrival{now, now - 0.001});
    });
}

void SessionReceiveBaseline(benchmark::State& state) {
    run(state, [](Rig& rig, const PencilEvent& event) {
        const double now = rig.executor.now();
        // The sync puts receive on the session's queue without the link's receiver in between. The
        // two times match those of the Wi-Fi road, so both feed the session alike.
        rig.queue->sync([&] { rig.session->receive({event, now, now - 0.001, std::nullopt}); });
    });
}

}  // namespace

BENCHMARK(SessionReceiveBaseline);
BENCHMARK(WiFiReceiverToSession);
