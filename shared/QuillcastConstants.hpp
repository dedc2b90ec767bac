// Values the whole system treats as fixed: the Bluetooth GATT UUIDs of both endpoints (the same texts
// that make up BluetoothEndpointProfile), the publisher's name, the iPad's USB port and the span of a
// pairing prompt. Constants only; usable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillcast::QuillcastConstants {

inline constexpr std::string_view serviceUUID = "7F3A0001-6C1B-4C8D-9E2A-11A0B1C2D3E4";
inline constexpr std::string_view legacyEventCharacteristicUUID = "7F3A0002-6C1B-4C8D-9E2A-11A0B1C2D3E4";
inline constexpr std::string_view legacyControlCharacteristicUUID = "7F3A0003-6C1B-4C8D-9E2A-11A0B1C2D3E4";
inline constexpr std::string_view eventCharacteristicUUID = "7F3A0004-6C1B-4C8D-9E2A-11A0B1C2D3E4";
inline constexpr std::string_view controlCharacteristicUUID = "7F3A0005-6C1B-4C8D-9E2A-11A0B1C2D3E4";
inline constexpr std::string_view labServiceUUID = "7F3A1001-6C1B-4C8D-9E2A-11A0B1C2D3E4";
inline constexpr std::string_view labEventCharacteristicUUID = "7F3A1002-6C1B-4C8D-9E2A-11A0B1C2D3E4";
inline constexpr std::string_view labControlCharacteristicUUID = "7F3A1003-6C1B-4C8D-9E2A-11A0B1C2D3E4";

inline constexpr std::string_view publisher = "Brenholt LLC";

// The TCP port on the iPad that the USB transport reaches through usbmux.
inline constexpr std::uint16_t usbPort = 2347;

// How long a pairing prompt stays open; the wireless link gives its prompts the same span.
inline constexpr double pairingPromptSeconds = 120.0;

}  // namespace quillcast::QuillcastConstants
