// The one-byte kind that every transport (USB, Wi-Fi, Bluetooth) puts on each message. Wire values:
// never renumber, only append.
#pragma once

#include <cstdint>
#include <optional>

#include "shared/WireEnum.hpp"

namespace quillcast {

enum class FrameType : std::uint8_t {
    hello = 1,
    events = 2,
    deviceInfo = 3,
    ping = 4,
    pong = 5,
    revoke = 6,
    activeArea = 7,
    pairingRequest = 8,
    pairingResponse = 9,
    pairingConfirm = 10,
    pairingAck = 11,
    secure = 12,
    eventAck = 13,
    close = 14,
    usbTrust = 15,
};

// The frame type of a wire byte; nothing for 0 and for 16 to 255.
constexpr std::optional<FrameType> frameTypeFromRaw(std::uint8_t raw) {
    return wireEnumFromRaw<FrameType, rawValue(FrameType::hello), rawValue(FrameType::usbTrust)>(raw);
}

}  // namespace quillcast
