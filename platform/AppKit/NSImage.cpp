/*
 * Maps the destination to a zero-origin rectangle for the handler, then restores the context.
 */
#include "platform/AppKit/NSImage.hpp"

namespace quillcast::platform {

bool NSImage::draw(CGContext& context, CGRect destination) const {
    if (!handler_) return false;
    const CGRect d = destination.standardized();
    context.saveGState();
    context.translateBy(d.minX(), d.minY());
    if (flipped_) {
        // For height 20, the handler's y = 0 lands at the destination's top, minY + 20, and y = 20
        // at minY.
        context.translateBy(0, d.height());
        context.scaleBy(1, -1);
    }
    bool drew = false;
    {
        CurrentCGContextScope scope(&context);
        drew = handler_(CGRect(0, 0, d.width(), d.height()));
    }
    context.restoreGState();
    return drew;
}

}  // namespace quillcast::platform
