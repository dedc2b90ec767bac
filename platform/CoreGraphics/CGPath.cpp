#include "platform/CoreGraphics/CGPath.hpp"

#include <algorithm>
#include <cmath>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

using Type = CGPathElement::Type;

// The smallest rectangle around the points given so far.
class Extent {
  public:
    void add(CGPoint p) {
        minX_ = std::min(minX_, p.x);
        maxX_ = std::max(maxX_, p.x);
        minY_ = std::min(minY_, p.y);
        maxY_ = std::max(maxY_, p.y);
        empty_ = false;
    }
    // The null rectangle when no point was added; otherwise grown by `margin` on every side.
    CGRect rect(double margin) const {
        if (empty_) return CGRect::null();
        return {minX_ - margin, minY_ - margin, (maxX_ - minX_) + 2 * margin, (maxY_ - minY_) + 2 * margin};
    }

  private:
    double minX_ = INFINITY, maxX_ = -INFINITY, minY_ = INFINITY, maxY_ = -INFINITY;
    bool empty_ = true;
};

double cubicAt(double p0, double p1, double p2, double p3, double t) {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

// The parameters in (0, 1) where one coordinate of the curve has a turning point: the roots of the
// derivative a t^2 + b t + c (divided by 3). At most two; the rest of `out` is untouched.
int turningPoints(double p0, double p1, double p2, double p3, double out[2]) {
    const double a = -p0 + 3 * p1 - 3 * p2 + p3;
    const double b = 2 * (p0 - 2 * p1 + p2);
    const double c = p1 - p0;
    int n = 0;
    auto keep = [&](double t) {
        if (t > 0 && t < 1) out[n++] = t;
    };
    const double scale = std::max({std::fabs(a), std::fabs(b), std::fabs(c)});
    if (scale == 0) return 0;
    if (std::fabs(a) <= 1e-12 * scale) {  // the derivative is linear
        if (b != 0) keep(-c / b);
        return n;
    }
    const double discriminant = b * b - 4 * a * c;
    if (discriminant < 0) return 0;
    const double root = std::sqrt(discriminant);
    keep((-b + root) / (2 * a));
    keep((-b - root) / (2 * a));
    return n;
}

void addCurveExtent(Extent& extent, CGPoint from, const CGPathElement& curve) {
    const CGPoint c1 = curve.points[0], c2 = curve.points[1], to = curve.points[2];
    extent.add(from);
    extent.add(to);
    double ts[4];
    int n = turningPoints(from.x, c1.x, c2.x, to.x, ts);
    n += turningPoints(from.y, c1.y, c2.y, to.y, ts + n);
    for (int i = 0; i < n; ++i)
        extent.add({cubicAt(from.x, c1.x, c2.x, to.x, ts[i]), cubicAt(from.y, c1.y, c2.y, to.y, ts[i])});
}

// How far the outline reaches from the stroked geometry, as a multiple of half the line width.
double strokeReach(const CGPathStroke& stroke) {
    double reach = 1;
    if (stroke.lineCap == CGLineCap::square) reach = std::sqrt(2.0);
    if (stroke.lineJoin == CGLineJoin::miter) reach = std::max(reach, stroke.miterLimit);
    return reach;
}

}  // namespace

void CGPath::move(CGPoint point) {
    elements_.push_back({Type::moveToPoint, {point}});
    subpathStart_ = point;
}

void CGPath::addLine(CGPoint point) {
    QC_PRECONDITION(currentPoint().has_value(), "CGPath: a line needs a current point");
    elements_.push_back({Type::addLineToPoint, {point}});
}

void CGPath::addCurve(CGPoint to, CGPoint control1, CGPoint control2) {
    QC_PRECONDITION(currentPoint().has_value(), "CGPath: a curve needs a current point");
    elements_.push_back({Type::addCurveToPoint, {control1, control2, to}});
}

void CGPath::addLines(std::span<const CGPoint> points) {
    if (points.empty()) return;
    move(points.front());
    for (CGPoint p : points.subspan(1)) addLine(p);
}

void CGPath::closeSubpath() {
    if (!subpathStart_) return;
    elements_.push_back({Type::closeSubpath, {}});
}

std::optional<CGPoint> CGPath::currentPoint() const {
    if (elements_.empty()) return std::nullopt;
    const CGPathElement& last = elements_.back();
    switch (last.type) {
        case Type::moveToPoint:
        case Type::addLineToPoint:
            return last.points[0];
        case Type::addCurveToPoint:
            return last.points[2];
        case Type::closeSubpath:
            return subpathStart_;
    }
    return std::nullopt;
}

CGPath CGPath::copyStroking(const CGPathStroke& stroke) const {
    QC_PRECONDITION(!stroke_, "CGPath: the path is already a stroke outline");
    QC_PRECONDITION(std::isfinite(stroke.lineWidth) && stroke.lineWidth >= 0, "CGPath: bad line width");
    QC_PRECONDITION(std::isfinite(stroke.miterLimit), "CGPath: bad miter limit");
    CGPath copy = *this;
    copy.stroke_ = stroke;
    return copy;
}

CGRect CGPath::boundingBox() const {
    Extent extent;
    // A stroke draws nothing for a subpath that is a lone move, so its point waits for a segment.
    std::optional<CGPoint> pendingMove;
    CGPoint current, start;
    for (const CGPathElement& e : elements_) {
        if (e.type == Type::moveToPoint) {
            if (pendingMove && !stroke_) extent.add(*pendingMove);
            pendingMove = e.points[0];
            current = start = e.points[0];
            continue;
        }
        if (pendingMove) {
            extent.add(*pendingMove);
            pendingMove.reset();
        }
        switch (e.type) {
            case Type::addLineToPoint:
                extent.add(e.points[0]);
                current = e.points[0];
                break;
            case Type::addCurveToPoint:
                addCurveExtent(extent, current, e);
                current = e.points[2];
                break;
            case Type::closeSubpath:
                current = start;
                break;
            case Type::moveToPoint:
                break;
        }
    }
    if (pendingMove && !stroke_) extent.add(*pendingMove);
    if (!stroke_) return extent.rect(0);
    return extent.rect(stroke_->lineWidth / 2 * strokeReach(*stroke_));
}

}  // namespace quillcast::platform
