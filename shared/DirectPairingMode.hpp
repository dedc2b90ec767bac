// Which direct pairing handshake runs: the first meeting (a comparison code the user accepts) or a
// later meeting authenticated by the stored trust secret. Wire values: never renumber.
#pragma once

#include <cstdint>
#include <optional>

#include "shared/WireEnum.hpp"

namespace quillcast {

enum class DirectPairingMode : std::uint8_t {
    pair = 0,
    resume = 1,
};

// The mode of a raw value; nothing for 2 to 255.
constexpr std::optional<DirectPairingMode> directPairingModeFromRaw(std::uint8_t raw) {
    return wireEnumFromRaw<DirectPairingMode, rawValue(DirectPairingMode::pair),
                           rawValue(DirectPairingMode::resume)>(raw);
}

}  // namespace quillcast
