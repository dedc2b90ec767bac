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
struct Horizontal {
    static double minAlong(const CGRect& r) { return r.minX(); }
    static double maxAlong(const CGRect& r) { return r.maxX(); }
    static double minAcross(const CGRect& r) { return r.minY(); }
    static double maxAcross(const CGRect& r) { return r.maxY(); }
    static double along(CGPoint p) { return p.x; }
    static double across(CGPoint p) { return p.y; }
};
struct Vertical {
    static double minAlong(const CGRect& r) { return r.minY(); }
    static double maxAlong(const CGRect& r) { return r.maxY(); }
    static double minAcross(const CGRect& r) { return r.minX(); }
    static double maxAcross(const CGRect& r) { return r.maxX(); }
    static double along(CGPoint p) { return p.y; }
    static double across(CGPoint p) { return p.x; }
};

enum class Edge { notAdjacent, crosses, blocked };

// Whether the segment F -> T leaves `d` into `n` through the edge they share on the side it moves to.
template <class A>
Edge crossing(const CGRect& d, const CGRect& n, CGPoint f, CGPoint t) {
    const double fAlong = A::along(f), tAlong = A::along(t);
    const double fAcross = A::across(f), tAcross = A::across(t);
    const bool forward = tAlong > fAlong;
    const double e = forward ? A::maxAlong(d) : A::minAlong(d);
    const double eNeighbour = forward ? A::minAlong(n) : A::maxAlong(n);
    if (e != eNeighbour) return Edge::notAdjacent;

    const double lo = std::max(A::minAcross(d), A::minAcross(n));
    const double hi = std::min(A::maxAcross(d), A::maxAcross(n));
    if (!(lo < hi)) return Edge::blocked;
    const bool between = forward ? (fAlong <= e && e < tAlong) : (tAlong < e && e <= fAlong);
    if (!between) return Edge::blocked;

    const double boxMin = std::min(fAcross, tAcross), boxMax = std::max(fAcross, tAcross);
    if (lo <= boxMin && boxMax < hi) return Edge::crosses;
    if (boxMax < lo || hi <= boxMin) return Edge::blocked;

    // sign((e - F.along)(T.across - F.across) - (bound - F.across)(T.along - F.along)) is the sign of
    // (crossing height - bound) when moving forward, and its opposite when moving back.
    const int orient = forward ? 1 : -1;
    const int sLo =
        orient * exactSignOfDifferenceCross(e, fAlong, tAcross, fAcross, lo, fAcross, tAlong, fAlong);
    const int sHi =
        orient * exactSignOfDifferenceCross(e, fAlong, tAcross, fAcross, hi, fAcross, tAlong, fAlong);
    if (sLo < 0 || sHi >= 0) return Edge::blocked;
    if (sLo > 0) return Edge::crosses;
    // Exactly through the corner at lo: inside when the neighbour's edge runs on past it, else only
    // when the motion does not go towards lower values.
    if (A::minAcross(n) < lo) return Edge::crosses;
    return fAcross <= tAcross ? Edge::crosses : Edge::blocked;
}

}  // namespace

std::optional<CGPoint> moveThroughDisplays(std::span<const CGRect> bounds, std::optional<CGPoint> from,
                                           CGPoint to) {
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
            Edge edge = crossing<Horizontal>(*d, n, f, to);
            if (edge == Edge::notAdjacent) edge = crossing<Vertical>(*d, n, f, to);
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
