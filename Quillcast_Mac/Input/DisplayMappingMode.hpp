// How a display's two mapping regions were chosen: the whole iPad on the whole display, matched to the
// iPad's aspect, or regions the user drew. Stored as its raw string inside DisplayMappingRegions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Model/StringRawValues.hpp"

namespace quillcast {

enum class DisplayMappingMode { full = 0, matchAspect = 1, custom = 2 };

inline constexpr std::array<std::string_view, 3> displayMappingModeRawValues{"full", "matchAspect", "custom"};

constexpr std::string_view rawValue(DisplayMappingMode mode) {
    return enumRawValue(displayMappingModeRawValues, mode);
}
// Nothing for any other string.
constexpr std::optional<DisplayMappingMode> displayMappingModeFromRaw(std::string_view raw) {
    return enumFromRawValue<DisplayMappingMode>(displayMappingModeRawValues, raw);
}

}  // namespace quillcast
