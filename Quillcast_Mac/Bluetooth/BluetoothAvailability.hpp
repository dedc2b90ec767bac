// The radio's availability as the user interface shows it: not reported yet (or resetting), on and
// usable, on but with automatic reconnection paused by the retry policy, switched off, refused to this
// application, or not supported by this Mac. Coded as the case name, compared exactly. A plain value.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillcast {

enum class BluetoothAvailability { unknown, available, reconnectPaused, poweredOff, unauthorized, unsupported };

inline constexpr std::array<BluetoothAvailability, 6> allBluetoothAvailabilities{
    BluetoothAvailability::unknown,    BluetoothAvailability::available,    BluetoothAvailability::reconnectPaused,
    BluetoothAvailability::poweredOff, BluetoothAvailability::unauthorized, BluetoothAvailability::unsupported,
};

// The case name: "unknown", "available", "reconnectPaused", "poweredOff", "unauthorized", "unsupported".
constexpr std::string_view rawValue(BluetoothAvailability availability) {
    switch (availability) {
        case BluetoothAvailability::unknown:
            return "unknown";
        case BluetoothAvailability::available:
            return "available";
        case BluetoothAvailability::reconnectPaused:
            return "reconnectPaused";
        case BluetoothAvailability::poweredOff:
            return "poweredOff";
        case BluetoothAvailability::unauthorized:
            return "unauthorized";
        case BluetoothAvailability::unsupported:
            return "unsupported";
    }
    return "unknown";
}

// The availability named exactly by `raw` ("PoweredOff" is none).
constexpr std::optional<BluetoothAvailability> bluetoothAvailabilityFromRaw(std::string_view raw) {
    for (BluetoothAvailability availability : allBluetoothAvailabilities)
        if (rawValue(availability) == raw) return availability;
    return std::nullopt;
}

}  // namespace quillcast
