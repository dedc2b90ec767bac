// How pencil samples reach the cursor: absolute (like a graphics tablet) or relative (like a trackpad).
// Stored as its raw string under "Quillcast.pencilMappingMode".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Model/StringRawValues.hpp"

namespace quillcast {

enum class PencilMappingMode { absolute = 0, relative = 1 };

inline constexpr std::array<std::string_view, 2> pencilMappingModeRawValues{"absolute", "relative"};

constexpr std::string_view rawValue(PencilMappingMode mode) {
    return enumRawValue(pencilMappingModeRawValues, mode);
}
// Nothing for any other string.
constexpr std::optional<PencilMappingMode> pencilMappingModeFromRaw(std::string_view raw) {
    return enumFromRawValue<PencilMappingMode>(pencilMappingModeRawValues, raw);
}

}  // namespace quillcast
