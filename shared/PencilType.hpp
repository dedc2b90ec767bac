// The Apple Pencil model an iPad works with, as the Hello and the model table carry it. Wire values.
#pragma once

#include <cstdint>
#include <optional>

#include "shared/WireEnum.hpp"

namespace quillcast {

enum class PencilType : std::uint8_t {
    pencil1 = 1,
    pencil2 = 2,
    pro = 3,
    usbc = 4,
};

// Nothing for 0 and for 5 to 255.
constexpr std::optional<PencilType> pencilTypeFromRaw(std::uint8_t raw) {
    return wireEnumFromRaw<PencilType, rawValue(PencilType::pencil1), rawValue(PencilType::usbc)>(raw);
}

}  // namespace quillcast
