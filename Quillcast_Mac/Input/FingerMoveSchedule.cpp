/*
 * Gives each finger move a deadline when it is queued and releases moves one at a time as those
 * deadlines come.
 */
#include "Quillcast_Mac/Input/FingerMoveSchedule.hpp"

#include <algorithm>

namespace quillcast {

void FingerMoveSchedule::schedule(const PencilEvent& move, platform::CGPoint point, double now) {
    double deadline = now;
    if (lastTimestamp) {
        // Unsigned subtraction survives a wrap of the millisecond stamp: 4294967290 followed by 4
        // is a gap of 10. A stamp slightly older than the last gives a huge gap and so the long
        // step.
        const std::uint32_t gap = move.timestampMs - *lastTimestamp;
        const double step = gap < shortGapMs ? shortStep : longStep;
        deadline = std::max(phase + step, now);
    }
    lastTimestamp = move.timestampMs;
    phase = deadline;
    const double expires = now + lifetime;
    // Five moves queued at time 0 with short gaps would be due at 0, 8.3, 16.7, 25 and 33.3 ms;
    // the fifth exceeds 30 ms and takes over the 25 ms slot. Phase steps back too, so the next
    // move is paced from that slot.
    if (deadline > expires && !pending.empty()) {
        deadline = pending.back().deadline;
        pending.pop_back();
        phase = deadline;
    }
    pending.push_back(Move{move, point, expires, deadline});
}

std::optional<FingerMoveSchedule::Move> FingerMoveSchedule::pop(double now) {
    // The last waiting move is kept even when expired, so the finger's final position is still
    // delivered.
    std::size_t expired = 0;
    while (pending.size() - expired >= 2 && now > pending[expired].expires) ++expired;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(expired));
    if (pending.empty() || now < pending.front().deadline) return std::nullopt;
    Move due = pending.front();
    pending.erase(pending.begin());
    if (!pending.empty()) {
        Move& next = pending.front();
        next.deadline = std::max(next.deadline, std::min(now + deliverySpacing, next.expires));
    }
    return due;
}

void FingerMoveSchedule::reset() {
    pending.clear();
    lastTimestamp.reset();
    phase = 0;
}

}  // namespace quillcast
