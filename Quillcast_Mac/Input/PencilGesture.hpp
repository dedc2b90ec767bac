// The two pencil gestures that can be bound to shortcuts. Stored as raw strings; hashable (std::hash of
// an enumeration), so gestures can be kept in sets.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Model/StringRawValues.hpp"

namespace quillcast {

enum class PencilGesture { squeeze = 0, doubleTap = 1 };

inline constexpr std::array<std::string_view, 2> pencilGestureRawValues{"squeeze", "doubleTap"};

constexpr std::string_view rawValue(PencilGesture gesture) {
    return enumRawValue(pencilGestureRawValues, gesture);
}
// Nothing for any other string (matching is exact and case-sensitive).
constexpr std::optional<PencilGesture> pencilGestureFromRaw(std::string_view raw) {
    return enumFromRawValue<PencilGesture>(pencilGestureRawValues, raw);
}

}  // namespace quillcast
