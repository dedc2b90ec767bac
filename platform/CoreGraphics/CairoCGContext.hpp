// A bitmap graphics context painted by cairo: width by height pixels of premultiplied ARGB, fully
// transparent at the start, one unit per pixel with the origin at the lower left and y upward. It
// writes PNG files (the tray icon's picture, and what tests decode to look at pixels). Not
// thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGContext.hpp"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace quillcast::platform {

class CairoCGContext final : public CGContext {
  public:
    // REQUIRES: 0 < width, height <= 4096.
    CairoCGContext(int width, int height);
    ~CairoCGContext() override;
    CairoCGContext(const CairoCGContext&) = delete;
    CairoCGContext& operator=(const CairoCGContext&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Writes the pixels as a PNG file; false when the file cannot be written. REQUIRES: no open layer.
    bool writePNG(const std::string& path);

    void saveGState() override;
    void restoreGState() override;
    void beginTransparencyLayer() override;
    void endTransparencyLayer() override;
    void setStrokeColor(CGColor color) override { state_.back().stroke = color; }
    void setFillColor(CGColor color) override { state_.back().fill = color; }
    void setLineWidth(double width) override { state_.back().lineWidth = width; }
    void setLineCap(CGLineCap cap) override { state_.back().cap = cap; }
    void setLineJoin(CGLineJoin join) override { state_.back().join = join; }
    void setBlendMode(CGBlendMode mode) override { state_.back().blend = mode; }
    void translateBy(double tx, double ty) override;
    void scaleBy(double sx, double sy) override;
    void addPath(const CGPath& path) override { path_.push_back(path); }
    void fillPath(CGPathFillRule rule) override;
    void strokePath() override;
    void fillEllipse(CGRect rect) override;

  private:
    struct State {
        CGColor stroke = CGColor::black();
        CGColor fill = CGColor::black();
        double lineWidth = 1;
        CGLineCap cap = CGLineCap::butt;
        CGLineJoin join = CGLineJoin::miter;
        double miterLimit = 10;
        CGBlendMode blend = CGBlendMode::normal;
    };

    void trace(const CGPath& path);
    void paintWith(CGColor color);
    void applyLine(double width, CGLineCap cap, CGLineJoin join, double miterLimit);

    int width_, height_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cairo_ = nullptr;
    std::vector<State> state_{State{}};
    std::vector<CGPath> path_;
    int layers_ = 0;
};

}  // namespace quillcast::platform
