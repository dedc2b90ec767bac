// The coordinator's record of its wait for a USB connection before it lets the wireless transports
// take an iPad that is on the cable. Main thread only. A plain value.
#pragma once

#include <cstdint>
#include <optional>

namespace quillcast {

struct USBConnectionDeferral {
    // The generation of the last wired-attachment report acted on.
    std::optional<std::uint64_t> generation;
    // When the wait ends, in seconds of system uptime; nothing when no wait is pending.
    std::optional<double> deadline;

    friend bool operator==(const USBConnectionDeferral&, const USBConnectionDeferral&) = default;
};

}  // namespace quillcast
