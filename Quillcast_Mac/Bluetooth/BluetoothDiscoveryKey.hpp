// A Bluetooth peripheral as the Mac found it: the endpoint it advertised under and the peripheral
// identifier the radio gave it. The device of a manual connection and of a pending Bluetooth
// connection. A plain value, safe to copy between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/Foundation/UUID.hpp"
#include "shared/BluetoothEndpoint.hpp"

namespace quillcast {

struct BluetoothDiscoveryKey {
    BluetoothEndpoint endpoint = BluetoothEndpoint::production;
    platform::UUID peripheralID;

    friend bool operator==(const BluetoothDiscoveryKey&, const BluetoothDiscoveryKey&) = default;
};

}  // namespace quillcast

template <>
struct std::hash<quillcast::BluetoothDiscoveryKey> {
    std::size_t operator()(const quillcast::BluetoothDiscoveryKey& key) const noexcept {
        const std::size_t id = std::hash<quillcast::platform::UUID>{}(key.peripheralID);
        return (id ^ static_cast<std::uint8_t>(key.endpoint)) * 1099511628211ull;
    }
};
