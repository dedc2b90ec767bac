// Accessibility elements and the values their attributes hold. An element is a handle naming one
// accessible object of one process (an application's element, the system-wide element, or a UI
// element inside an application); two handles are equal (CFEqual) when they name the same object.
// Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

// Accessibility error codes (AXError); 0 is success.
using AXError = std::int32_t;
inline constexpr AXError kAXErrorSuccess = 0;
inline constexpr AXError kAXErrorFailure = -25200;
inline constexpr AXError kAXErrorIllegalArgument = -25201;
inline constexpr AXError kAXErrorInvalidUIElement = -25202;
inline constexpr AXError kAXErrorCannotComplete = -25204;  // busy, or no answer within the timeout
inline constexpr AXError kAXErrorAttributeUnsupported = -25205;
inline constexpr AXError kAXErrorNotImplemented = -25208;
inline constexpr AXError kAXErrorAPIDisabled = -25211;
inline constexpr AXError kAXErrorNoValue = -25212;

// Attribute names (kAX...Attribute).
inline constexpr std::string_view kAXFocusedWindowAttribute = "AXFocusedWindow";  // an application's
inline constexpr std::string_view kAXTitleAttribute = "AXTitle";                  // a text

struct AXUIElement {
    enum class Kind : std::uint8_t { systemWide, application, ui };
    Kind kind = Kind::systemWide;
    std::int32_t pid = 0;
    std::uint64_t token = 0;  // names the UI element within its process

    // AXUIElementCreateSystemWide.
    static AXUIElement systemWide() { return {Kind::systemWide, 0, 0}; }
    // AXUIElementCreateApplication.
    static AXUIElement application(std::int32_t pid) { return {Kind::application, pid, 0}; }

    friend bool operator==(const AXUIElement&, const AXUIElement&) = default;
    friend auto operator<=>(const AXUIElement&, const AXUIElement&) = default;
};

// An attribute's value: a text, a CFBoolean, a CFNumber, an element, an AXValue holding a point, a
// size or a rectangle, or an array of values.
struct AXAttributeValue {
    using Array = std::vector<AXAttributeValue>;
    std::variant<std::string, bool, double, AXUIElement, CGPoint, CGSize, CGRect, Array> value;

    AXAttributeValue(std::string text) : value(std::move(text)) {}
    AXAttributeValue(const char* text) : value(std::string(text)) {}
    AXAttributeValue(bool boolean) : value(boolean) {}
    AXAttributeValue(double number) : value(number) {}
    AXAttributeValue(AXUIElement element) : value(element) {}
    AXAttributeValue(CGPoint point) : value(point) {}
    AXAttributeValue(CGSize size) : value(size) {}
    AXAttributeValue(CGRect rect) : value(rect) {}
    AXAttributeValue(Array array) : value(std::move(array)) {}

    const std::string* text() const { return std::get_if<std::string>(&value); }
    const bool* boolean() const { return std::get_if<bool>(&value); }
    const AXUIElement* element() const { return std::get_if<AXUIElement>(&value); }
    const CGPoint* point() const { return std::get_if<CGPoint>(&value); }
    const CGSize* size() const { return std::get_if<CGSize>(&value); }
    const Array* array() const { return std::get_if<Array>(&value); }
};

// A call's error code and, on success, what it produced.
template <class T>
struct AXAnswer {
    AXError error = kAXErrorFailure;
    std::optional<T> value;
};

}  // namespace quillcast::platform
