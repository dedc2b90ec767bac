// Points, sizes and rectangles in CoreGraphics global display coordinates (points, origin at the top
// left of the main display, y downward), with the platform's rectangle rules:
// - Accessors read the standardised rectangle: a negative width or height is read from the other corner.
// - Containment includes the minimum edges and excludes the maximum edges.
// - Rectangles that only touch (or overlap on no area) do not intersect; their intersection is null.
// - The null rectangle (origin at +infinity) is the empty set: it contains nothing, its union with a
//   rectangle is that rectangle. The infinite rectangle contains every finite point.
// Plain values; every function is pure.
#pragma once

#include <cmath>
#include <limits>

namespace quillcast::platform {

struct CGPoint {
    double x = 0;
    double y = 0;

    constexpr CGPoint() = default;
    constexpr CGPoint(double x, double y) : x(x), y(y) {}

    static constexpr CGPoint zero() { return {}; }

    // Exact comparison of both coordinates (a NaN never equals).
    friend constexpr bool operator==(CGPoint, CGPoint) = default;
};

struct CGSize {
    double width = 0;
    double height = 0;

    constexpr CGSize() = default;
    constexpr CGSize(double width, double height) : width(width), height(height) {}

    static constexpr CGSize zero() { return {}; }

    friend constexpr bool operator==(CGSize, CGSize) = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;

    constexpr CGRect() = default;
    constexpr CGRect(CGPoint origin, CGSize size) : origin(origin), size(size) {}
    constexpr CGRect(double x, double y, double width, double height) : origin(x, y), size(width, height) {}

    static constexpr CGRect zero() { return {}; }
    // The empty set: origin (+inf, +inf), size 0.
    static constexpr CGRect null() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return {inf, inf, 0, 0};
    }
    // Origin (-max/2, -max/2), size (max, max): the rectangle that holds every point worth holding.
    static constexpr CGRect infinite() {
        constexpr double m = std::numeric_limits<double>::max();
        return {-m / 2, -m / 2, m, m};
    }

    // True when either origin coordinate is +infinity.
    constexpr bool isNull() const {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return origin.x == inf || origin.y == inf;
    }
    // Exactly the infinite rectangle, field by field.
    constexpr bool isInfinite() const {
        const CGRect i = infinite();
        return origin.x == i.origin.x && origin.y == i.origin.y && size.width == i.size.width &&
               size.height == i.size.height;
    }
    // Null, or zero width or height.
    constexpr bool isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

    // The same rectangle with non-negative width and height. The null rectangle stays null.
    constexpr CGRect standardized() const {
        if (isNull()) return null();
        CGRect r = *this;
        if (r.size.width < 0) {
            r.origin.x += r.size.width;
            r.size.width = -r.size.width;
        }
        if (r.size.height < 0) {
            r.origin.y += r.size.height;
            r.size.height = -r.size.height;
        }
        return r;
    }

    constexpr double minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
    constexpr double minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
    constexpr double maxX() const { return size.width < 0 ? origin.x : origin.x + size.width; }
    constexpr double maxY() const { return size.height < 0 ? origin.y : origin.y + size.height; }
    constexpr double midX() const { return origin.x + size.width / 2; }
    constexpr double midY() const { return origin.y + size.height / 2; }
    constexpr double width() const { return size.width < 0 ? -size.width : size.width; }
    constexpr double height() const { return size.height < 0 ? -size.height : size.height; }

    // minX <= x < maxX and minY <= y < maxY (standardised). Nothing lies in a null or empty rectangle.
    constexpr bool contains(CGPoint p) const {
        return !isNull() && minX() <= p.x && p.x < maxX() && minY() <= p.y && p.y < maxY();
    }
    // Every point of `other` lies in this rectangle (edges inclusive); a null `other` is in nothing.
    constexpr bool contains(const CGRect& other) const {
        return !isNull() && !other.isNull() && minX() <= other.minX() && other.maxX() <= maxX() &&
               minY() <= other.minY() && other.maxY() <= maxY();
    }

    // The overlap, standardised; null when the rectangles share no area (touching edges included).
    constexpr CGRect intersection(const CGRect& other) const {
        if (isNull() || other.isNull()) return null();
        const double x0 = minX() > other.minX() ? minX() : other.minX();
        const double x1 = maxX() < other.maxX() ? maxX() : other.maxX();
        const double y0 = minY() > other.minY() ? minY() : other.minY();
        const double y1 = maxY() < other.maxY() ? maxY() : other.maxY();
        if (!(x0 < x1) || !(y0 < y1)) return null();
        return {x0, y0, x1 - x0, y1 - y0};
    }
    constexpr bool intersects(const CGRect& other) const { return !intersection(other).isNull(); }

    // The smallest rectangle holding both, standardised; a null side is ignored.
    constexpr CGRect unionWith(const CGRect& other) const {
        if (isNull()) return other.standardized();
        if (other.isNull()) return standardized();
        if (isInfinite() || other.isInfinite()) return infinite();
        const double x0 = minX() < other.minX() ? minX() : other.minX();
        const double x1 = maxX() > other.maxX() ? maxX() : other.maxX();
        const double y0 = minY() < other.minY() ? minY() : other.minY();
        const double y1 = maxY() > other.maxY() ? maxY() : other.maxY();
        return {x0, y0, x1 - x0, y1 - y0};
    }

    // Moved by (dx, dy); the null rectangle stays null.
    constexpr CGRect offsetBy(double dx, double dy) const {
        if (isNull()) return null();
        return {origin.x + dx, origin.y + dy, size.width, size.height};
    }
    // Standardised, then shrunk by dx on the left and right and dy on the top and bottom (negative
    // values grow it); null when it shrinks past nothing.
    constexpr CGRect insetBy(double dx, double dy) const {
        if (isNull()) return null();
        const CGRect s = standardized();
        const double w = s.size.width - 2 * dx;
        const double h = s.size.height - 2 * dy;
        if (!(w >= 0) || !(h >= 0)) return null();
        return {s.origin.x + dx, s.origin.y + dy, w, h};
    }

    // The platform's rectangle equality: two null rectangles are equal; otherwise the standardised
    // forms compare exactly (a NaN field never equals).
    friend constexpr bool operator==(const CGRect& a, const CGRect& b) {
        if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
        const CGRect s = a.standardized();
        const CGRect t = b.standardized();
        return s.origin == t.origin && s.size == t.size;
    }
};

}  // namespace quillcast::platform
