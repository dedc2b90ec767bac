// A vector path value: subpaths of move, line, quadratic and cubic curve and close elements (arcs and
// rounded rectangles are added as cubic curves), its bounding box, and
// optionally the stroke parameters that make it "the outline of stroking these elements" (a shape to
// fill). Nothing here rasterises or flattens; a drawing back end turns the recorded stroke into
// pixels. A plain value; every function is pure.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

enum class CGLineCap { butt, round, square };
enum class CGLineJoin { miter, round, bevel };

struct CGPathElement {
    enum class Type { moveToPoint, addLineToPoint, addQuadCurveToPoint, addCurveToPoint, closeSubpath };

    Type type;
    // moveToPoint and addLineToPoint use points[0]; addQuadCurveToPoint holds the control and the end
    // point; addCurveToPoint holds control 1, control 2 and the end point; closeSubpath uses none.
    // Unused points are zero.
    std::array<CGPoint, 3> points{};

    friend bool operator==(const CGPathElement&, const CGPathElement&) = default;
};

struct CGPathStroke {
    double lineWidth = 1;
    CGLineCap lineCap = CGLineCap::butt;
    CGLineJoin lineJoin = CGLineJoin::miter;
    double miterLimit = 10;

    friend bool operator==(const CGPathStroke&, const CGPathStroke&) = default;
};

class CGPath {
  public:
    CGPath() = default;

    // Starts a new subpath at `point`.
    void move(CGPoint point);
    // A line from the current point. REQUIRES: a current point (a move came first).
    void addLine(CGPoint point);
    // A cubic Bézier curve from the current point. REQUIRES: a current point.
    void addCurve(CGPoint to, CGPoint control1, CGPoint control2);
    // A quadratic Bézier curve from the current point. REQUIRES: a current point.
    void addQuadCurve(CGPoint to, CGPoint control);
    // An arc of the circle about `center`, from `startAngle` to `endAngle` (radians from the x axis;
    // with y upward, clockwise runs towards smaller angles), as cubic curves of at most a quarter turn
    // each. It begins with a line from the current point to the arc's start, or a move there when the
    // path has no current point. Equal angles add only that line or move. REQUIRES: finite values and
    // a non-negative radius.
    void addArc(CGPoint center, double radius, double startAngle, double endAngle, bool clockwise);
    // A closed subpath around `rect` (standardized) whose corners are quarter ellipses with the given
    // radii, each clamped to half the rectangle's side: it starts at the bottom edge, left of its
    // middle, and runs counter-clockwise (with y upward). Zero radii give a plain rectangle.
    // REQUIRES: non-negative radii.
    void addRoundedRect(CGRect rect, double cornerWidth, double cornerHeight);
    // Moves to the first point, then adds a line to each of the others; nothing for no points.
    void addLines(std::span<const CGPoint> points);
    // Closes the current subpath with a line back to its start; the start becomes the current point.
    // Does nothing without a current point.
    void closeSubpath();

    // The cubic element that traces the same points as a quadratic one starting at `from` (raising the
    // degree is exact).
    static CGPathElement quadAsCubic(CGPoint from, const CGPathElement& quad);

    const std::vector<CGPathElement>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    // The end of the last element (the subpath's start after a close); nothing for an empty path.
    std::optional<CGPoint> currentPoint() const;

    // A copy whose value is the outline of stroking this path's elements with `stroke`. The miter limit
    // is the longest miter as a multiple of the line width; joins beyond it are bevelled, so a limit
    // below 1 bevels every join. REQUIRES: this path is not itself a stroke outline; a finite,
    // non-negative line width; a finite miter limit.
    CGPath copyStroking(const CGPathStroke& stroke) const;
    // The recorded stroke, when this path is a stroke outline.
    const std::optional<CGPathStroke>& stroke() const { return stroke_; }

    // The smallest rectangle holding every point of the path: element end points (move points
    // included) and the curves themselves, not their control points. For a stroke outline, the
    // rectangle holding the outline: exact for round caps and joins, otherwise a bound no smaller than
    // the outline (half the line width times the longest reach of the caps and joins, around every
    // point). The null rectangle for an empty path.
    CGRect boundingBox() const;

    friend bool operator==(const CGPath&, const CGPath&) = default;

  private:
    std::vector<CGPathElement> elements_;
    std::optional<CGPathStroke> stroke_;
    // Where the current subpath starts, for close.
    std::optional<CGPoint> subpathStart_;
};

}  // namespace quillcast::platform
