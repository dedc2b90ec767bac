// Flag bits of one pencil or finger sample.
#pragma once

#include "shared/ByteOptionSet.hpp"

namespace quillcast {

struct EventFlags : ByteOptionSet<EventFlags> {
    using ByteOptionSet::ByteOptionSet;

    // The sample comes from the pencil (either bit): never a finger sample; posted with tablet data.
    static const EventFlags flag1;
    // As flag1; the pipeline also adjusts the azimuth of these samples.
    static const EventFlags flag2;
    static const EventFlags flag4;  // read by nothing on the Mac
    // On a move: hovering rather than touching.
    static const EventFlags flag8;
    // Moves carrying flag16 or flag32 are discarded by the pipeline and left out of timing statistics.
    static const EventFlags flag16;
    static const EventFlags flag32;
    // Each meaningful only as the whole flags byte of a hoverExit: the two finger hand-off signals.
    static const EventFlags flag64;
    static const EventFlags flag128;
};

inline constexpr EventFlags EventFlags::flag1 = EventFlags(1);
inline constexpr EventFlags EventFlags::flag2 = EventFlags(2);
inline constexpr EventFlags EventFlags::flag4 = EventFlags(4);
inline constexpr EventFlags EventFlags::flag8 = EventFlags(8);
inline constexpr EventFlags EventFlags::flag16 = EventFlags(16);
inline constexpr EventFlags EventFlags::flag32 = EventFlags(32);
inline constexpr EventFlags EventFlags::flag64 = EventFlags(64);
inline constexpr EventFlags EventFlags::flag128 = EventFlags(128);

}  // namespace quillcast
