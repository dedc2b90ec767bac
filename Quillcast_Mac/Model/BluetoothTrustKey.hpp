// The identity of an iPad the Mac knows for the wireless links: the Bluetooth endpoint it pairs under
// (its trust partition) and its peer id (16 bytes in every key the app builds). The same iPad paired
// through the two endpoints has two keys. The key of listed and trusted iPads, of the Wi-Fi routes, of
// the Bluetooth route maps and of a manual connection's success. A plain value, safe to copy between
// threads.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>

#include "platform/Foundation/Bytes.hpp"
#include "shared/BluetoothEndpoint.hpp"

namespace quillcast {

struct BluetoothTrustKey {
    BluetoothEndpoint endpoint = BluetoothEndpoint::production;
    Bytes peerID;

    // Both fields equal, the bytes compared.
    friend bool operator==(const BluetoothTrustKey&, const BluetoothTrustKey&) = default;
    // One total order, for ordered maps: production before lab, then the peer ids byte by byte (a
    // shorter id before the longer one it starts).
    friend std::strong_ordering operator<=>(const BluetoothTrustKey& a, const BluetoothTrustKey& b) {
        if (a.endpoint != b.endpoint)
            return a.endpoint == BluetoothEndpoint::production ? std::strong_ordering::less
                                                               : std::strong_ordering::greater;
        return a.peerID <=> b.peerID;
    }
    // The endpoint and the peer ID's size, never its bytes.
    friend std::ostream& operator<<(std::ostream& out, const BluetoothTrustKey& key) {
        return out << "BluetoothTrustKey(" << rawValue(key.endpoint) << ", " << key.peerID.size()
                   << "-byte peer ID)";
    }
};

}  // namespace quillcast

template <>
struct std::hash<quillcast::BluetoothTrustKey> {
    std::size_t operator()(const quillcast::BluetoothTrustKey& key) const noexcept {
        // FNV-1a over the endpoint's raw text, then the peer id bytes.
        std::size_t h = 14695981039346656037ull;
        for (char c : quillcast::rawValue(key.endpoint))
            h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
        for (std::uint8_t b : key.peerID) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
