// The USB input road's fast path: an events frame of 4 (and 16) pencil records written into a live
// socket, read by the USB channel on its queue, decoded by the dial's USBInputDelegate there and handed
// to the input session's own queue, where receive takes the records (a move may replace an older one of
// its frame that the session had not yet taken). Each iteration is one frame,
// timed from the write until the session received its last record. Reports the mean and p99 latency
// and the heap allocations per frame (both sides, counted by the one counting allocator). The main
// queue is never run: a frame that needed it would never arrive.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBInputDelegate.hpp"
#include "Quillcast_Mac/Transports/USB/USBMuxChannel.hpp"
#include "bench/AllocationCounter.hpp"
#include "bench/LiveSocketPair.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/EventCodec.hpp"

using namespace quillcast;

namespace {

// The session's side: counts received samples on its queue and wakes the bench thread per frame.
class CountingSession final : public USBInputStream {
  public:
    explicit CountingSession(std::size_t perFrame)
        : perFrame_(perFrame), queue_(platform::DispatchQueue::make("bench.input-realtime")) {}
    const std::shared_ptr<platform::DispatchQueue>& queue() const override { return queue_; }
    void beginValidation() override {}
    void confirm() override {}
    void close() override {}
    // A frame's moves may replace one another on the way (the session had not yet taken the older);
    // its last record always arrives.
    void receive(const Sample& sample) override {
        benchmark::DoNotOptimize(sample);
        if (sample.event.timestampMs + 1 != perFrame_) return;
        std::lock_guard lock(mutex_);
        received_ += perFrame_;
        changed_.notify_one();
    }
    void waitFor(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return received_ >= count; });
    }

  private:
    const std::size_t perFrame_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t received_ = 0;
};

}  // namespace

static void BM_USBInputEventsFrame(benchmark::State& state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    bench::LiveSocketPair sockets;
    auto session = std::make_shared<CountingSession>(records);
    auto delegate = USBInputDelegate::make({}, session);  // events never need the transport
    auto channel = USBMuxChannel::make(platform::DispatchQueue::make("bench.usb-input"), delegate);
    channel->open(platform::UnixStreamConnection::live(sockets.path));
    sockets.accept();

    Bytes frame;
    auto head = USBChannelFrameHeader{2, 0, static_cast<std::uint32_t>(records * EventCodec::size)}.encode();
    frame.insert(frame.end(), head.begin(), head.end());
    for (std::size_t i = 0; i < records; ++i) {
        PencilEvent event(EventType::move, EventFlags::flag1, 0.5f, 0.5f,
                          0.25f + 0.01f * static_cast<float>(i), 1.0f, 0.5f, static_cast<std::uint32_t>(i));
        auto record = EventCodec::encode(event);
        frame.insert(frame.end(), record.begin(), record.end());
    }
    std::uint64_t expected = 0;
    for (int i = 0; i < 64; ++i) {  // warm up: the queues' threads and the socket's buffers
        bench::writeAll(sockets.iPad, frame);
        session->waitFor(expected += records);
    }

    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    bench::AllocationScope allocations;
    for (auto _ : state) {
        const auto sent = std::chrono::steady_clock::now();
        if (!bench::writeAll(sockets.iPad, frame)) state.SkipWithError("the channel's socket closed");
        session->waitFor(expected += records);
        const auto took = std::chrono::steady_clock::now() - sent;
        if (latencies.size() < latencies.capacity())
            latencies.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    const auto frames = static_cast<double>(state.iterations());
    state.counters["allocs/frame"] = static_cast<double>(allocations.count()) / frames;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["mean_us"] =
            std::accumulate(latencies.begin(), latencies.end(), 0.0) / static_cast<double>(latencies.size());
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
    channel->close();
}
BENCHMARK(BM_USBInputEventsFrame)->Arg(4)->Arg(16)->UseRealTime();
