// Events frames of 2 and 16 pencil records read by a live USB channel from a Unix stream socket, as
// the iPad sends them: the bench thread writes batches of frames into the socket's far end and waits
// until the channel's delegate, on its own queue, has received every one. Reports frames per second
// and heap allocations per frame (both sides, counted by the one counting allocator).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "Quillcast_Mac/Transports/USB/USBMuxChannel.hpp"
#include "bench/AllocationCounter.hpp"
#include "bench/LiveSocketPair.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

using namespace quillcast;

namespace {

constexpr std::size_t batch = 256;

class CountingDelegate : public USBChannelDelegate {
  public:
    bool channelShouldAcceptFrame(USBChannel&, std::uint32_t type, std::uint32_t,
                                  std::uint32_t size) override {
        return type == 2 && size <= 65'536;
    }
    void channelDidReceiveFrame(USBChannel&, std::uint32_t, std::uint32_t,
                                std::optional<ByteView> payload) override {
        benchmark::DoNotOptimize(payload);
        std::lock_guard lock(mutex);
        if (++received % batch == 0) changed.notify_one();
    }
    void channelDidEnd(USBChannel&, const std::optional<USBMuxError>&) override {}
    void waitFor(std::uint64_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return received >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t received = 0;
};

}  // namespace

static void BM_LiveChannelEventsFrames(benchmark::State& state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    bench::LiveSocketPair sockets;
    auto delegate = std::make_shared<CountingDelegate>();
    auto channel = USBMuxChannel::make(platform::DispatchQueue::make("bench.usb-input"), delegate);
    channel->open(platform::UnixStreamConnection::live(sockets.path));
    sockets.accept();

    USBChannelFrameHeader header{2, 0, static_cast<std::uint32_t>(records * 24)};
    auto head = header.encode();
    Bytes frames;
    for (std::size_t i = 0; i < batch; ++i) {
        frames.insert(frames.end(), head.begin(), head.end());
        frames.insert(frames.end(), records * 24, static_cast<std::uint8_t>(i));
    }
    // Warm up: the queue's thread and the socket's buffers.
    bench::writeAll(sockets.iPad, frames);
    delegate->waitFor(batch);

    std::uint64_t sent = batch;
    bench::AllocationScope allocations;
    for (auto _ : state) {
        if (!bench::writeAll(sockets.iPad, frames)) state.SkipWithError("the channel's socket closed");
        sent += batch;
        delegate->waitFor(sent);
    }
    std::uint64_t measured = static_cast<std::uint64_t>(state.iterations()) * batch;
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(measured), benchmark::Counter::kIsRate);
    state.counters["allocs/frame"] = static_cast<double>(allocations.count()) / static_cast<double>(measured);
    channel->close();
}
BENCHMARK(BM_LiveChannelEventsFrames)->Arg(2)->Arg(16)->UseRealTime();
