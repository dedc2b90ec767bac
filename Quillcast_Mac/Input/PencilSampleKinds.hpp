// What the injector and pencil activation ask of a sample beyond PencilEvent's own predicates.
#pragma once

#include <cmath>

#include "platform/CoreGraphics/CGGeometry.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

// Either pencil bit is set; every other sample counts as a finger sample here.
inline bool isPencilSample(const PencilEvent& event) {
    return !event.flags.isDisjoint(EventFlags::flag1 | EventFlags::flag2);
}

// A move while hovering rather than touching.
inline bool isHoverMove(const PencilEvent& event) {
    return event.type == EventType::move && event.flags.contains(EventFlags::flag8);
}

// A hover move, a hoverEnter or a hoverExit.
inline bool isHoverSample(const PencilEvent& event) {
    return event.type == EventType::hoverEnter || event.type == EventType::hoverExit || isHoverMove(event);
}

// The end of a contact: tipUp or cancel.
inline bool isLiftSample(const PencilEvent& event) {
    return event.type == EventType::tipUp || event.type == EventType::cancel;
}

inline bool isFinitePoint(platform::CGPoint p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace quillcast
