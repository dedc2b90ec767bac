// The sliding window that refuses replayed and stale datagrams on the Wi-Fi link: the highest packet
// number accepted and a 64-bit map of the 64 numbers at and below it (RFC 6479 style, one word).
// A plain value, owned by `WirelessDatagram`; not synchronised.
#pragma once

#include <cstdint>

namespace quillcast {

struct WirelessReplayWindow {
    // Numbers this far behind `latest` or further are refused as too old.
    static constexpr std::uint64_t width = 64;

    std::uint64_t latest = 0;  // highest packet number accepted
    std::uint64_t bitmap = 0;  // bit d set: packet latest - d has been accepted

    // True when `packet` is new, and records it; false for a replay or a number 64 or more behind.
    bool accept(std::uint64_t packet);

    friend bool operator==(const WirelessReplayWindow&, const WirelessReplayWindow&) = default;
};

}  // namespace quillcast
