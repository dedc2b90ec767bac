/*
 * Turns a trust key into a discovery key; the length is checked first because the copy into the
 * fixed 16-byte array checks no bounds.
 */
#include "Quillcast_Mac/Transports/WiFi/WiFiDevice.hpp"

#include <algorithm>

#include "platform/Precondition.hpp"

namespace quillcast {

BluetoothDiscoveryKey peerUUID(const BluetoothTrustKey& key) {
    QC_PRECONDITION(key.peerID.size() == platform::UUID::byteCount, "peerUUID needs a 16-byte peer id");
    platform::UUID::ByteArray bytes{};
    std::copy(key.peerID.begin(), key.peerID.end(), bytes.begin());
    return BluetoothDiscoveryKey{key.endpoint, platform::UUID(bytes)};
}

}  // namespace quillcast
