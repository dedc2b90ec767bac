// The ordered frames waiting to be written on the control characteristic, and the deadline by which a
// revocation must have gone out. The control channel fills and drains it: one write with response at a
// time, the oldest first; while a write is in flight the head is the frame being written and stays in
// the queue until its completion. While a forget drains its revocation (`revocationDeadline` set), the
// revocation is the only frame that can still join, and it is always the last one. A plain value, used
// on the Bluetooth transport's I/O queue.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "platform/Dispatch/DispatchTime.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast {

struct BluetoothControlWriteQueue {
    struct Write {
        Bytes frame;  // a finished Bluetooth endpoint frame
        bool isRevocation = false;
        friend bool operator==(const Write&, const Write&) = default;
    };

    // What a settled write completion means for the link.
    enum class Completion : std::uint8_t { failed, revocationExpired, revocationDelivered, delivered };

    std::deque<Write> writes;
    std::optional<platform::DispatchTime> revocationDeadline;

    // May a write of this kind join now: a revocation only while the deadline is set, an ordinary
    // write only while it is not, and nothing behind a revocation.
    bool accepts(bool isRevocation) const {
        if (isRevocation != revocationDeadline.has_value()) return false;
        return writes.empty() || !writes.back().isRevocation;
    }

    // May a message bypass the queue now: the link has room, nothing is in flight or queued, and no
    // revocation drains.
    bool allowsImmediateWrite(bool writeInFlight, bool canSendWithoutResponse) const {
        return canSendWithoutResponse && !writeInFlight && writes.empty() && !revocationDeadline;
    }

    // Settles the completed head write (the GATT write completion). A write that failed with an error
    // and one past the revocation deadline leave the queue as it is.
    Completion pop(bool failedWithError, platform::DispatchTime now) {
        if (failedWithError) return Completion::failed;
        if (revocationDeadline && now >= *revocationDeadline) return Completion::revocationExpired;
        if (writes.empty()) return Completion::delivered;
        const bool revocation = writes.front().isRevocation;
        writes.pop_front();
        if (!revocation) return Completion::delivered;
        revocationDeadline.reset();
        return Completion::revocationDelivered;
    }

    // At the end of a link: every queued write and the revocation deadline go. True when a revocation
    // deadline was set.
    bool reset() {
        const bool hadDeadline = revocationDeadline.has_value();
        writes.clear();
        revocationDeadline.reset();
        return hadDeadline;
    }
};

}  // namespace quillcast
