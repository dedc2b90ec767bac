// The kind of one pencil or finger sample. Wire values: never renumber, only append.
#pragma once

#include <cstdint>
#include <optional>

#include "shared/WireEnum.hpp"

namespace quillcast {

enum class EventType : std::uint8_t {
    move = 0,  // in contact, or hovering with EventFlags::flag8
    tipDown = 1,
    tipUp = 2,
    pencilButton = 3,  // the pencil's squeeze
    hoverEnter = 4,
    hoverExit = 5,
    cancel = 6,
    pencilDoubleTap = 7,
    pencilBarrelRoll = 8,
    fingerScrollBegin = 9,
    fingerScroll = 10,
    fingerScrollEnd = 11,
};

// Nothing for 12 to 255.
constexpr std::optional<EventType> eventTypeFromRaw(std::uint8_t raw) {
    return wireEnumFromRaw<EventType, rawValue(EventType::move), rawValue(EventType::fingerScrollEnd)>(raw);
}

}  // namespace quillcast
