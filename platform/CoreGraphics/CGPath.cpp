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

CGPathElement CGPath::quadAsCubic(CGPoint from, const CGPathElement& quad) {
    const CGPoint c = quad.points[0], to = quad.points[1];
    const CGPoint c1(from.x + 2.0 / 3.0 * (c.x - from.x), from.y + 2.0 / 3.0 * (c.y - from.y));
    const CGPoint c2(to.x + 2.0 / 3.0 * (c.x - to.x), to.y + 2.0 / 3.0 * (c.y - to.y));
    return {Type::addCurveToPoint, {c1, c2, to}};
}

void CGPath::addQuadCurve(CGPoint to, CGPoint control) {
    QC_PRECONDITION(currentPoint().has_value(), "CGPath: a curve needs a current point");
    elements_.push_back({Type::addQuadCurveToPoint, {control, to}});
}

void CGPath::addArc(CGPoint center, double radius, double startAngle, double endAngle, bool clockwise) {
    QC_PRECONDITION(std::isfinite(center.x) && std::isfinite(center.y) && std::isfinite(radius) &&
                        std::isfinite(startAngle) && std::isfinite(endAngle) && radius >= 0,
                    "CGPath: bad arc");
    const double fullTurn = 2 * M_PI;
    double sweep = endAngle - startAngle;
    if (std::fabs(sweep) >= fullTurn)
        sweep = clockwise ? -fullTurn : fullTurn;
    else if (clockwise && sweep > 0)
        sweep -= fullTurn;
    else if (!clockwise && sweep < 0)
        sweep += fullTurn;
    auto at = [&](double angle) {
        return CGPoint(center.x + radius * std::cos(angle), center.y + radius * std::sin(angle));
    };
    const CGPoint start = at(startAngle);
    if (currentPoint())
        addLine(start);
    else
        move(start);
    if (sweep == 0) return;
    const int pieces = static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9));
    const double step = sweep / pieces;
    // Each piece is the cubic whose controls lie on the tangents at k times the radius.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double angle = startAngle;
    for (int i = 0; i < pieces; ++i) {
        const double next = i + 1 == pieces ? startAngle + sweep : angle + step;
        const CGPoint from = at(angle), to = at(next);
        const CGPoint c1(from.x - k * radius * std::sin(angle), from.y + k * radius * std::cos(angle));
        const CGPoint c2(to.x + k * radius * std::sin(next), to.y - k * radius * std::cos(next));
        addCurve(to, c1, c2);
        angle = next;
    }
}

void CGPath::addRoundedRect(CGRect rect, double cornerWidth, double cornerHeight) {
    QC_PRECONDITION(cornerWidth >= 0 && cornerHeight >= 0, "CGPath: bad corner radii");
    const CGRect r = rect.standardized();
    const double rx = std::min(cornerWidth, r.width() / 2), ry = std::min(cornerHeight, r.height() / 2);
    // Control points of a quarter ellipse lie this far along the tangents, as a share of the radius.
    const double k = 4.0 / 3.0 * (std::sqrt(2.0) - 1);
    const double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    move({x0 + rx, y0});
    addLine({x1 - rx, y0});
    if (rx > 0 && ry > 0) addCurve({x1, y0 + ry}, {x1 - rx + k * rx, y0}, {x1, y0 + ry - k * ry});
    addLine({x1, y1 - ry});
    if (rx > 0 && ry > 0) addCurve({x1 - rx, y1}, {x1, y1 - ry + k * ry}, {x1 - rx + k * rx, y1});
    addLine({x0 + rx, y1});
    if (rx > 0 && ry > 0) addCurve({x0, y1 - ry}, {x0 + rx - k * rx, y1}, {x0, y1 - ry + k * ry});
    addLine({x0, y0 + ry});
    if (rx > 0 && ry > 0) addCurve({x0 + rx, y0}, {x0, y0 + ry - k * ry}, {x0 + rx - k * rx, y0});
    closeSubpath();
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
        case Type::addQuadCurveToPoint:
            return last.points[1];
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
            case Type::addQuadCurveToPoint:
                addCurveExtent(extent, current, CGPath::quadAsCubic(current, e));
                current = e.points[1];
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
