#include "Quillcast_Mac/Input/FingerScrollState.hpp"

#include <algorithm>
#include <cmath>

namespace quillcast {

std::int32_t FingerScrollState::update(bool naturalScrolling, float y, double height) {
    const double centroid = y;
    // The negated comparisons also refuse NaN.
    if (!lastCentroid || !(centroid >= 0 && centroid <= 1) || !(height > 0 && std::isfinite(height)))
        return 0;
    const double v = height * (centroid - *lastCentroid) + remainder;
    lastCentroid = centroid;
    const double whole = std::trunc(v);
    remainder = v - whole;
    // Clamped while still a double: converting an out-of-range double to an integer is undefined.
    const auto delta = static_cast<std::int32_t>(std::clamp(whole, -largestDelta, largestDelta));
    return naturalScrolling ? delta : -delta;
}

}  // namespace quillcast
