// The radio's availability as the user interface shows it: not reported yet (or resetting), on and
// usable, on but with automatic reconnection paused by the retry policy, switched off, refused to this
// application, or not supported by this Mac. Coded as the case name, compared exactly. A plain value.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Model/StringRawValues.hpp"

namespace quillcast {

enum class BluetoothAvailability {
    unknown,
    available,
    reconnectPaused,
    poweredOff,
    unauthorized,
    unsupported
};

inline constexpr std::array<std::string_view, 6> bluetoothAvailabilityRawValues{
    "unknown", "available", "reconnectPaused", "poweredOff", "unauthorized", "unsupported"};

// The case name.
constexpr std::string_view rawValue(BluetoothAvailability availability) {
    return enumRawValue(bluetoothAvailabilityRawValues, availability);
}

// The availability named exactly by `raw` ("PoweredOff" is none).
constexpr std::optional<BluetoothAvailability> bluetoothAvailabilityFromRaw(std::string_view raw) {
    return enumFromRawValue<BluetoothAvailability>(bluetoothAvailabilityRawValues, raw);
}

}  // namespace quillcast
