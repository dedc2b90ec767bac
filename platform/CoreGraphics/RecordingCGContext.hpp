// A graphics context that paints nothing and keeps every call as one step, in order, with its
// arguments, so tests can compare drawing code's steps exactly. Its own save/restore and layer calls
// are checked for balance like a real context's. Not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGContext.hpp"

namespace quillcast::platform {

struct CGContextStep {
    enum class Kind {
        saveGState,
        restoreGState,
        beginTransparencyLayer,
        endTransparencyLayer,
        setStrokeColor,
        setFillColor,
        setLineWidth,
        setLineCap,
        setLineJoin,
        setBlendMode,
        translateBy,
        scaleBy,
        addPath,
        fillPath,
        strokePath,
        fillEllipse,
    };

    Kind kind;
    std::optional<CGColor> color;  // setStrokeColor, setFillColor
    std::vector<double> numbers;   // setLineWidth (1), translateBy and scaleBy (2)
    std::optional<CGLineCap> cap;
    std::optional<CGLineJoin> join;
    std::optional<CGBlendMode> blend;
    std::optional<CGPathFillRule> rule;
    std::optional<CGPath> path;  // addPath
    std::optional<CGRect> rect;  // fillEllipse

    // One line for failure messages, such as "setLineWidth 1.24".
    std::string description() const;
    friend bool operator==(const CGContextStep&, const CGContextStep&) = default;
};

class RecordingCGContext final : public CGContext {
  public:
    const std::vector<CGContextStep>& steps() const { return steps_; }
    // Save and layer depths still open.
    int openStates() const { return states_; }
    int openLayers() const { return layers_; }

    void saveGState() override;
    void restoreGState() override;
    void beginTransparencyLayer() override;
    void endTransparencyLayer() override;
    void setStrokeColor(CGColor color) override;
    void setFillColor(CGColor color) override;
    void setLineWidth(double width) override;
    void setLineCap(CGLineCap cap) override;
    void setLineJoin(CGLineJoin join) override;
    void setBlendMode(CGBlendMode mode) override;
    void translateBy(double tx, double ty) override;
    void scaleBy(double sx, double sy) override;
    void addPath(const CGPath& path) override;
    void fillPath(CGPathFillRule rule) override;
    void strokePath() override;
    void fillEllipse(CGRect rect) override;

  private:
    CGContextStep& add(CGContextStep::Kind kind);

    std::vector<CGContextStep> steps_;
    int states_ = 0;
    int layers_ = 0;
};

}  // namespace quillcast::platform
