// Datagrams over loopback into one receiver: the live UDP connection (reactor wake, its queue, one
// completion per datagram asking for the next) against a bare blocking recv loop on a plain socket,
// with the same sender (a plain socket writing bursts of 64-byte datagrams). Reports datagrams per
// second for both, the ratio, and heap allocations per datagram received by the live connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>

#include "bench/AllocationCounter.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Network/LiveUDPConnection.hpp"
#include "platform/Network/NetworkStack.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

constexpr int kBurst = 32;  // fits the default socket buffer, so nothing is dropped
constexpr std::size_t kSize = 64;

// The address keeps port 0, so the kernel picks a free port, which portOf reads back. The caller
// owns the descriptor and closes it.
int boundSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

std::uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// On a datagram socket connect sends nothing: it fixes the peer, so send needs no address and recv
// takes that peer's datagrams only.
void connectTo(int fd, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// Left by BM_BareBlockingLoop for BM_LiveConnection, which is registered after it; 0 means there
// is no bare figure and the ratio is left out.
double bareRate = 0;

// Counts datagrams on the connection's queue and wakes the sender when a burst is in.
struct Counter {
    // Guards received and target, which the connection's queue and the bench thread share.
    std::mutex mutex;
    std::condition_variable done;
    std::uint64_t received = 0;
    std::uint64_t target = 0;
    std::shared_ptr<NWConnection> connection;

    // Each completion asks for the next datagram, so one call starts a chain that an error or
    // missing content ends. The lambda holds a raw this, so the Counter must outlive its
    // completions.
    void receive() {
        connection->receiveMessage([this](std::optional<ByteView> content, const NWReceiveContext&, bool,
                                          const std::optional<NWError>& error) {
            if (error || !content) return;
            {
                std::lock_guard lock(mutex);
                // Until await raises target it holds the previous total, so early arrivals of the
                // next burst notify too; await's predicate makes that harmless.
                if (++received >= target) done.notify_one();
            }
            // Outside the lock, because a completion run from within receiveMessage would
            // otherwise lock the same non-recursive mutex twice.
            receive();
        });
    }
    // count is a running total, not a burst size. The predicate is tested before sleeping, so a
    // burst that is already in returns at once.
    void await(std::uint64_t count) {
        std::unique_lock lock(mutex);
        target = count;
        done.wait(lock, [&] { return received >= target; });
    }
};

}  // namespace

static void BM_BareBlockingLoop(benchmark::State& state) {
    int receiver = boundSocket();
    int sender = boundSocket();
    connectTo(sender, portOf(receiver));
    connectTo(receiver, portOf(sender));
    char datagram[kSize] = {};
    char buffer[65536];
    std::uint64_t count = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // One thread does both halves, so the whole burst waits in the receiver's buffer, and a
        // recv without a matching send would block.
        for (int i = 0; i < kBurst; ++i) ::send(sender, datagram, sizeof datagram, 0);
        for (int i = 0; i < kBurst; ++i) benchmark::DoNotOptimize(::recv(receiver, buffer, sizeof buffer, 0));
        count += kBurst;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bareRate = static_cast<double>(count) / seconds;
    state.counters["datagrams_per_s"] = bareRate;
    ::close(sender);
    ::close(receiver);
}
BENCHMARK(BM_BareBlockingLoop)->UseRealTime();

static void BM_LiveConnection(benchmark::State& state) {
    int sender = boundSocket();
    auto queue = DispatchQueue::make("com.quillcast.bench.udp", DispatchQoS::userInteractive);
    Counter counter;
    counter.connection =
        NWConnection::make(NWEndpoint::hostPort("127.0.0.1", portOf(sender)), NWParameters::udp());
    std::promise<void> ready;
    // A promise takes one value and throws on a second, so a repeated ready state must be ignored.
    bool once = false;
    counter.connection->setStateUpdateHandler([&](const NWConnection::State& s) {
        if (s.isReady() && !once) {
            once = true;
            ready.set_value();
        }
    });
    counter.connection->start(queue);
    ready.get_future().wait();
    auto port = std::dynamic_pointer_cast<LiveUDPConnection>(counter.connection)->localPort();
    connectTo(sender, *port);
    counter.receive();

    char datagram[kSize] = {};
    std::uint64_t sent = 0;
    bench::AllocationScope allocations;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) ::send(sender, datagram, sizeof datagram, 0);
        sent += kBurst;
        // Waits for totals of 32, 64, 96 and so on, so no more than one burst is under way.
        counter.await(sent);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double rate = static_cast<double>(sent) / seconds;
    state.counters["datagrams_per_s"] = rate;
    state.counters["allocations_per_datagram"] =
        static_cast<double>(allocations.count()) / static_cast<double>(sent);
    // 1,000,000 bare against 500,000 live gives 2.00: above 1, the live connection is the slower
    // one.
    if (bareRate > 0) {
        state.counters["bare_over_live"] = bareRate / rate;
        std::printf(
            "bare %.0f datagrams/s, live %.0f datagrams/s, bare/live %.2f, allocations per datagram %.4f\n",
            bareRate, rate, bareRate / rate,
            static_cast<double>(allocations.count()) / static_cast<double>(sent));
    }
    counter.connection->cancel();
    // The empty sync takes its turn on the connection's queue after cancel, so completions queued
    // ahead of it run while counter still exists.
    queue->sync([] {});
    counter.connection.reset();
    ::close(sender);
}
// Wall time, because the receiving work happens on the queue and the bench thread's CPU time would
// miss it.
BENCHMARK(BM_LiveConnection)->UseRealTime();
