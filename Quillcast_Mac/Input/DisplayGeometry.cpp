/*
 * Keeps points on displays by clamping each axis separately. clampToDisplays first looks for a
 * rectangle that already holds the point, then falls back to clampPoint on every rectangle and
 * keeps the closest result.
 */
#include "Quillcast_Mac/Input/DisplayGeometry.hpp"

#include <cmath>

namespace quillcast {

using platform::CGPoint;
using platform::CGRect;

namespace {

double clampAxis(double v, double min, double size) {
    const double lower = min;
    // A 1920-wide display at 0 gives 1919, so 2000 becomes 1919; a width of 0.5 collapses to min,
    // which keeps upper from falling below lower.
    const double upper = size - 1 > 0 ? min + (size - 1) : min;
    if (v < lower) v = lower;  // written so that a NaN passes through
    if (v > upper) v = upper;
    return v;
}

}  // namespace

CGPoint clampPoint(CGPoint point, const CGRect& rect) {
    return {clampAxis(point.x, rect.minX(), rect.width()), clampAxis(point.y, rect.minY(), rect.height())};
}

std::optional<CGPoint> clampToDisplays(std::span<const CGRect> bounds, CGPoint point) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || bounds.empty()) return std::nullopt;
    // Containment is settled before any clamping, so a fractional point such as 1919.5 on that
    // display stays as it is instead of being pulled to 1919.
    for (const CGRect& r : bounds)
        if (r.contains(point)) return point;
    std::optional<CGPoint> best;
    double bestDistance = 0;
    for (const CGRect& r : bounds) {
        const CGPoint candidate = clampPoint(point, r);
        const double distance = std::hypot(candidate.x - point.x, candidate.y - point.y);
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

bool isUsableDisplayBounds(const CGRect& rect) {
    return !rect.isInfinite() && std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) &&
           rect.width() > 0 && rect.height() > 0 && std::isfinite(rect.maxX()) &&
           std::isfinite(rect.maxY()) && rect.minX() < rect.maxX() && rect.minY() < rect.maxY();
}

}  // namespace quillcast
