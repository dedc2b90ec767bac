// What carries a direct pairing message over Bluetooth: the 102-byte message and the sender's display
// name (at most 63 UTF-8 bytes on the wire). A plain value; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/Foundation/Bytes.hpp"
#include "shared/DirectPairingMessage.hpp"

namespace quillcast {

struct BluetoothPairingEnvelope {
    static constexpr std::size_t maximumNameBytes = 63;
    // Sent in place of an empty display name.
    static constexpr std::string_view fallbackName = "Computer";

    DirectPairingMessage message;
    std::string displayName;

    // The message, the name's byte length and the name, clipped to the longest run of whole Unicode
    // scalars that fits 63 bytes (a character of several scalars may be cut between them; nothing is
    // trimmed). Ill-formed UTF-8 in the name is sent as U+FFFD.
    Bytes encode() const;

    // Nothing unless the bytes are a valid pairing message, a length of at most 63 and exactly that
    // many bytes of well-formed UTF-8 that are not all white space. The name is kept untrimmed.
    static std::optional<BluetoothPairingEnvelope> decode(ByteView bytes);

    friend bool operator==(const BluetoothPairingEnvelope&, const BluetoothPairingEnvelope&) = default;
};

}  // namespace quillcast
