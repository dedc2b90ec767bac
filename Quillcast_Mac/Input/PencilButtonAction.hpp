// The built-in actions a pencil gesture (squeeze, double tap) can be bound to. Stored as raw strings
// (the global bindings are mirrored under "Quillcast.squeezeAction" and "Quillcast.doubleTapAction").
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Model/StringRawValues.hpp"

namespace quillcast {

enum class PencilButtonAction {
    rightClick = 0,
    middleClick = 1,
    undo = 2,
    redo = 3,
    toggleEraser = 4,
    pan = 5,
    brushLarger = 6,
    brushSmaller = 7,
    zoomIn = 8,
    zoomOut = 9,
    disabled = 10,
};

inline constexpr std::array<std::string_view, 11> pencilButtonActionRawValues{
    "rightClick",  "middleClick",  "undo",   "redo",    "toggleEraser", "pan",
    "brushLarger", "brushSmaller", "zoomIn", "zoomOut", "disabled",
};

// Every action, in raw-value order.
inline constexpr std::array<PencilButtonAction, 11> allPencilButtonActions{
    PencilButtonAction::rightClick,  PencilButtonAction::middleClick,  PencilButtonAction::undo,
    PencilButtonAction::redo,        PencilButtonAction::toggleEraser, PencilButtonAction::pan,
    PencilButtonAction::brushLarger, PencilButtonAction::brushSmaller, PencilButtonAction::zoomIn,
    PencilButtonAction::zoomOut,     PencilButtonAction::disabled,
};

constexpr std::string_view rawValue(PencilButtonAction action) {
    return enumRawValue(pencilButtonActionRawValues, action);
}
// Nothing for any other string (matching is exact and case-sensitive).
constexpr std::optional<PencilButtonAction> pencilButtonActionFromRaw(std::string_view raw) {
    return enumFromRawValue<PencilButtonAction>(pencilButtonActionRawValues, raw);
}

}  // namespace quillcast
