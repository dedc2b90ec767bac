// An image drawn in code: a size in points, whether its drawing is flipped (y downward), whether it is
// a template (drawn in black and tinted where it is shown), and a drawing handler. Whenever the image
// is rendered the handler is called with the image rectangle at the rendered size (origin at zero)
// and draws into the current graphics context; it answers false when it drew nothing. A plain value;
// its handler runs on the drawing thread.
#pragma once

#include <functional>

#include "platform/CoreGraphics/CGContext.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

class NSImage {
  public:
    using DrawingHandler = std::function<bool(CGRect rect)>;

    NSImage(CGSize size, bool flipped, DrawingHandler handler)
        : size_(size), flipped_(flipped), handler_(std::move(handler)) {}

    CGSize size() const { return size_; }
    bool isFlipped() const { return flipped_; }
    bool isTemplate() const { return template_; }
    void setTemplate(bool value) { template_ = value; }
    const DrawingHandler& drawingHandler() const { return handler_; }

    // Renders the image into `destination` of `context` (in the context's coordinates, y upward): the
    // handler runs with that context current, inside a saved graphics state moved to the destination's
    // origin and, for a flipped image, turned so that y runs downward from its top. The handler's
    // answer; false without a handler.
    bool draw(CGContext& context, CGRect destination) const;

  private:
    CGSize size_;
    bool flipped_;
    bool template_ = false;
    DrawingHandler handler_;
};

}  // namespace quillcast::platform
