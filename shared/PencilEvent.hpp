// One decoded pencil or finger sample, as EventCodec reads it from the iPad's 24-byte record, with the
// predicates the input pipeline and the injector ask of it. Plain value.
#pragma once

#include <cstdint>

#include "shared/EventFlags.hpp"
#include "shared/EventType.hpp"

namespace quillcast {

struct PencilEvent {
    EventType type = EventType::move;
    EventFlags flags;
    // Finger samples only: x and y are in the iPad's portrait frame.
    bool fingerPortrait = false;
    float x = 0;  // 0 to 1 across the iPad
    float y = 0;  // 0 to 1 down the iPad; the only value a finger-scroll sample carries
    float force = 0;     // normalized pressure, 0 to 1
    float altitude = 0;  // radians
    float azimuth = 0;   // radians
    std::uint32_t timestampMs = 0;  // the iPad's clock; wraps, compare by signed difference

    PencilEvent() = default;
    PencilEvent(EventType type, EventFlags flags, float x, float y, float force, float altitude,
                float azimuth, std::uint32_t timestampMs)
        : type(type),
          flags(flags),
          x(x),
          y(y),
          force(force),
          altitude(altitude),
          azimuth(azimuth),
          timestampMs(timestampMs) {}

    // Neither pencil bit (flag1, flag2) is set and the kind is one a finger makes: anything but
    // pencilButton, pencilDoubleTap and pencilBarrelRoll.
    bool isFingerSample() const;
    // fingerScrollBegin, fingerScroll or fingerScrollEnd, whatever the flags.
    bool isFingerScroll() const;
    // A hoverExit whose flags byte is exactly 64 (resp. 128): the two finger hand-off signals.
    bool isFlag64HoverExit() const { return type == EventType::hoverExit && flags == EventFlags::flag64; }
    bool isFlag128HoverExit() const { return type == EventType::hoverExit && flags == EventFlags::flag128; }

    // All nine fields equal, the floats compared as numbers (a NaN never equals; 0 equals -0).
    friend bool operator==(const PencilEvent&, const PencilEvent&) = default;
};

// Kinds a finger makes (every kind but the three pencil gestures), ignoring the flags.
constexpr bool isFingerKind(EventType type) {
    return type != EventType::pencilButton && type != EventType::pencilDoubleTap &&
           type != EventType::pencilBarrelRoll;
}
constexpr bool isFingerScrollKind(EventType type) {
    return type == EventType::fingerScrollBegin || type == EventType::fingerScroll ||
           type == EventType::fingerScrollEnd;
}

inline bool PencilEvent::isFingerSample() const {
    return flags.isDisjoint(EventFlags::flag1 | EventFlags::flag2) && isFingerKind(type);
}
inline bool PencilEvent::isFingerScroll() const { return isFingerScrollKind(type); }

}  // namespace quillcast
