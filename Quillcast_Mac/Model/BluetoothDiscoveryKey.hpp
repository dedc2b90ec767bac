// A Bluetooth peripheral as the Mac found it: the endpoint whose service it advertised and the
// peripheral identifier the radio gave it on this Mac. The same peripheral seen under the two endpoints
// has two keys. Keys the seen peripherals, the retry back-off and the session's target; the device of a
// manual connection and of a pending Bluetooth connection. A plain value, safe to copy between threads.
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
        // FNV-1a over the endpoint's raw text, then the identifier's bytes.
        std::size_t h = 14695981039346656037ull;
        for (char c : quillcast::rawValue(key.endpoint))
            h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
        for (std::uint8_t b : key.peripheralID.bytes()) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
