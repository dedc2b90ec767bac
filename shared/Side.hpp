// The role of whoever sends a Hello. Wire values.
#pragma once

#include <cstdint>
#include <optional>

namespace quillcast {

enum class Side : std::uint8_t {
    iPad = 0,
    mac = 1,
    windows = 2,  // a desktop host running Windows
};

// Nothing for 3 to 255.
constexpr std::optional<Side> sideFromRaw(std::uint8_t raw) {
    if (raw > 2) return std::nullopt;
    return static_cast<Side>(raw);
}
constexpr std::uint8_t rawValue(Side side) { return static_cast<std::uint8_t>(side); }

}  // namespace quillcast
