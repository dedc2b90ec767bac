// One iPad the Wi-Fi transport lists: its identity (the endpoint of the browser that found it and the
// service's 16-byte id), the Bonjour service found, and the scope it was found in. A plain value.
#pragma once

#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "shared/WirelessDiscovery.hpp"

namespace quillcast {

struct WiFiDevice {
    BluetoothTrustKey key;
    WirelessDiscovery::Device service;
    bool peerToPeer = false;

    friend bool operator==(const WiFiDevice&, const WiFiDevice&) = default;
};

// The iPad's identity in the coordinator's lists: the key's endpoint and the UUID of the peer id's 16
// bytes, in order. REQUIRES: a 16-byte peer id.
BluetoothDiscoveryKey peerUUID(const BluetoothTrustKey& key);

}  // namespace quillcast
