// A mouse or key event as a view receives it: its kind, where it happened in its window's coordinates
// (origin at the bottom left) and, for clicks, how many clicks in a row it belongs to. Plain value.
#pragma once

#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

enum class NSEventType {
    leftMouseDown,
    leftMouseUp,
    rightMouseDown,
    rightMouseUp,
    otherMouseDown,
    mouseMoved,
    leftMouseDragged,
    keyDown,
    keyUp,
};

struct NSEvent {
    NSEventType type = NSEventType::leftMouseDown;
    CGPoint locationInWindow;
    int clickCount = 1;
};

}  // namespace quillcast::platform
