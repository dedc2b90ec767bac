// The three links that can carry the iPad's input. Stored as one byte; the display name is what the
// settings page and the diagnostics report show, the case name what log lines carry. A plain value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillcast {

// Stored values; never renumber.
enum class TransportKind : std::uint8_t {
    usb = 0,
    wifi = 1,
    bluetooth = 2,
};

inline constexpr std::array<TransportKind, 3> allTransportKinds{TransportKind::usb, TransportKind::wifi,
                                                                TransportKind::bluetooth};

// "USB", "Wi-Fi" or "Bluetooth".
constexpr std::string_view displayName(TransportKind kind) {
    constexpr std::array<std::string_view, 3> names{"USB", "Wi-Fi", "Bluetooth"};
    return names[static_cast<std::size_t>(kind)];
}

// "usb", "wifi" or "bluetooth": the kind as log lines write it.
constexpr std::string_view caseName(TransportKind kind) {
    constexpr std::array<std::string_view, 3> names{"usb", "wifi", "bluetooth"};
    return names[static_cast<std::size_t>(kind)];
}

}  // namespace quillcast
