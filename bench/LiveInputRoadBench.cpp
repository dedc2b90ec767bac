// Heap allocations per sample on the whole live input road of each transport, from the socket to the
// poster, through every hop the application uses (live queues and sockets):
// - WiFiLiveRoad: the iPad seals hover moves (its datagram state over a plain UDP socket); the Mac's
//   live UDP connection reads them on the link's queue, the link's receive path opens them and hands
//   them to the receiver the Wi-Fi transport installs (the hand-off onto the input queue), the input
//   session, the pipeline and the real injector post into a counting poster. One sample at a time: the
//   next is sent once the last was posted.
// - USBLiveRoad: the iPad writes events frames of four records (tip-down, two moves, lift) into a live
//   Unix stream; the USB channel reads them on its queue, the dial's channel delegate decodes them and
//   hands them over onto the input queue, where the dial's session, the pipeline and the injector take
//   them. One frame at a time: the next is written once its lift was posted.
// - BluetoothLiveRoad: the paired iPad notifies sealed events frames of four records (tip-down, two
//   moves, lift) on the simulated radio, which lives on the transport's I/O queue as in the
//   application; the transport opens them there and hands them through its input mailbox onto the
//   input queue, where the replayer paces the contacts into the pipeline and the injector. One frame
//   at a time: the next is notified once its lift was posted. The Mac acknowledges each frame, and the
//   simulated radio carries the acknowledgement to the iPad's side.
// Reported after warm-up: allocs/sample (goal: 0) and, for USB and Bluetooth, allocs/frame, counted by
// the one counting allocator on every thread. The Mac's link pings every 0.4 s, which allocates; that
// is not per sample. For Bluetooth the count takes in what stands where the system's Bluetooth stack
// and the iPad would be: the simulated radio (its copy of each value, its delivery blocks, its log of
// every call) and the iPad's side (taking and opening each acknowledgement). Tracing the call site of
// every allocation puts about 45 per frame in the radio and 5 in the iPad's side; the Mac's own code
// makes one, the buffer its acknowledgement is written from (as each write hands the system a buffer
// of its own).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustPersistence.hpp"
#include "shared/BluetoothEndpointWire.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Transports/USB/USBInputDelegate.hpp"
#include "Quillcast_Mac/Transports/USB/USBMuxChannel.hpp"
#include "Quillcast_Mac/Transports/USB/USBPipelineSession.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "bench/AllocationCounter.hpp"
#include "bench/InjectorBenchSupport.hpp"
#include "bench/LiveSocketPair.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Log/Logger.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/WirelessDatagram.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "shared/WirelessLinkDatagramIO.hpp"
#include "tests/Quillcast_Mac/Transports/LiveMainQueue.hpp"
#include "tests/peer/BluetoothPeer.hpp"
#include "tests/peer/BluetoothPeerHandshake.hpp"
#include "tests/peer/WiFiFixtures.hpp"

using namespace quillcast;

namespace {

constexpr EventFlags hover = EventFlags::flag1 | EventFlags::flag8;
const Bytes clientKey(32, 0x11), serverKey(32, 0x22);

PencilEvent pencil(EventType type, float x, std::uint32_t ms, EventFlags flags = hover) {
    return PencilEvent(type, flags, x, 0.5f, flags == hover ? 0.0f : 0.5f, 1.0f, 0.5f, ms);
}

// Spins (the bench thread only) until `done` or 5 s passed.
template <class Done>
bool await(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done())
        if (std::chrono::steady_clock::now() > limit) return false;
    return true;
}

struct Counted {
    std::atomic<std::uint64_t> moves{0}, lifts{0};
    void observe(bench::PipelineRig& rig) {
        rig.queue->sync([&] {
            rig.injector->setOnPointerSample(
                [this, recordPosted = rig.pipeline->makePostedSampleRecorder()](const PencilEvent& e) {
                    recordPosted(e);
                    if (e.type == EventType::move) moves.fetch_add(1, std::memory_order_release);
                    if (e.type == EventType::tipUp) lifts.fetch_add(1, std::memory_order_release);
                });
        });
    }
};

void WiFiLiveRoad(benchmark::State& state) {
    auto& executor = platform::LiveExecutor::shared();
    executor.adoptMainThread();
    auto& clock = executor.clock();
    auto now = [&clock] { return static_cast<double>(clock.uptimeNanoseconds()) / 1e9; };
    bench::PipelineRig rig(TransportKind::wifi, PencilMappingMode::absolute, now);
    Counted counted;
    counted.observe(rig);

    // The iPad's plain socket; it learns the Mac's port from the Mac's first ping.
    const int ipad = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(ipad, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(ipad, reinterpret_cast<sockaddr*>(&address), &length);

    auto transport = WiFiTransport::make();
    transport->input = rig.pipeline;
    auto receiverHolder =
        WirelessLink::make(platform::NWConnection::make(platform::NWEndpoint::hostPort("127.0.0.1", 9),
                                                        WirelessDiscovery::parameters(false)),
                           WiFiFixtures::identity(0x10), "_quillcast._udp", WiFiFixtures::identity(0x20).id(),
                           false, WiFiFixtures::seededStore(1));
    auto session = transport->makeInputSession(receiverHolder);
    auto connection =
        platform::NWConnection::make(platform::NWEndpoint::hostPort("127.0.0.1", ntohs(address.sin_port)),
                                     WirelessDiscovery::parameters(false));
    auto io = std::make_shared<WirelessLink::DatagramIO>(connection, executor.mainQueue(), clock);
    io->start({}, receiverHolder->inputReceiver);
    io->install(platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey), std::nullopt);
    receiverHolder->inputReceiver->hello();
    session->confirm();

    std::array<std::uint8_t, WirelessDatagram::maximumSize> in{}, out{};
    pollfd wait{ipad, POLLIN, 0};
    sockaddr_in mac{};
    socklen_t macLength = sizeof mac;
    if (::poll(&wait, 1, 2000) != 1 ||
        ::recvfrom(ipad, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&mac), &macLength) <= 0) {
        state.SkipWithError("no ping from the Mac's link");
        return;
    }
    ::connect(ipad, reinterpret_cast<sockaddr*>(&mac), macLength);

    WirelessDatagram sealer{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    std::uint32_t ms = 1;
    float x = 0.5f, step = 0.001f;
    auto one = [&]() {
        if (x > 0.9f || x < 0.1f) step = -step;
        x += step;
        std::array<std::uint8_t, 1 + EventCodec::size> frame{rawValue(FrameType::events)};
        const auto record =
            EventCodec::encode(pencil(ms == 1 ? EventType::hoverEnter : EventType::move, x, ms));
        std::copy(record.begin(), record.end(), frame.begin() + 1);
        const auto kind = ms == 1 ? WirelessDatagram::Kind::edge : WirelessDatagram::Kind::fast;
        const std::size_t size = sealer.sealInto(kind, frame, 0, out);
        const std::uint64_t before = counted.moves.load(std::memory_order_acquire);
        ::send(ipad, out.data(), size, 0);
        const bool posted =
            ms == 1 || await([&] { return counted.moves.load(std::memory_order_acquire) > before; });
        ++ms;
        return posted;
    };
    for (int i = 0; i < 2000; ++i)
        if (!one()) {
            state.SkipWithError("a sample was not posted");
            return;
        }
    bench::AllocationScope allocations;
    std::uint64_t samples = 0;
    for (auto _ : state) {
        if (!one()) {
            state.SkipWithError("a sample was not posted");
            break;
        }
        ++samples;
    }
    state.counters["allocs/sample"] =
        static_cast<double>(allocations.count()) / static_cast<double>(std::max<std::uint64_t>(samples, 1));
    rig.queue->sync([&] { rig.injector->setOnPointerSample(nullptr); });
    io->shutdown(std::nullopt);
    receiverHolder->inputReceiver->end();
    ::close(ipad);
    executor.runMainUntil(platform::DispatchTime::now() + 0.05);
}

// Warms the road with 500 frames of four samples, makes one frame per iteration before the count starts
// (the iPad's side is not the Mac's road), then sends them one at a time, each once the last was
// posted, and reports allocs/frame and allocs/sample.
template <class Make, class Send>
void countFrameAllocations(benchmark::State& state, Make make, Send send) {
    for (int i = 0; i < 500; ++i) {
        Bytes frame = make();
        if (!send(frame)) {
            state.SkipWithError("a frame was not posted");
            return;
        }
    }
    std::vector<Bytes> frames;
    frames.reserve(static_cast<std::size_t>(state.max_iterations));
    for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i) frames.push_back(make());
    bench::AllocationScope allocations;
    std::size_t sent = 0;
    for (auto _ : state) {
        if (!send(frames[sent++])) {
            state.SkipWithError("a frame was not posted");
            break;
        }
    }
    const auto count = static_cast<double>(allocations.count());
    state.counters["allocs/frame"] = count / static_cast<double>(std::max<std::size_t>(sent, 1));
    state.counters["allocs/sample"] = count / static_cast<double>(std::max<std::size_t>(sent * 4, 1));
}

// A channel delegate's stand-in transport is never needed: the hello only starts the session's
// validation here, and events frames never reach the main queue.
void USBLiveRoad(benchmark::State& state) {
    auto& executor = platform::LiveExecutor::shared();
    executor.adoptMainThread();
    auto& clock = executor.clock();
    auto now = [&clock] { return static_cast<double>(clock.uptimeNanoseconds()) / 1e9; };
    bench::PipelineRig rig(TransportKind::usb, PencilMappingMode::absolute, now);
    Counted counted;
    counted.observe(rig);

    bench::LiveSocketPair sockets;
    auto session = USBPipelineSession::make(rig.pipeline, nullptr);
    auto delegate = USBInputDelegate::make({}, session);
    auto channel =
        USBMuxChannel::make(platform::DispatchQueue::make("com.quillcast.mac.usb-input"), delegate);
    channel->open(platform::UnixStreamConnection::live(sockets.path));
    sockets.accept();

    auto frameOf = [](std::uint32_t type, const Bytes& payload) {
        Bytes frame;
        auto head = USBChannelFrameHeader{type, 0, static_cast<std::uint32_t>(payload.size())}.encode();
        frame.insert(frame.end(), head.begin(), head.end());
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    };
    bench::writeAll(sockets.iPad, frameOf(rawValue(FrameType::hello), Bytes(16, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the hello has started the validation
    session->confirm();

    std::uint32_t ms = 1;
    Bytes frame;
    auto one = [&]() {
        Bytes records;
        for (EventType type : {EventType::tipDown, EventType::move, EventType::move, EventType::tipUp}) {
            const float x = 0.3f + 0.0001f * static_cast<float>(ms % 1000);
            const auto record = EventCodec::encode(pencil(type, x, ms, EventFlags::flag1));
            records.insert(records.end(), record.begin(), record.end());
            ++ms;
        }
        frame = frameOf(rawValue(FrameType::events), records);
        return frame;
    };
    auto send = [&](const Bytes& bytes) {
        const std::uint64_t before = counted.lifts.load(std::memory_order_acquire);
        if (!bench::writeAll(sockets.iPad, bytes)) return false;
        return await([&] { return counted.lifts.load(std::memory_order_acquire) > before; });
    };
    countFrameAllocations(state, one, send);
    rig.queue->sync([&] { rig.injector->setOnPointerSample(nullptr); });
    channel->close();
    executor.runMainUntil(platform::DispatchTime::now() + 0.05);
}

void BluetoothLiveRoad(benchmark::State& state) {
    auto& executor = platform::LiveExecutor::shared();
    executor.adoptMainThread();
    auto& clock = executor.clock();
    auto now = [&clock] { return static_cast<double>(clock.uptimeNanoseconds()) / 1e9; };
    platform::LogCapture quiet;
    const auto peripheral = platform::UUID::random();
    const BluetoothDiscoveryKey key{BluetoothEndpoint::production, peripheral};
    auto ioQueue = executor.makeQueue(std::string(BluetoothTransport::ioQueueLabel),
                                      platform::DispatchQoS::userInitiated);
    auto radio = platform::SimulatedRadio::make(5, ioQueue);

    BluetoothTransport::Environment environment;
    environment.trustStore =
        std::make_shared<BluetoothTrustStore>(std::make_shared<MemoryBluetoothTrustPersistence>());
    environment.ioQueue = ioQueue;
    environment.makeCentral = radio->maker();
    environment.defaults = std::make_shared<platform::UserDefaults>();
    environment.random = std::make_shared<platform::SeededSecRandom>(11);
    auto transport = BluetoothTransport::make(std::move(environment));
    bool listed = false, connected = false;
    std::optional<BluetoothPairingPrompt> prompt;
    transport->onState = [&](const ConnectionState& s) { connected = s.isConnected(); };
    transport->onDevicesChanged = [&](const std::vector<BluetoothDeviceSummary>& list) {
        listed = listed || std::any_of(list.begin(), list.end(),
                                       [&](const BluetoothDeviceSummary& d) { return d.id == key; });
    };
    transport->onManualEvent = [&](const ManualAttempt&, const ManualConnectionEvent& event) {
        if (auto shown = event.as<ManualConnectionEvent::Prompt>()) prompt = shown->prompt;
    };
    bench::PipelineRig rig(TransportKind::bluetooth, PencilMappingMode::absolute, now,
                           transport->eventReplayer());
    Counted counted;
    counted.observe(rig);
    transport->attach(rig.pipeline);

    std::unique_ptr<BluetoothPeer> ipad;
    std::unique_ptr<BluetoothPeerHandshake> handshake;
    auto onRadio = [&](const std::function<void()>& work) { ioQueue->sync(work); };
    onRadio([&] {
        ipad = std::make_unique<BluetoothPeer>(radio, peripheral);
        handshake = std::make_unique<BluetoothPeerHandshake>(*ipad, radio, BluetoothPeerHandshake::Options{});
    });
    auto end = [&] {
        rig.queue->sync([&] { rig.injector->setOnPointerSample(nullptr); });
        quillcast::testing::runOnMain(executor, [&] { transport->stop(); });
        onRadio([&] {
            handshake.reset();
            ipad.reset();
            radio.reset();
        });
        rig.queue->sync([] {});
        executor.runMainUntil(platform::DispatchTime::now() + 0.05);
    };

    // The user pairs the advertising iPad from the device list; the iPad says Hello, and the
    // coordinator routes Bluetooth input to the input queue.
    quillcast::testing::runOnMain(executor, [&] { transport->start(); });
    onRadio([&] { ipad->advertise("Studio iPad"); });
    bool ready = quillcast::testing::runMainUntil(executor, [&] { return listed; });
    const ManualAttempt attempt{platform::UUID::random(), key, "Studio iPad", TransportKind::bluetooth};
    if (ready) quillcast::testing::runOnMain(executor, [&] { transport->connectManually(attempt, key, std::nullopt); });
    ready = ready && quillcast::testing::runMainUntil(executor, [&] { return prompt.has_value(); });
    if (ready) quillcast::testing::runOnMain(executor, [&] { transport->confirmPairing(prompt->attemptID); });
    ready = ready && quillcast::testing::runMainUntil(executor, [&] {
                return ioQueue->syncResult([&] { return handshake->trustSecret().has_value(); });
            });
    if (ready)
        onRadio([&] { handshake->sendSecure(FrameType::hello, BluetoothPeerHandshake::hello(3)); });
    ready = ready && quillcast::testing::runMainUntil(executor, [&] { return connected; });
    if (!ready) {
        state.SkipWithError("the iPad did not pair and connect");
        end();
        return;
    }
    quillcast::testing::runOnMain(executor, [&] {
        if (transport->realtimeInputMailbox->setEnabled(true)) transport->scheduleInputDrain();
    });

    std::uint32_t ms = 1;
    auto one = [&] {
        Bytes records;
        for (EventType type : {EventType::tipDown, EventType::move, EventType::move, EventType::tipUp}) {
            const float x = 0.3f + 0.0001f * static_cast<float>(ms % 1000);
            const auto record = EventCodec::encode(pencil(type, x, ms, EventFlags::flag1));
            records.insert(records.end(), record.begin(), record.end());
            ms += 8;
        }
        return ioQueue->syncResult([&] {
            return BluetoothEndpointWire::encode(
                FrameType::secure, *handshake->sealNext(FrameType::events, records), BluetoothEndpoint::production);
        });
    };
    auto send = [&](Bytes& frame) {
        const std::uint64_t before = counted.lifts.load(std::memory_order_acquire);
        ioQueue->async([&ipad, &frame] { ipad->notifyEvent(BluetoothEndpoint::production, std::move(frame)); });
        return await([&] { return counted.lifts.load(std::memory_order_acquire) > before; });
    };
    countFrameAllocations(state, one, send);
    end();
}

}  // namespace

BENCHMARK(WiFiLiveRoad)->Iterations(20000)->UseRealTime();
BENCHMARK(USBLiveRoad)->Iterations(5000)->UseRealTime();
BENCHMARK(BluetoothLiveRoad)->Iterations(500)->UseRealTime();
