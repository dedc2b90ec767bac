// The ordered frames waiting to be written on the control characteristic, and the deadline by which a
// revocation must have gone out. The control channel fills and drains it. A plain value, used on the
// Bluetooth transport's I/O queue.
#pragma once

#include <deque>
#include <optional>

#include "platform/Dispatch/DispatchTime.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast {

struct BluetoothControlWriteQueue {
    std::deque<Bytes> writes;
    std::optional<platform::DispatchTime> revocationDeadline;

    // At the end of a link: every queued write and the revocation deadline go.
    void reset() {
        writes.clear();
        revocationDeadline.reset();
    }
};

}  // namespace quillcast
