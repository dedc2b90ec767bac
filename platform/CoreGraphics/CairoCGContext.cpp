/*
 * Paints Core Graphics style calls onto a cairo image surface and saves the pixels as PNG.
 * Colours, line settings and the blend mode wait in the top entry of state_, while the transform
 * goes straight to cairo, so save and restore move both stacks together. Added paths collect in
 * path_ until fillPath or strokePath hands settings and geometry to cairo, paints and empties the
 * list. Open layers are counted, and writePNG insists that the count is back at zero.
 */
#include "platform/CoreGraphics/CairoCGContext.hpp"

#include <cairo.h>

#include <cmath>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

cairo_line_cap_t cairoCap(CGLineCap cap) {
    switch (cap) {
        case CGLineCap::round:
            return CAIRO_LINE_CAP_ROUND;
        case CGLineCap::square:
            return CAIRO_LINE_CAP_SQUARE;
        // Butt leaves the switch for the shared return, which a value outside the enumerators
        // would reach too.
        case CGLineCap::butt:
            break;
    }
    return CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t cairoJoin(CGLineJoin join) {
    switch (join) {
        case CGLineJoin::round:
            return CAIRO_LINE_JOIN_ROUND;
        case CGLineJoin::bevel:
            return CAIRO_LINE_JOIN_BEVEL;
        case CGLineJoin::miter:
            break;
    }
    return CAIRO_LINE_JOIN_MITER;
}

}  // namespace

CairoCGContext::CairoCGContext(int width, int height) : width_(width), height_(height) {
    QC_PRECONDITION(width > 0 && height > 0 && width <= 4096 && height <= 4096, "CairoCGContext: bad size");
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_ = cairo_create(surface_);
    // cairo_create returns a context in an error state rather than null, and it takes over a
    // failed surface's error, so this one check covers both calls.
    QC_PRECONDITION(cairo_status(cairo_) == CAIRO_STATUS_SUCCESS, "CairoCGContext: no memory");
    // Cairo's rows run downward: flip so that y grows upward from the lower left.
    cairo_translate(cairo_, 0, height);
    // Must follow the translate: device y becomes height - y. With height 16, y = 0 lands on the
    // bottom edge at 16 and y = 16 on the top edge at 0.
    cairo_scale(cairo_, 1, -1);
}

CairoCGContext::~CairoCGContext() {
    // The context holds its own reference to the surface, so the pixels are freed once both
    // references are dropped.
    cairo_destroy(cairo_);
    cairo_surface_destroy(surface_);
}

bool CairoCGContext::writePNG(const std::string& path) {
    // What is drawn inside an open layer sits in cairo's group and has not reached surface_ yet,
    // so the file would lack it.
    QC_PRECONDITION(layers_ == 0, "CairoCGContext: a layer is still open");
    cairo_surface_flush(surface_);
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// Both stacks grow by one. Pushing a copy of the vector's own last element is allowed even when
// the vector reallocates.
void CairoCGContext::saveGState() {
    cairo_save(cairo_);
    state_.push_back(state_.back());
}

void CairoCGContext::restoreGState() {
    // The bottom entry is the initial state and must stay, because the setters and painting
    // methods use state_.back() unchecked. After one save the size is 2, so one restore passes and
    // a second stops here.
    QC_PRECONDITION(state_.size() > 1, "CGContext: restore without save");
    cairo_restore(cairo_);
    state_.pop_back();
}

// cairo_push_group also saves cairo's state, and the matching pop restores it. state_ is not
// pushed, so a colour or line setting changed inside the layer still holds after it ends.
void CairoCGContext::beginTransparencyLayer() {
    cairo_push_group(cairo_);
    ++layers_;
}

void CairoCGContext::endTransparencyLayer() {
    QC_PRECONDITION(layers_ > 0, "CGContext: end of a layer never begun");
    --layers_;
    cairo_pop_group_to_source(cairo_);
    // The restored cairo state can still carry CLEAR from a paint before the layer began, which
    // would erase instead of composite.
    cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
    cairo_paint(cairo_);
}

void CairoCGContext::translateBy(double tx, double ty) {
    cairo_translate(cairo_, tx, ty);
}

void CairoCGContext::scaleBy(double sx, double sy) {
    cairo_scale(cairo_, sx, sy);
}

// Appends the path to cairo's current path without starting a new one, so several calls build one
// combined shape. `current` follows the pen because a quadratic curve needs its start point to be
// turned into a cubic.
void CairoCGContext::trace(const CGPath& path) {
    CGPoint current;
    for (const CGPathElement& e : path.elements()) {
        switch (e.type) {
            case CGPathElement::Type::moveToPoint:
                cairo_move_to(cairo_, e.points[0].x, e.points[0].y);
                current = e.points[0];
                break;
            case CGPathElement::Type::addLineToPoint:
                cairo_line_to(cairo_, e.points[0].x, e.points[0].y);
                current = e.points[0];
                break;
            case CGPathElement::Type::addQuadCurveToPoint: {
                const CGPathElement cubic = CGPath::quadAsCubic(current, e);
                cairo_curve_to(cairo_, cubic.points[0].x, cubic.points[0].y, cubic.points[1].x,
                               cubic.points[1].y, cubic.points[2].x, cubic.points[2].y);
                current = e.points[1];
                break;
            }
            case CGPathElement::Type::addCurveToPoint:
                cairo_curve_to(cairo_, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y,
                               e.points[2].x, e.points[2].y);
                current = e.points[2];
                break;
            case CGPathElement::Type::closeSubpath: {
                cairo_close_path(cairo_);
                double x = 0, y = 0;
                // Closing moves the pen back to the start of the subpath. Asking cairo for that
                // point saves tracking it here, and a quadratic curve that follows directly starts
                // from it.
                cairo_get_current_point(cairo_, &x, &y);
                current = {x, y};
                break;
            }
        }
    }
}

// Sets source and operator before every fill or stroke, so whatever an earlier paint or layer left
// in cairo does not matter. With the clear blend mode the colour has no effect: the covered pixels
// become transparent.
void CairoCGContext::paintWith(CGColor color) {
    cairo_set_source_rgba(cairo_, color.red, color.green, color.blue, color.alpha);
    cairo_set_operator(
        cairo_, state_.back().blend == CGBlendMode::clear ? CAIRO_OPERATOR_CLEAR : CAIRO_OPERATOR_OVER);
}

void CairoCGContext::applyLine(double width, CGLineCap cap, CGLineJoin join, double miterLimit) {
    cairo_set_line_width(cairo_, width);
    cairo_set_line_cap(cairo_, cairoCap(cap));
    cairo_set_line_join(cairo_, cairoJoin(join));
    cairo_set_miter_limit(cairo_, miterLimit);
}

// Paints in two passes, both with the fill colour. Plain paths are traced together and filled
// once, so the rule applies across all of them: with even-odd, a small square inside a larger one
// leaves a hole.
void CairoCGContext::fillPath(CGPathFillRule rule) {
    const State& s = state_.back();
    paintWith(s.fill);
    cairo_new_path(cairo_);
    bool plain = false;
    for (const CGPath& path : path_) {
        if (path.stroke()) continue;
        trace(path);
        plain = true;
    }
    if (plain) {
        cairo_set_fill_rule(
            cairo_, rule == CGPathFillRule::winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cairo_);
    }
    // A stroke outline is filled by painting the stroke it stands for.
    for (const CGPath& path : path_) {
        if (!path.stroke()) continue;
        const CGPathStroke& stroke = *path.stroke();
        trace(path);
        // The width, cap, join and miter limit come from the path's own stroke, not from the
        // current state. Each such path is stroked separately, so translucent ones that overlap
        // build up.
        applyLine(stroke.lineWidth, stroke.lineCap, stroke.lineJoin, stroke.miterLimit);
        cairo_stroke(cairo_);
    }
    path_.clear();
}

void CairoCGContext::strokePath() {
    const State& s = state_.back();
    paintWith(s.stroke);
    cairo_new_path(cairo_);
    // All paths go into a single stroke, so places where they cross are painted once even with a
    // translucent colour.
    for (const CGPath& path : path_) trace(path);
    applyLine(s.lineWidth, s.cap, s.join, s.miterLimit);
    cairo_stroke(cairo_);
    path_.clear();
}

void CairoCGContext::fillEllipse(CGRect rect) {
    const CGRect r = rect.standardized();
    // A zero scale would put the cairo context into an error state, after which it draws nothing
    // more.
    if (r.width() <= 0 || r.height() <= 0) return;
    paintWith(state_.back().fill);
    cairo_save(cairo_);
    cairo_new_path(cairo_);
    // Maps the unit circle onto the rectangle: origin (10, 20) and size 40 by 20 give centre (30,
    // 30) and scales 20 and 10.
    cairo_translate(cairo_, r.minX() + r.width() / 2, r.minY() + r.height() / 2);
    cairo_scale(cairo_, r.width() / 2, r.height() / 2);
    cairo_arc(cairo_, 0, 0, 1, 0, 2 * M_PI);
    // Restores the transform before filling. The arc keeps its shape, since cairo stores path
    // points already transformed. Paths waiting in path_ are untouched.
    cairo_restore(cairo_);
    cairo_set_fill_rule(cairo_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cairo_);
}

}  // namespace quillcast::platform
