// ChaCha20-Poly1305 seal+open of one message, at the largest Wi-Fi payload (1200 bytes) and at one
// pencil event record (24 bytes), each with a 13-byte header as associated data, in place in one
// buffer as the datagram path does it.
#include <benchmark/benchmark.h>

#include <array>

#include "platform/Crypto/ChaChaPoly.hpp"
#include "platform/Foundation/Bytes.hpp"

using namespace quillcast;
using namespace quillcast::platform;

static void BM_SealOpen(benchmark::State& state) {
    SymmetricKey key(Bytes(32, 0x42));
    ChaChaPoly::Nonce nonce(Bytes(12, 0x07));
    std::array<std::uint8_t, 13> header{};
    Bytes buffer(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        auto tag = ChaChaPoly::sealInto(buffer, buffer, key, nonce, header);
        ChaChaPoly::openInto(buffer, tag, buffer, key, nonce, header);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealOpen)->Arg(1200)->Arg(24);

// The allocating form with a sealed box, for comparison.
static void BM_SealOpenBox(benchmark::State& state) {
    SymmetricKey key(Bytes(32, 0x42));
    ChaChaPoly::Nonce nonce(Bytes(12, 0x07));
    std::array<std::uint8_t, 13> header{};
    Bytes message(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        auto box = ChaChaPoly::seal(message, key, nonce, header);
        benchmark::DoNotOptimize(ChaChaPoly::open(box, key, header));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealOpenBox)->Arg(1200)->Arg(24);
