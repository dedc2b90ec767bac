// Relative mapping cost per sample with 1, 4 and 16 displays:
// - FingerWalk: finger moves of a fixed pseudo-random walk through RelativePointerMapper::mapFinger on a
//   grid of displays (1x1, 2x2, 4x4), so the cursor stays on a display, crosses shared edges and is
//   stopped at the outer edges, as in use.
// - PencilHover: linear pencil hover moves oscillating on the last display in the list (every
//   containment scan runs to the end).
// - BlockedAtEdge: the worst case of one move: from the right edge of the last of a row of displays to
//   beyond it, so every neighbour is tested and the move is clamped.
// - CrossingCorner: a move through a shared edge ending off every display, decided by exact signs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "Quillcast_Mac/Input/RelativePointerMapper.hpp"

using namespace quillcast;
using platform::CGPoint;
using platform::CGRect;

namespace {

std::vector<CGRect> grid(int count) {
    int side = 1;
    while (side * side < count) ++side;
    std::vector<CGRect> out;
    for (int i = 0; i < count; ++i) out.emplace_back((i % side) * 1920.0, (i / side) * 1080.0, 1920, 1080);
    return out;
}

std::vector<CGRect> row(int count) {
    std::vector<CGRect> out;
    for (int i = 0; i < count; ++i) out.emplace_back(i * 1920.0, 0, 1920, 1080);
    return out;
}

// Unit iPad positions of a bounded walk, from a fixed linear congruential sequence.
std::array<CGPoint, 4096> walk() {
    std::array<CGPoint, 4096> points;
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
    };
    CGPoint p(0.5, 0.5);
    for (CGPoint& q : points) {
        p.x = std::min(1.0, std::max(0.0, p.x + next() * 0.05));
        p.y = std::min(1.0, std::max(0.0, p.y + next() * 0.05));
        q = p;
    }
    return points;
}

PencilEvent sample(EventType type, std::uint32_t t, EventFlags flags = {}) {
    return PencilEvent(type, flags, 0, 0, 0, 0, 0, t);
}

void BM_FingerWalk(benchmark::State& state) {
    const auto points = walk();
    RelativePointerMapper mapper([] { return std::optional(CGPoint(100, 100)); });
    mapper.setDisplayBounds(grid(static_cast<int>(state.range(0))));
    mapper.mapFinger(sample(EventType::hoverEnter, 0), 0.5, 0.5, 1180, 820, 1.5);
    std::uint32_t t = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const CGPoint p = points[i++ & (points.size() - 1)];
        t += 8;
        benchmark::DoNotOptimize(mapper.mapFinger(sample(EventType::move, t), p.x, p.y, 1180, 820, 1.5));
    }
}
BENCHMARK(BM_FingerWalk)->Arg(1)->Arg(4)->Arg(16);

void BM_PencilHover(benchmark::State& state) {
    const std::vector<CGRect> displays = row(static_cast<int>(state.range(0)));
    const CGRect& last = displays.back();
    RelativePointerMapper mapper([&] { return std::optional(CGPoint(last.midX(), last.midY())); });
    mapper.setDisplayBounds(displays);
    const EventFlags hover = EventFlags::flag1 | EventFlags::flag8;
    mapper.mapPencil(sample(EventType::hoverEnter, 0, hover), 0.5, 0.5, 1180, 820, 1);
    std::uint32_t t = 0;
    for (auto _ : state) {
        t += 8;
        const double x = (t & 8) ? 0.6 : 0.5;
        benchmark::DoNotOptimize(mapper.mapPencil(sample(EventType::move, t, hover), x, 0.5, 1180, 820, 1));
    }
}
BENCHMARK(BM_PencilHover)->Arg(1)->Arg(4)->Arg(16);

void BM_BlockedAtEdge(benchmark::State& state) {
    const std::vector<CGRect> displays = row(static_cast<int>(state.range(0)));
    RelativePointerMapper mapper([] { return std::nullopt; });
    mapper.setDisplayBounds(displays);
    const CGPoint from(displays.back().maxX() - 1, 540), to(displays.back().maxX() + 40, 560);
    for (auto _ : state) benchmark::DoNotOptimize(mapper.moveThroughDisplays(from, to));
}
BENCHMARK(BM_BlockedAtEdge)->Arg(1)->Arg(4)->Arg(16);

void BM_CrossingCorner(benchmark::State& state) {
    // A row whose last display sits lower and is shorter: the move meets the shared edge inside its
    // stretch (500 ... 900) with the quick box test undecided, crosses, and ends below the neighbour.
    // With one display there is nothing to cross: the move is clamped.
    const int count = static_cast<int>(state.range(0));
    std::vector<CGRect> displays = row(count > 1 ? count - 1 : 1);
    const double e = displays.back().maxX();
    if (count > 1) displays.emplace_back(e, 500, 1280, 400);
    RelativePointerMapper mapper([] { return std::nullopt; });
    mapper.setDisplayBounds(displays);
    const CGPoint from(e - 20, 600), to(e + 40, 950);
    for (auto _ : state) benchmark::DoNotOptimize(mapper.moveThroughDisplays(from, to));
}
BENCHMARK(BM_CrossingCorner)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
