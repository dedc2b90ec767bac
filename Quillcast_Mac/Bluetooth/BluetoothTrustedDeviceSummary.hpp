// One row of the paired-iPad list the Bluetooth transport publishes: the paired identity, the
// peripheral it was paired through, its stored name, its signal strength while it is seen, and whether
// it must pair again. Identified by `id`. A new list is published only when it differs from the last
// one by this equality, so a change of signal strength alone republishes. A plain value.
#pragma once

#include <string>

#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"

namespace quillcast {

struct BluetoothTrustedDeviceSummary {
    BluetoothTrustKey id;
    BluetoothDiscoveryKey discoveryKey;
    std::string name;
    int rssi = 0;
    bool requiresPairing = false;

    // Field by field in declaration order, stopping at the first difference.
    friend bool operator==(const BluetoothTrustedDeviceSummary&,
                           const BluetoothTrustedDeviceSummary&) = default;
};

}  // namespace quillcast
