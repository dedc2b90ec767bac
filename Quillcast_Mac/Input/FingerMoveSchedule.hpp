// The pacing of finger moves on wireless links: moves are spaced 1/120 s apart when the iPad sent them
// closer than 13 ms, else 1/60 s, following the source's own rhythm, and none waits longer than 0.03 s.
// The input pipeline schedules each finger move here and pops the due one from its finger timer. All
// times are seconds of system uptime. A plain value, used on the pipeline's queue; it holds at most a
// handful of moves (each lives 0.03 s and the newest is replaced once the schedule runs that far
// behind), in storage reserved once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

struct FingerMoveSchedule {
    struct Move {
        PencilEvent event;
        platform::CGPoint point;
        double expires = 0;
        double deadline = 0;
        friend bool operator==(const Move&, const Move&) = default;
    };

    static constexpr double shortStep = 1.0 / 120;  // source gap below 13 ms
    static constexpr double longStep = 1.0 / 60;    // 0.016666666666666666
    static constexpr std::uint32_t shortGapMs = 13;
    static constexpr double lifetime = 0.03;
    static constexpr double deliverySpacing = 1.0 / 240;  // 0.004166666666666667
    static constexpr std::size_t reservedMoves = 8;

    std::vector<Move> pending;  // oldest first
    std::optional<std::uint32_t> lastTimestamp;
    double phase = 0;  // deadline of the last scheduled move

    FingerMoveSchedule() { pending.reserve(reservedMoves); }

    // Queues `move` at `point`: due at `now` for the first move, else one step after the last one (never
    // before now); when that lies past its lifetime, it takes the place (and the deadline) of the newest
    // pending move.
    void schedule(const PencilEvent& move, platform::CGPoint point, double now);
    // The due move, if any: first drops expired moves while two or more wait, then returns the first
    // when its deadline has come, giving the next one a deadline at least 1/240 s later (but not past
    // its own expiry).
    std::optional<Move> pop(double now);
    // Empty again (no last stamp, phase 0), keeping the storage.
    void reset();
};

}  // namespace quillcast
