#include "Quillcast_Mac/DesktopUI/RegionEditing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillcast {

namespace {

// The extent from `start`, one step smaller when start + extent would pass 1 in doubles.
double fittedExtent(double start, double extent) {
    if (start + extent > 1) return std::nextafter(extent, -std::numeric_limits<double>::infinity());
    return extent;
}

struct Span {
    double low;
    double high;
};

// Moves the high edge (keeping it `minimumRegionSide` above the low one, at most 1) or the low edge
// (keeping it that far below the high one, at least 0). NaN goes to the border.
Span dragEdge(Span span, bool movesHigh, double delta) {
    if (movesHigh) {
        span.high = std::max(span.low + minimumRegionSide, span.high + delta);
        if (!(span.high < 1)) span.high = 1;
    } else {
        span.low = std::min(span.low + delta, span.high - minimumRegionSide);
        if (!(span.low >= 0)) span.low = 0;
    }
    return span;
}

}  // namespace

std::pair<double, double> moveRegionAxis(double origin, double size, double delta) {
    double highest = std::min(1 - size, std::nextafter(1.0, 0.0));
    if (size + highest > 1) highest = std::nextafter(highest, -std::numeric_limits<double>::infinity());
    double moved = origin + delta;
    if (!(moved >= 0)) moved = 0;
    if (moved > highest) moved = highest;
    if (!(moved + size > moved))
        size = std::nextafter(moved, std::numeric_limits<double>::infinity()) - moved;
    return {moved, size};
}

std::optional<RegionCorner> regionCornerFromName(std::string_view name) {
    if (name == "topLeft") return RegionCorner::topLeft;
    if (name == "topRight") return RegionCorner::topRight;
    if (name == "bottomLeft") return RegionCorner::bottomLeft;
    if (name == "bottomRight") return RegionCorner::bottomRight;
    return std::nullopt;
}

NormalizedRect resizeRegionCorner(RegionCorner corner, const NormalizedRect& rect, double dx, double dy) {
    const bool right = corner == RegionCorner::topRight || corner == RegionCorner::bottomRight;
    const bool bottom = corner == RegionCorner::bottomLeft || corner == RegionCorner::bottomRight;
    const Span horizontal = dragEdge({rect.x, rect.x + rect.width}, right, dx);
    const Span vertical = dragEdge({rect.y, rect.y + rect.height}, bottom, dy);
    return {horizontal.low, vertical.low, fittedExtent(horizontal.low, horizontal.high - horizontal.low),
            fittedExtent(vertical.low, vertical.high - vertical.low)};
}

}  // namespace quillcast
