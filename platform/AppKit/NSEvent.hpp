// A mouse or key event as a window or view receives it: its kind, where it happened in its window's
// coordinates (origin at the bottom left) and, for clicks, how many clicks in a row it belongs to; for
// key and modifier events the virtual key code, the modifier flags, whether it is a key repeat, and the
// window it is addressed to. Plain value; the kinds carry AppKit's raw values, so the event mask bit of
// a kind is 1 << its raw value.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

class NSWindow;

enum class NSEventType : std::uint8_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,  // a modifier key went down or up
    otherMouseDown = 25,
};

// A set of event kinds: bit n stands for the kind of raw value n.
using NSEventMask = std::uint64_t;
constexpr NSEventMask eventMask(NSEventType type) {
    return NSEventMask{1} << static_cast<unsigned>(type);
}

// Device-independent modifier flags of a key or modifier event (the same bits as CoreGraphics' event
// flags).
inline constexpr std::uint64_t NSEventModifierFlagShift = 0x20000;
inline constexpr std::uint64_t NSEventModifierFlagControl = 0x40000;
inline constexpr std::uint64_t NSEventModifierFlagOption = 0x80000;
inline constexpr std::uint64_t NSEventModifierFlagCommand = 0x100000;

struct NSEvent {
    NSEventType type = NSEventType::leftMouseDown;
    CGPoint locationInWindow;
    int clickCount = 1;
    std::uint16_t keyCode = 0;         // key events
    std::uint64_t modifierFlags = 0;   // every bit the event reports, modifiers and others
    bool isARepeat = false;            // key-down only: sent because the key is held
    std::weak_ptr<NSWindow> window{};  // none for an event not addressed to a window
};

}  // namespace quillcast::platform
