// Capability and request bits of a Hello. Bits 32, 64 and 128 have no name and survive reading and
// encoding unchanged.
#pragma once

#include "shared/ByteOptionSet.hpp"

namespace quillcast {

struct HelloFlags : ByteOptionSet<HelloFlags> {
    using ByteOptionSet::ByteOptionSet;

    // flag1, flag2 and flag4 are set by the Mac in the Hello it sends over USB; only the iPad reads them.
    static const HelloFlags flag1;
    static const HelloFlags flag2;
    static const HelloFlags flag4;
    // Set by the iPad: on a Bluetooth v3 link, ask for the ten-credit window (clear: eight).
    static const HelloFlags flag8;
    // Set by the iPad: it asks for low latency; the Mac only logs the request.
    static const HelloFlags flag16;
};

inline constexpr HelloFlags HelloFlags::flag1 = HelloFlags(1);
inline constexpr HelloFlags HelloFlags::flag2 = HelloFlags(2);
inline constexpr HelloFlags HelloFlags::flag4 = HelloFlags(4);
inline constexpr HelloFlags HelloFlags::flag8 = HelloFlags(8);
inline constexpr HelloFlags HelloFlags::flag16 = HelloFlags(16);

}  // namespace quillcast
