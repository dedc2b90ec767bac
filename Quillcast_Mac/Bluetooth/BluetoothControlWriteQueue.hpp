// The ordered frames waiting to be written on the control characteristic, and the deadline by which a
// revocation must have gone out. The control channel fills and drains it. A plain value, used on the
// Bluetooth transport's I/O queue.
#pragma once

#include <cstdint>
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

    // --- Settling a completed write (the GATT write completion) ---
    enum class Completion : std::uint8_t { failed, revocationExpired, revocationDelivered, delivered };
    // Settles the head write: failed with an error and expired past the revocation deadline (the queue
    // unchanged both times), else the head goes. Nothing is queued behind a revocation, so while the
    // deadline is set the last write is the revocation.
    Completion pop(bool failedWithError, platform::DispatchTime now) {
        if (failedWithError) return Completion::failed;
        if (revocationDeadline && now >= *revocationDeadline) return Completion::revocationExpired;
        if (writes.empty()) return Completion::delivered;
        const bool wasRevocation = revocationDeadline && writes.size() == 1;
        writes.pop_front();
        if (!wasRevocation) return Completion::delivered;
        revocationDeadline.reset();
        return Completion::revocationDelivered;
    }
};

}  // namespace quillcast
