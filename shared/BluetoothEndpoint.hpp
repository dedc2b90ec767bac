// Which Bluetooth service the Mac speaks: the production one or the separate lab one. The endpoint
// picks the GATT profile, whether frames carry the lab mark, the Bonjour service type, keychain
// partitions and defaults keys. Coded (JSON and elsewhere) as its raw text. A plain value.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/Foundation/JSONCodingFwd.hpp"

namespace quillcast {

enum class BluetoothEndpoint {
    production,
    lab,
};

inline constexpr std::array<BluetoothEndpoint, 2> allBluetoothEndpoints{BluetoothEndpoint::production,
                                                                        BluetoothEndpoint::lab};

// "production" or "lab".
constexpr std::string_view rawValue(BluetoothEndpoint endpoint) {
    return endpoint == BluetoothEndpoint::lab ? "lab" : "production";
}

// The endpoint of a raw text, compared exactly ("Production" is none).
constexpr std::optional<BluetoothEndpoint> bluetoothEndpointFromRaw(std::string_view raw) {
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints)
        if (rawValue(endpoint) == raw) return endpoint;
    return std::nullopt;
}

}  // namespace quillcast

// As its raw text; an unknown text is dataCorrupted.
template <>
struct quillcast::platform::JSONCoding<quillcast::BluetoothEndpoint> {
    static quillcast::BluetoothEndpoint decode(const JSONDecoder& d);
    static JSON encode(quillcast::BluetoothEndpoint value);
};
