// A graphics context as drawing code sees it: the graphics state (colours, line parameters, blend
// mode, transform) with a save/restore stack, transparency layers, a current path and the operations
// that paint it. Coordinates start at the lower left with y upward, as in a bitmap context.
// RecordingCGContext keeps the exact steps for tests; CairoCGContext paints pixels. Not thread-safe:
// one context belongs to the thread that draws into it.
#pragma once

#include <string>

#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/CoreGraphics/CGPath.hpp"

namespace quillcast::platform {

// A colour in the sRGB space, components in 0...1.
struct CGColor {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static CGColor black() { return {0, 0, 0, 1}; }
    static CGColor white(double level, double alpha = 1) { return {level, level, level, alpha}; }
    friend bool operator==(const CGColor&, const CGColor&) = default;
};

enum class CGBlendMode { normal, clear };
enum class CGPathFillRule { winding, evenOdd };

class CGContext {
  public:
    virtual ~CGContext() = default;

    // The graphics state: every setter below, the transform and the blend mode. Restore without a
    // matching save is a caller fault.
    virtual void saveGState() = 0;
    virtual void restoreGState() = 0;
    // Drawing up to the matching end is composed on its own and then painted onto the context once,
    // so a clear blend inside erases only what the layer drew.
    virtual void beginTransparencyLayer() = 0;
    virtual void endTransparencyLayer() = 0;

    virtual void setStrokeColor(CGColor color) = 0;
    virtual void setFillColor(CGColor color) = 0;
    virtual void setLineWidth(double width) = 0;
    virtual void setLineCap(CGLineCap cap) = 0;
    virtual void setLineJoin(CGLineJoin join) = 0;
    virtual void setBlendMode(CGBlendMode mode) = 0;
    // Changes the transform: later coordinates are moved, then scaled, before they reach the context.
    virtual void translateBy(double tx, double ty) = 0;
    virtual void scaleBy(double sx, double sy) = 0;

    // Adds the path to the current path (a stroke outline stays one: filling it paints the stroke).
    virtual void addPath(const CGPath& path) = 0;
    // Paint the current path and then empty it.
    virtual void fillPath(CGPathFillRule rule) = 0;
    virtual void strokePath() = 0;
    // Fills the ellipse inscribed in `rect` with the fill colour; the current path is left alone.
    virtual void fillEllipse(CGRect rect) = 0;
};

// The context that image drawing handlers draw into: the one made current on this thread, or none.
CGContext* currentCGContext();

// Makes `context` the current one on this thread for its lifetime, then restores the previous one.
class CurrentCGContextScope {
  public:
    explicit CurrentCGContextScope(CGContext* context);
    ~CurrentCGContextScope();
    CurrentCGContextScope(const CurrentCGContextScope&) = delete;
    CurrentCGContextScope& operator=(const CurrentCGContextScope&) = delete;

  private:
    CGContext* previous_;
};

}  // namespace quillcast::platform
