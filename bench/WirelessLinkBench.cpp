// The Wi-Fi link's input path. In process: one opened fast datagram carrying an events frame, from
// WirelessDatagram::receive to InputReceiver.sample inside the link's I/O, against the same-run
// baseline of WirelessDatagram::receive + EventCodec::decode called directly; both report heap
// allocations per datagram. Datagrams are sealed ahead in batches, so neither loop pays for sealing.
// The loopback figures are in WirelessLinkLoopbackBench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/AllocationCounter.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/WirelessDatagram.hpp"
#include "shared/WirelessLinkDatagramIO.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiHost.hpp"
#include "tests/peer/WiFiPeer.hpp"

using namespace quillcast;
using Kind = WirelessDatagram::Kind;

namespace {

// Both benchmarks walk a sealed batch of this many datagrams (16384) and then replay it from index
// 0, each time against fresh receiving keys or a fresh receiver.
constexpr std::size_t batch = 1 << 14;
const Bytes clientKey(32, 0x11), serverKey(32, 0x22);

// Seals as the iPad side: the two keys go in the opposite order to the Mac side's below, so what
// one end seals the other can open. One sealer makes the whole batch, so its datagrams belong in
// index order.
std::vector<Bytes> sealedBatch() {
    WirelessDatagram ipad{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    std::vector<Bytes> out;
    out.reserve(batch);
    for (std::size_t i = 0; i < batch; ++i) {
        // A frame is the type byte followed by one encoded record, and the index serves as the
        // sample's timestamp, so each datagram differs.
        Bytes frame{rawValue(FrameType::events)};
        auto record =
            EventCodec::encode(WiFiFixtures::sample(EventType::move, static_cast<std::uint32_t>(i)));
        frame.insert(frame.end(), record.begin(), record.end());
        out.push_back(ipad.seal(Kind::fast, frame, 0));
    }
    return out;
}

}  // namespace

static void BM_BaselineReceiveDecode(benchmark::State& state) {
    const std::vector<Bytes> datagrams = sealedBatch();
    auto mac = std::make_unique<WirelessDatagram>(platform::SymmetricKey(clientKey),
                                                  platform::SymmetricKey(serverKey));
    // Kept outside the loop so that each receive fills the same object instead of building a new
    // one.
    WirelessDatagram::Received got;
    std::size_t next = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // The same datagrams come round again, so they must meet a receiver that has not seen
        // them. The replacement is built off the clock.
        if (next == batch) {
            state.PauseTiming();
            mac = std::make_unique<WirelessDatagram>(platform::SymmetricKey(clientKey),
                                                     platform::SymmetricKey(serverKey));
            next = 0;
            state.ResumeTiming();
        }
        // Opened after any refill, so the new receiver's allocations stay out of the count.
        bench::AllocationScope scope;
        mac->receive(datagrams[next++], got);
        // Skips the frame type byte that sealedBatch put in front of the record.
        auto event = EventCodec::decode(got.messages().front().payload.subspan(1));
        benchmark::DoNotOptimize(event);
        allocations += scope.count();
    }
    state.counters["allocs/datagram"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BaselineReceiveDecode);

static void BM_LinkDatagramToSample(benchmark::State& state) {
    const std::vector<Bytes> datagrams = sealedBatch();
    platform::ManualExecutor executor;
    platform::FakeNetwork network(executor);
    auto connection = network.makeConnection(platform::NWEndpoint::hostPort("127.0.0.1", 9),
                                             WirelessDiscovery::parameters(true));
    auto io = std::make_shared<WirelessLink::DatagramIO>(connection, executor.mainQueue(), executor.clock());
    std::size_t samples = 0;
    io->start({}, WirelessLink::InputReceiver{
                      .hello = {},
                      .sample = [&](const PencilEvent&, const WirelessLink::Arrival&) { ++samples; },
                      .end = {}});
    // Gives the link its keys and drains the manual executor, which runs posted work only when
    // told to. Needed before the first datagram and again at each replay of the batch.
    auto install = [&] {
        io->install(platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey), std::nullopt);
        executor.runUntilIdle();
    };
    install();
    const platform::NWReceiveContext context{};
    std::size_t next = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        if (next == batch) {
            state.PauseTiming();
            install();
            next = 0;
            state.ResumeTiming();
        }
        bench::AllocationScope scope;
        benchmark::DoNotOptimize(io->handleDatagram(datagrams[next++], context, 1));
        allocations += scope.count();
    }
    // Each datagram carries one sample and the count runs on across replays: 20000 iterations are
    // 16384 samples from the first pass and 3616 from the second. The executor is not drained
    // first, so a sample not delivered within handleDatagram can show up as lost.
    if (samples != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a sample was lost");
    state.counters["allocs/datagram"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    // Shutdown and its posted work finish while the executor and the counter captured by reference
    // still exist.
    io->shutdown(std::nullopt);
    executor.runUntilIdle();
}
BENCHMARK(BM_LinkDatagramToSample);
