// The two-finger scroll of the input pipeline: whether a scroll runs, the last y of the two-finger
// centroid (unit coordinates) and the fraction of a point not yet scrolled. A plain value.
#pragma once

#include <optional>

namespace quillcast {

struct FingerScrollState {
    bool isInProgress = false;
    std::optional<double> lastCentroid;
    double remainder = 0;

    friend bool operator==(const FingerScrollState&, const FingerScrollState&) = default;
};

}  // namespace quillcast
