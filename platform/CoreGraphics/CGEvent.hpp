// One input event as the window server hands it to event taps (and, later, as the injector builds it
// for posting): its type, flags, location and the integer and double fields that were set on it. The
// value remembers which fields were set, so a recorder can tell a field set to 0 from one never set.
// Fields live inline (no heap), so building one per pencil sample allocates nothing. Plain value.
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

// Event fields, with the window server's numbers.
enum class CGEventField : std::uint32_t {
    eventSourceUnixProcessID = 41,  // integer: the process that posted the event
    eventSourceStateID = 45,        // integer: the state id of the posting event source
};

// Modifier flag bits (CGEventFlags); the device-independent modifier bits are mask 0xFF0000.
using CGEventFlags = std::uint64_t;

class CGEvent {
  public:
    // Distinct fields one event can carry; setting one more is a caller fault.
    static constexpr std::size_t fieldCapacity = 32;

    explicit CGEvent(CGEventType type = CGEventType::null) : type_(type) {}

    CGEventType type() const { return type_; }
    void setType(CGEventType type) { type_ = type; }
    CGEventFlags flags() const { return flags_; }
    void setFlags(CGEventFlags flags) { flags_ = flags; }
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
    CGPoint location_;
    std::array<Field, fieldCapacity> fields_{};
    std::size_t count_ = 0;
};

}  // namespace quillcast::platform
