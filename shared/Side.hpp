// The role of whoever sends a Hello. Wire values.
#pragma once

#include <cstdint>
#include <optional>

#include "shared/WireEnum.hpp"

namespace quillcast {

enum class Side : std::uint8_t {
    iPad = 0,
    mac = 1,
    windows = 2,  // a desktop host running Windows
};

// Nothing for 3 to 255.
constexpr std::optional<Side> sideFromRaw(std::uint8_t raw) {
    return wireEnumFromRaw<Side, rawValue(Side::iPad), rawValue(Side::windows)>(raw);
}

}  // namespace quillcast
