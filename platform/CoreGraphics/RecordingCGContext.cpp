/*
 * Turns each drawing call into a CGContextStep appended to steps_, and formats steps as text. The
 * methods go through add, which appends a blank step of the given kind, and then set the field
 * that holds their argument. Save and layer depths are kept as two counters, and a restore or
 * layer end with nothing open stops on a precondition before it is recorded.
 */
#include "platform/CoreGraphics/RecordingCGContext.hpp"

#include <cstdio>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

using Kind = CGContextStep::Kind;

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::saveGState:
            return "saveGState";
        case Kind::restoreGState:
            return "restoreGState";
        case Kind::beginTransparencyLayer:
            return "beginTransparencyLayer";
        case Kind::endTransparencyLayer:
            return "endTransparencyLayer";
        case Kind::setStrokeColor:
            return "setStrokeColor";
        case Kind::setFillColor:
            return "setFillColor";
        case Kind::setLineWidth:
            return "setLineWidth";
        case Kind::setLineCap:
            return "setLineCap";
        case Kind::setLineJoin:
            return "setLineJoin";
        case Kind::setBlendMode:
            return "setBlendMode";
        case Kind::translateBy:
            return "translateBy";
        case Kind::scaleBy:
            return "scaleBy";
        case Kind::addPath:
            return "addPath";
        case Kind::fillPath:
            return "fillPath";
        case Kind::strokePath:
            return "strokePath";
        case Kind::fillEllipse:
            return "fillEllipse";
    }
    // Reached for a value outside the enumerators; the switch has no default, so a compiler can
    // warn when a new kind lacks a name.
    return "?";
}

// Six significant digits: 1.24 stays "1.24", a third becomes "0.333333" and 1234567 becomes
// "1.23457e+06". Values that differ further out print alike, although comparing the steps
// themselves still tells them apart. The longest result fits easily in the 32 characters.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

// Prints the kind, then whichever arguments are set, in a fixed order. A translate by 3 and -2
// reads "translateBy 3 -2", and an ellipse at (1, 2) of size 3 by 4 reads "fillEllipse 1,2 3x4".
std::string CGContextStep::description() const {
    std::string out = kindName(kind);
    if (color) {
        out += " rgba(";
        out.append(number(color->red)).append(",").append(number(color->green)).append(",");
        out.append(number(color->blue)).append(",").append(number(color->alpha)).append(")");
    }
    for (double n : numbers) out.append(" ").append(number(n));
    if (cap) out += *cap == CGLineCap::round ? " round" : *cap == CGLineCap::square ? " square" : " butt";
    if (join) out += *join == CGLineJoin::round ? " round" : *join == CGLineJoin::bevel ? " bevel" : " miter";
    if (blend) out += *blend == CGBlendMode::clear ? " clear" : " normal";
    if (rule) out += *rule == CGPathFillRule::winding ? " winding" : " evenOdd";
    // Gives the number of elements, not their points, so two different paths can read the same
    // here.
    if (path) out.append(" (").append(std::to_string(path->elements().size())).append(" elements)");
    if (rect) {
        out.append(" ").append(number(rect->minX())).append(",").append(number(rect->minY()));
        out.append(" ").append(number(rect->width())).append("x").append(number(rect->height()));
    }
    return out;
}

// The reference points into steps_ and holds until the next add, which may reallocate the vector.
// Callers therefore fill the step in the same statement. The initialiser lists the kind and then
// one empty value for each other member, in declaration order.
CGContextStep& RecordingCGContext::add(Kind kind) {
    steps_.push_back(CGContextStep{kind, {}, {}, {}, {}, {}, {}, {}, {}});
    return steps_.back();
}

void RecordingCGContext::saveGState() {
    add(Kind::saveGState);
    ++states_;
}

void RecordingCGContext::restoreGState() {
    // Checked before the step is added, so an unmatched restore leaves no trace in steps_. The
    // depth starts at 0 and counts open saves.
    QC_PRECONDITION(states_ > 0, "CGContext: restore without save");
    add(Kind::restoreGState);
    --states_;
}

void RecordingCGContext::beginTransparencyLayer() {
    add(Kind::beginTransparencyLayer);
    ++layers_;
}

// Layers have their own counter, so an open save does not satisfy this check.
void RecordingCGContext::endTransparencyLayer() {
    QC_PRECONDITION(layers_ > 0, "CGContext: end of a layer never begun");
    add(Kind::endTransparencyLayer);
    --layers_;
}

void RecordingCGContext::setStrokeColor(CGColor color) {
    add(Kind::setStrokeColor).color = color;
}
void RecordingCGContext::setFillColor(CGColor color) {
    add(Kind::setFillColor).color = color;
}
void RecordingCGContext::setLineWidth(double width) {
    add(Kind::setLineWidth).numbers = {width};
}
void RecordingCGContext::setLineCap(CGLineCap cap) {
    add(Kind::setLineCap).cap = cap;
}
void RecordingCGContext::setLineJoin(CGLineJoin join) {
    add(Kind::setLineJoin).join = join;
}
void RecordingCGContext::setBlendMode(CGBlendMode mode) {
    add(Kind::setBlendMode).blend = mode;
}
void RecordingCGContext::translateBy(double tx, double ty) {
    // Horizontal value first, as in scaleBy; the order matters when steps are compared.
    add(Kind::translateBy).numbers = {tx, ty};
}
void RecordingCGContext::scaleBy(double sx, double sy) {
    add(Kind::scaleBy).numbers = {sx, sy};
}
// Keeps a copy of the whole path, so the step does not depend on the caller's object afterwards.
void RecordingCGContext::addPath(const CGPath& path) {
    add(Kind::addPath).path = path;
}
// Earlier addPath steps stay in the list: painting consumes nothing here.
void RecordingCGContext::fillPath(CGPathFillRule rule) {
    add(Kind::fillPath).rule = rule;
}
void RecordingCGContext::strokePath() {
    add(Kind::strokePath);
}
void RecordingCGContext::fillEllipse(CGRect rect) {
    add(Kind::fillEllipse).rect = rect;
}

}  // namespace quillcast::platform
