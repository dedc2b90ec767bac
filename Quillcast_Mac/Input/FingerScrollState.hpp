// The two-finger scroll of the input pipeline: whether a scroll runs, the last y of the two-finger
// centroid (unit coordinates) and the fraction of a point not yet scrolled. A plain value, used on the
// pipeline's queue.
#pragma once

#include <cstdint>
#include <optional>

namespace quillcast {

struct FingerScrollState {
    static constexpr double largestDelta = 2147483647;  // deltas are clamped to +-this

    bool isInProgress = false;
    std::optional<double> lastCentroid;
    double remainder = 0;

    // The whole points the centroid moved to `y` on a screen `height` points tall (sign as the
    // content moves: negated without natural scrolling), keeping the fraction for the next sample.
    // 0, and nothing changes, without a start centroid, for y outside 0 ... 1, or for a height that
    // is not positive and finite.
    std::int32_t update(bool naturalScrolling, float y, double height);

    friend bool operator==(const FingerScrollState&, const FingerScrollState&) = default;
};

}  // namespace quillcast
