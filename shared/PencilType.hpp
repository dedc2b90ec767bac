// The Apple Pencil model an iPad works with, as the Hello and the model table carry it. Wire values.
#pragma once

#include <cstdint>
#include <optional>

namespace quillcast {

enum class PencilType : std::uint8_t {
    pencil1 = 1,
    pencil2 = 2,
    pro = 3,
    usbc = 4,
};

// Nothing for 0 and for 5 to 255.
constexpr std::optional<PencilType> pencilTypeFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<PencilType>(raw);
}
constexpr std::uint8_t rawValue(PencilType type) { return static_cast<std::uint8_t>(type); }

}  // namespace quillcast
