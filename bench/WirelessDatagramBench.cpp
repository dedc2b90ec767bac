// Seal + receive of one Wi-Fi datagram whose payload is the events frame type byte followed by N
// 24-byte pencil records (N = 4, and the single record an events frame carries on the link), as a
// fast (newest-wins) message, and as a reliable message whose ack is sealed and opened as well.
//
// BM_OneRecordAgainstBareOpenSSL is the goal check: it runs our seal + receive of the one-record
// datagram and a bare OpenSSL ChaCha20-Poly1305 seal + open of the same payload and header with two
// reused contexts, alternating in blocks within one run, and reports ours_ns, openssl_ns, ratio
// (goal: at most 1.5) and the heap allocations per datagram after warm-up, counted for C++ (new) and
// for OpenSSL's own allocator (goal: 0 for both).
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "bench/AllocationCounter.hpp"
#include "platform/Crypto/SymmetricKey.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/WirelessDatagram.hpp"

using namespace quillcast;
using Kind = WirelessDatagram::Kind;

namespace {

// OpenSSL allocates through its own functions, which the C++ counter does not see: count those too.
// This must run before OpenSSL's first allocation, so it is a static initialiser of this program.
std::atomic<std::uint64_t> opensslAllocationCount{0};
void* countedMalloc(std::size_t size, const char*, int) {
    opensslAllocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void* countedRealloc(void* p, std::size_t size, const char*, int) {
    opensslAllocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(p, size);
}
void countedFree(void* p, const char*, int) {
    std::free(p);
}
const bool opensslCounted = CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) == 1;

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

const Bytes clientKey(32, 0x11), serverKey(32, 0x22);

// Our path: the iPad seals into a buffer of its own, the Mac receives into a reused result.
struct OurPath {
    WirelessDatagram mac{platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey)};
    WirelessDatagram ipad{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    WirelessDatagram::Received received;
    std::array<std::uint8_t, WirelessDatagram::maximumSize> datagram{};

    void run(ByteView frame) {
        size_t size = ipad.sealInto(Kind::fast, frame, 0, datagram);
        mac.receive(ByteView(datagram).first(size), received);
        if (received.messages().size() != 1) std::abort();
        benchmark::DoNotOptimize(received.messages().data());
    }
};

// The baseline: the AEAD alone, one context per direction, keyed once, a fresh nonce per message.
struct BareOpenSSL {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    EVP_CIPHER_CTX* sealing = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* opening = EVP_CIPHER_CTX_new();
    std::array<std::uint8_t, 13> header{};
    std::array<std::uint8_t, 12> nonce{'Q', 'C', 'W', '1'};
    std::array<std::uint8_t, WirelessDatagram::maximumPayloadSize> buffer{};
    std::uint64_t packet = 0;

    BareOpenSSL() {
        if (!cipher || !sealing || !opening ||
            EVP_CipherInit_ex2(sealing, cipher, serverKey.data(), nullptr, 1, nullptr) != 1 ||
            EVP_CipherInit_ex2(opening, cipher, serverKey.data(), nullptr, 0, nullptr) != 1)
            std::abort();
    }
    ~BareOpenSSL() {
        EVP_CIPHER_CTX_free(sealing);
        EVP_CIPHER_CTX_free(opening);
        EVP_CIPHER_free(cipher);
    }

    void run(ByteView frame) {
        ++packet;
        for (int i = 0; i < 8; ++i) nonce[4 + i] = header[i] = static_cast<std::uint8_t>(packet >> (8 * i));
        const int n = static_cast<int>(frame.size());
        std::copy(frame.begin(), frame.end(), buffer.begin());
        int written = 0;
        std::array<std::uint8_t, 16> tag{};
        unsigned char none[1];
        bool ok = EVP_CipherInit_ex2(sealing, nullptr, nullptr, nonce.data(), 1, nullptr) == 1 &&
                  EVP_CipherUpdate(sealing, nullptr, &written, header.data(),
                                   static_cast<int>(header.size())) == 1 &&
                  EVP_CipherUpdate(sealing, buffer.data(), &written, buffer.data(), n) == 1 &&
                  EVP_CipherFinal_ex(sealing, none, &written) == 1 &&
                  EVP_CIPHER_CTX_ctrl(sealing, EVP_CTRL_AEAD_GET_TAG, 16, tag.data()) == 1;
        ok = ok && EVP_CipherInit_ex2(opening, nullptr, nullptr, nonce.data(), 0, nullptr) == 1 &&
             EVP_CipherUpdate(opening, nullptr, &written, header.data(), static_cast<int>(header.size())) ==
                 1 &&
             EVP_CipherUpdate(opening, buffer.data(), &written, buffer.data(), n) == 1 &&
             EVP_CIPHER_CTX_ctrl(opening, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
             EVP_CipherFinal_ex(opening, none, &written) == 1;
        if (!ok) std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
};

}  // namespace

static void BM_SealReceive(benchmark::State& state) {
    OurPath path;
    const Bytes frame = eventsFrame(state.range(0));
    for (auto _ : state) path.run(frame);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_SealReceive)->Arg(4)->Arg(1);

static void BM_BareOpenSSLSealOpen(benchmark::State& state) {
    BareOpenSSL bare;
    const Bytes frame = eventsFrame(state.range(0));
    for (auto _ : state) bare.run(frame);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_BareOpenSSLSealOpen)->Arg(4)->Arg(1);

static void BM_OneRecordAgainstBareOpenSSL(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int block = 2000;
    OurPath ours;
    BareOpenSSL bare;
    const Bytes frame = eventsFrame(1);
    for (int i = 0; i < block; ++i) {  // warm-up: first use of every buffer and context
        ours.run(frame);
        bare.run(frame);
    }
    Clock::duration oursTime{}, bareTime{};
    std::uint64_t datagrams = 0, cppAllocations = 0, opensslAllocations = 0;
    for (auto _ : state) {
        const std::uint64_t opensslBefore = opensslAllocationCount.load(std::memory_order_relaxed);
        quillcast::bench::AllocationScope scope;
        auto start = Clock::now();
        for (int i = 0; i < block; ++i) ours.run(frame);
        auto middle = Clock::now();
        cppAllocations += scope.count();
        opensslAllocations += opensslAllocationCount.load(std::memory_order_relaxed) - opensslBefore;
        for (int i = 0; i < block; ++i) bare.run(frame);
        auto end = Clock::now();
        oursTime += middle - start;
        bareTime += end - middle;
        datagrams += block;
    }
    const double count = static_cast<double>(datagrams);
    const double oursNs =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(oursTime).count()) / count;
    const double bareNs =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(bareTime).count()) / count;
    state.counters["ours_ns"] = oursNs;
    state.counters["openssl_ns"] = bareNs;
    state.counters["ratio"] = oursNs / bareNs;
    state.counters["allocs_per_datagram"] = static_cast<double>(cppAllocations) / count;
    state.counters["openssl_allocs_per_datagram"] =
        opensslCounted ? static_cast<double>(opensslAllocations) / count : -1.0;
}
BENCHMARK(BM_OneRecordAgainstBareOpenSSL)->Iterations(200);

static void BM_ReliableSendReceiveAck(benchmark::State& state) {
    WirelessDatagram mac{platform::SymmetricKey(clientKey), platform::SymmetricKey(serverKey)};
    WirelessDatagram ipad{platform::SymmetricKey(serverKey), platform::SymmetricKey(clientKey)};
    WirelessDatagram::Received onMac, onIPad;
    const Bytes frame = eventsFrame(state.range(0));
    double now = 0;
    for (auto _ : state) {
        auto datagram = ipad.send(Kind::edge, frame, now);
        mac.receive(datagram, onMac);
        ipad.receive(*onMac.reply(), onIPad);
        now += 0.001;
    }
}
BENCHMARK(BM_ReliableSendReceiveAck)->Arg(4);
