#include "Quillcast_Mac/Input/DisplayCrossing.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Quillcast_Mac/Input/DisplayGeometry.hpp"
#include "Quillcast_Mac/Input/ExactSign.hpp"

namespace quillcast {

using platform::CGPoint;
using platform::CGRect;

namespace {

// One axis of the crossing test. "Along" is the axis the edge is crossed on (x for a vertical edge),
// "across" the axis the shared stretch runs on.
struct AxisView {
    double (CGRect::*minAlong)() const;
    double (CGRect::*maxAlong)() const;
    double (CGRect::*minAcross)() const;
    double (CGRect::*maxAcross)() const;
    double CGPoint::*along;
    double CGPoint::*across;
};

constexpr AxisView horizontal{&CGRect::minX, &CGRect::maxX, &CGRect::minY, &CGRect::maxY, &CGPoint::x, &CGPoint::y};
constexpr AxisView vertical{&CGRect::minY, &CGRect::maxY, &CGRect::minX, &CGRect::maxX, &CGPoint::y, &CGPoint::x};

enum class Edge { notAdjacent, crosses, blocked };

// Whether the segment F -> T leaves `d` into `n` through the edge they share on the side it moves to.
Edge crossing(const AxisView& a, const CGRect& d, const CGRect& n, CGPoint f, CGPoint t) {
    const double fAlong = f.*a.along, tAlong = t.*a.along;
    const double fAcross = f.*a.across, tAcross = t.*a.across;
    const bool forward = tAlong > fAlong;
    const double e = forward ? (d.*a.maxAlong)() : (d.*a.minAlong)();
    const double eNeighbour = forward ? (n.*a.minAlong)() : (n.*a.maxAlong)();
    if (e != eNeighbour) return Edge::notAdjacent;

    const double lo = std::max((d.*a.minAcross)(), (n.*a.minAcross)());
    const double hi = std::min((d.*a.maxAcross)(), (n.*a.maxAcross)());
    if (!(lo < hi)) return Edge::blocked;
    const bool between = forward ? (fAlong <= e && e < tAlong) : (tAlong < e && e <= fAlong);
    if (!between) return Edge::blocked;

    const double boxMin = std::min(fAcross, tAcross), boxMax = std::max(fAcross, tAcross);
    if (lo <= boxMin && boxMax < hi) return Edge::crosses;
    if (boxMax < lo || hi <= boxMin) return Edge::blocked;

    // sign((e - F.along)(T.across - F.across) - (bound - F.across)(T.along - F.along)) is the sign of
    // (crossing height - bound) when moving forward, and its opposite when moving back.
    const int orient = forward ? 1 : -1;
    const int sLo = orient * exactSignOfDifferenceCross(e, fAlong, tAcross, fAcross, lo, fAcross, tAlong, fAlong);
    const int sHi = orient * exactSignOfDifferenceCross(e, fAlong, tAcross, fAcross, hi, fAcross, tAlong, fAlong);
    if (sLo < 0 || sHi >= 0) return Edge::blocked;
    if (sLo > 0) return Edge::crosses;
    // Exactly through the corner at lo: inside when the neighbour's edge runs on past it, else only
    // when the motion does not go towards lower values.
    if ((n.*a.minAcross)() < lo) return Edge::crosses;
    return fAcross <= tAcross ? Edge::crosses : Edge::blocked;
}

}  // namespace

std::optional<CGPoint> moveThroughDisplays(std::span<const CGRect> bounds, std::optional<CGPoint> from, CGPoint to) {
    if (!std::isfinite(to.x) || !std::isfinite(to.y)) return std::nullopt;
    for (const CGRect& r : bounds)
        if (r.contains(to)) return to;

    const CGRect* d = nullptr;
    if (from)
        for (const CGRect& r : bounds)
            if (r.contains(*from)) {
                d = &r;
                break;
            }
    if (!d) return clampToDisplays(bounds, to);
    if (bounds.size() < 2) return clampPoint(to, *d);

    const CGPoint f = *from;
    // Each crossing moves strictly on along the motion, so a sane layout needs fewer crossings than
    // there are displays; the bound only keeps a layout of overlapping displays from cycling.
    for (std::size_t crossings = 0; crossings < bounds.size(); ++crossings) {
        const CGRect* next = nullptr;
        for (const CGRect& n : bounds) {
            Edge edge = crossing(horizontal, *d, n, f, to);
            if (edge == Edge::notAdjacent) edge = crossing(vertical, *d, n, f, to);
            if (edge == Edge::crosses) {
                next = &n;
                break;
            }
        }
        if (!next) break;
        d = next;
    }
    return clampPoint(to, *d);
}

}  // namespace quillcast
