// The Bluetooth session's pencil path on the I/O queue: one sealed events frame of 1, 4, 16 or 256
// records opened, decoded and handed to the input mailbox (receiveSecureFrame on an authenticated
// link; the acknowledgement is counted, not written: there is no peripheral). Frames are sealed ahead
// by the iPad's sender, outside the timing. Reported: time per frame, and heap allocations per frame
// and per sample once storage has grown (goal per sample: 0). Seal/* is the Mac's cost of sealing an
// acknowledgement (1 byte) and a timing ping (8 bytes).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustPersistence.hpp"
#include "bench/AllocationCounter.hpp"
#include "bench/BluetoothBenchTransport.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "shared/DirectSecureSender.hpp"
#include "shared/EventCodec.hpp"

using namespace quillcast;

namespace {

class NullPipeline final : public BluetoothInputPipeline {
  public:
    explicit NullPipeline(std::shared_ptr<platform::DispatchQueue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<platform::DispatchQueue> queue() const override { return queue_; }
    void handle(TransportKind, const PencilEvent& e) override { benchmark::DoNotOptimize(e.timestampMs); }
    std::optional<TransportKind> activeTransportKind() const override { return TransportKind::bluetooth; }
    bool sessionActive() const override { return true; }
    Metrics& wirelessMetrics() override { return metrics_; }

  private:
    std::shared_ptr<platform::DispatchQueue> queue_;
    Metrics metrics_;
};

const Bytes keyBytes(32, 7);

Bytes eventsPayload(std::size_t records) {
    Bytes payload;
    PencilEvent event(EventType::move, EventFlags::flag2, 0.5f, 0.5f, 0, 1.0f, 0, 0);
    for (std::size_t i = 0; i < records; ++i) {
        event.timestampMs = static_cast<std::uint32_t>(i * 4);
        const auto record = EventCodec::encode(event);
        payload.insert(payload.end(), record.begin(), record.end());
    }
    return payload;
}

void frames(benchmark::State& state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    platform::ManualExecutor executor;
    auto inputQueue =
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    auto pipeline = std::make_shared<NullPipeline>(inputQueue);
    auto transport = bench::makeBluetoothTransport(executor, pipeline);

    // A production link after its Hello: every frame is acknowledged (counted) and stamped.
    const BluetoothDiscoveryKey key{BluetoothEndpoint::production,
                                    *platform::UUID::parse("00000001-0000-0000-0000-000000000000")};
    transport->endpointSession.begin(key, std::nullopt);
    transport->endpointSession.phase = BluetoothEndpointSession::Phase::authenticated;
    transport->connectionPlan = std::make_shared<BluetoothTransport::ConnectionPlan>(
        0.0, key, transport->endpointSession.generation, DirectPairingMode::resume);
    transport->handshakeComplete = true;
    transport->receivedHello = true;
    transport->secureReceiver.emplace(platform::SymmetricKey(ByteView(keyBytes)));
    auto sender = DirectSecureSender::initForIPad(platform::SymmetricKey(ByteView(keyBytes)));
    const Bytes payload = eventsPayload(records);
    const BluetoothTransport::InputArrival arrival{transport->realtimeInputMailbox->input(), 0};

    constexpr std::size_t ahead = 512;
    std::vector<Bytes> sealed(ahead);
    std::size_t next = ahead;
    auto reseal = [&] {
        for (auto& frame : sealed) frame = sender.seal(FrameType::events, payload);
        next = 0;
    };
    auto receive = [&] { transport->receiveSecureFrame(sealed[next++], arrival); };
    auto oneFrame = [&] {
        // One reference captured, as in the calibration below: the block fits in the function's own
        // storage, so the hop itself allocates nothing.
        transport->ioQueue->sync([&receive] { receive(); });
        executor.runUntilIdle();  // the drain on the input queue
    };
    // The bench's own hop onto the I/O queue, taken off the counts below.
    auto hops = [&] {
        bench::AllocationScope scope;
        for (std::size_t i = 0; i < ahead; ++i) {
            transport->ioQueue->sync([&] { benchmark::DoNotOptimize(next); });
            executor.runUntilIdle();
        }
        return static_cast<double>(scope.count());
    };
    hops();  // the queues' storage grows first
    const double hopAllocations = hops();
    reseal();
    for (std::size_t i = 0; i < ahead; ++i) oneFrame();  // storage grows to what the stream needs
    reseal();
    {
        bench::AllocationScope scope;
        for (std::size_t i = 0; i < ahead; ++i) oneFrame();
        const double allocations = static_cast<double>(scope.count()) - hopAllocations;
        state.counters["allocs_per_frame"] = allocations / ahead;
        state.counters["allocs_per_sample"] =
            records ? allocations / static_cast<double>(ahead * records) : 0;
    }
    reseal();
    for (auto _ : state) {
        if (next == ahead) {
            state.PauseTiming();
            reseal();
            state.ResumeTiming();  // the bench's hop stays in the time per frame
        }
        oneFrame();
    }
    if (transport->endpointSession.phase != BluetoothEndpointSession::Phase::authenticated)
        state.SkipWithError("the link failed");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
}

void seal(benchmark::State& state) {
    DirectSecureSender sender{platform::SymmetricKey(ByteView(keyBytes))};
    const Bytes payload(static_cast<std::size_t>(state.range(0)), 1);
    const FrameType type = payload.size() == 1 ? FrameType::eventAck : FrameType::ping;
    for (auto _ : state) benchmark::DoNotOptimize(sender.seal(type, payload));
}

}  // namespace

BENCHMARK(frames)->Name("Frames")->Arg(1)->Arg(4)->Arg(16)->Arg(256);
BENCHMARK(seal)->Name("Seal")->Arg(1)->Arg(8);
