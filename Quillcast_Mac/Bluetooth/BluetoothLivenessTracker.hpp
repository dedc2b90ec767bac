// When the iPad was last heard from on the authenticated link, and whether a liveness probe was put
// off. The heartbeat reads and writes it. A plain value, used on the Bluetooth transport's I/O queue.
#pragma once

#include <optional>

namespace quillcast {

struct BluetoothLivenessTracker {
    std::optional<double> lastActivity;  // seconds of system uptime
    bool deferredProbe = false;
};

}  // namespace quillcast
