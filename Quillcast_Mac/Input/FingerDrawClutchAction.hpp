// One step of finger output the draw-clutch state machine asks for: a hover enter, move or exit of the
// finger pointer, or the button going down, dragging and coming up of a clutch stroke.
#pragma once

#include <cstdint>

namespace quillcast {

enum class FingerDrawClutchAction : std::uint8_t {
    hoverEnter = 0,
    hoverMove = 1,
    beginStroke = 2,
    dragMove = 3,
    endStroke = 4,
    hoverExit = 5,
};

}  // namespace quillcast
