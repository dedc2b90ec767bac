// One input event as the window server hands it to event taps, and as the injector builds it for
// posting: its type, flags, location and the integer and double fields that were set on it. The value
// remembers which fields were set and by which setter, whether its flags were set or kept from its
// source, and how it was created (the creating call, its arguments and its source), so a recorder can
// tell a field set to 0 from one never set. Fields live inline (no heap), so building one per pencil
// sample allocates nothing. Plain value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

// Event types, with the window server's numbers. The last two are not events but notices a tap's
// callback receives when the system switched the tap off.
enum class CGEventType : std::uint32_t {
    null = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    scrollWheel = 22,
    tabletPointer = 23,
    tabletProximity = 24,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

// The mouse's own types: the buttons' downs, ups and drags, and the move (each moves the cursor).
constexpr bool isMouseEventType(CGEventType type) {
    switch (type) {
        case CGEventType::leftMouseDown:
        case CGEventType::leftMouseUp:
        case CGEventType::rightMouseDown:
        case CGEventType::rightMouseUp:
        case CGEventType::mouseMoved:
        case CGEventType::leftMouseDragged:
        case CGEventType::rightMouseDragged:
        case CGEventType::otherMouseDown:
        case CGEventType::otherMouseUp:
        case CGEventType::otherMouseDragged:
            return true;
        default:
            return false;
    }
}

// Event fields, with the window server's numbers.
enum class CGEventField : std::uint32_t {
    mouseEventNumber = 0,                     // integer: the click sequence number of a mouse event
    mouseEventClickState = 1,                 // integer: single, double, ... click
    mouseEventPressure = 2,                   // double: 0 to 1
    mouseEventButtonNumber = 3,               // integer
    mouseEventSubtype = 7,                    // integer: 1 tablet point, 2 tablet proximity
    keyboardEventKeycode = 9,                 // integer: the virtual key code of a key event
    scrollWheelEventDeltaAxis1 = 11,          // integer
    tabletEventPointButtons = 18,             // integer: bit mask of the pen's buttons
    tabletEventPointPressure = 19,            // double: 0 to 1
    tabletEventTiltX = 20,                    // double: -1 to 1
    tabletEventTiltY = 21,                    // double: -1 to 1
    tabletEventDeviceID = 24,                 // integer
    tabletProximityEventVendorID = 28,        // integer
    tabletProximityEventDeviceID = 31,        // integer
    tabletProximityEventPointerType = 37,     // integer: 1 pen, 2 cursor, 3 eraser
    tabletProximityEventEnterProximity = 38,  // integer: 1 entering, 0 leaving
    eventSourceUnixProcessID = 41,            // integer: the process that posted the event
    eventSourceStateID = 45,                  // integer: the state id of the posting event source
};

// Mouse event subtypes (mouseEventSubtype).
inline constexpr std::int64_t kCGEventMouseSubtypeTabletPoint = 1;
inline constexpr std::int64_t kCGEventMouseSubtypeTabletProximity = 2;

enum class CGMouseButton : std::uint32_t { left = 0, right = 1, center = 2 };
enum class CGScrollEventUnit : std::uint32_t { pixel = 0, line = 1 };

// Modifier flag bits (CGEventFlags); the device-independent modifier bits are mask 0xFF0000.
using CGEventFlags = std::uint64_t;
inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x20000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;
inline constexpr CGEventFlags kCGEventFlagMaskDeviceIndependent = 0xFF0000;  // every modifier key

// How an event came to be: which creating call made it, with what, and from which event source.
struct CGEventCreation {
    enum class Kind : std::uint8_t {
        none,         // built directly (an event a tap receives)
        plain,        // CGEventCreate
        mouse,        // CGEventCreateMouseEvent
        keyboard,     // CGEventCreateKeyboardEvent
        scrollWheel,  // CGEventCreateScrollWheelEvent2
    };
    Kind kind = Kind::none;
    std::optional<std::int64_t> sourceStateID;  // the source's state id; nothing without a source
    CGEventType mouseType = CGEventType::null;  // mouse: the type asked for
    CGPoint point;                              // mouse: the location asked for
    CGMouseButton button = CGMouseButton::left;
    std::uint16_t keyCode = 0;  // keyboard
    bool keyDown = false;
    CGScrollEventUnit units = CGScrollEventUnit::pixel;  // scroll wheel
    std::uint32_t wheelCount = 0;
    std::array<std::int32_t, 3> wheels{};

    friend bool operator==(const CGEventCreation&, const CGEventCreation&) = default;
};

class CGEvent {
  public:
    // Distinct fields one event can carry; setting one more is a caller fault.
    static constexpr std::size_t fieldCapacity = 32;

    explicit CGEvent(CGEventType type = CGEventType::null) : type_(type) {}

    CGEventType type() const { return type_; }
    void setType(CGEventType type) { type_ = type; }
    CGEventFlags flags() const { return flags_; }
    // CGEventSetFlags: the event then carries these flags instead of those its source gave it.
    void setFlags(CGEventFlags flags) {
        flags_ = flags;
        flagsSet_ = true;
    }
    // True once setFlags was called; false while the event keeps the flags it was created with.
    bool flagsWereSet() const { return flagsSet_; }
    const CGEventCreation& creation() const { return creation_; }
    // For event creators: records how the event was made and gives it its source's flags (kept, not set).
    void setCreation(const CGEventCreation& creation, CGEventFlags initialFlags) {
        creation_ = creation;
        flags_ = initialFlags;
    }
    CGPoint location() const { return location_; }
    void setLocation(CGPoint location) { location_ = location; }

    // The field's integer value; 0 when it was never set as an integer.
    std::int64_t integerValueField(CGEventField field) const;
    // The field's double value; 0 when it was never set as a double.
    double doubleValueField(CGEventField field) const;
    // REQUIRES: fewer than fieldCapacity distinct fields set so far, or `field` already set.
    void setIntegerValueField(CGEventField field, std::int64_t value);
    void setDoubleValueField(CGEventField field, double value);

    // What was set, for recorders; nothing for a field never set in that form.
    std::optional<std::int64_t> integerFieldIfSet(CGEventField field) const;
    std::optional<double> doubleFieldIfSet(CGEventField field) const;
    std::size_t setFieldCount() const { return count_; }

  private:
    struct Field {
        CGEventField field{};
        bool isDouble = false;
        std::int64_t integer = 0;
        double real = 0;
    };
    const Field* find(CGEventField field, bool isDouble) const;
    Field& slot(CGEventField field, bool isDouble);

    CGEventType type_;
    CGEventFlags flags_ = 0;
    bool flagsSet_ = false;
    CGPoint location_;
    CGEventCreation creation_;
    std::array<Field, fieldCapacity> fields_{};
    std::size_t count_ = 0;
};

}  // namespace quillcast::platform
