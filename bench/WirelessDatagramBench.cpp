// Seal + receive of one Wi-Fi datagram whose payload is the events frame type byte followed by N
// 24-byte pencil records (N = 4, and the single record an events frame carries on the link), as a
// fast (newest-wins) message, and as a reliable message whose ack is sealed and opened as well.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/Crypto/SymmetricKey.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/WirelessDatagram.hpp"

using namespace quillcast;
using Kind = WirelessDatagram::Kind;

namespace {

Bytes eventsFrame(std::int64_t records) {
    Bytes frame{rawValue(FrameType::events)};
    for (std::int64_t i = 0; i < records; ++i) {
        PencilEvent event(EventType::move, EventFlags::flag1, 0.25f + 0.01f * static_cast<float>(i), 0.5f,
                          0.3f, 1.2f, 0.4f, static_cast<std::uint32_t>(1000 + i));
        auto record = EventCodec::encode(event);
        frame.insert(frame.end(), record.begin(), record.end());
    }
    return frame;
}

}  // namespace

static void BM_SealReceive(benchmark::State& state) {
    const Bytes clientKey(32, 0x11), serverKey(32, 0x22);
    WirelessDatagram mac{platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey)};
    WirelessDatagram ipad{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    const Bytes frame = eventsFrame(state.range(0));
    for (auto _ : state) {
        auto datagram = ipad.seal(Kind::fast, frame, 0);
        auto got = mac.receive(datagram);
        benchmark::DoNotOptimize(got.messages.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_SealReceive)->Arg(4)->Arg(1);

static void BM_ReliableSendReceiveAck(benchmark::State& state) {
    const Bytes clientKey(32, 0x11), serverKey(32, 0x22);
    WirelessDatagram mac{platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey)};
    WirelessDatagram ipad{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    const Bytes frame = eventsFrame(state.range(0));
    double now = 0;
    for (auto _ : state) {
        auto datagram = ipad.send(Kind::edge, frame, now);
        auto got = mac.receive(datagram);
        ipad.receive(*got.reply);
        now += 0.001;
    }
}
BENCHMARK(BM_ReliableSendReceiveAck)->Arg(4);
