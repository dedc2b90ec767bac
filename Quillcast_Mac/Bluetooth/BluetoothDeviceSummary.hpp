// One row of the discovered-iPad list the Bluetooth transport publishes: the peripheral, the name it
// was seen with, its signal strength, the paired identities already stored for it and the Wi-Fi route
// hint its advertisement carried. Identified by `id`. A plain value, safe to copy between threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"

namespace quillcast {

struct BluetoothDeviceSummary {
    BluetoothDiscoveryKey id;
    std::string name;
    int rssi = 0;
    std::vector<BluetoothTrustKey> trustedKeys;
    std::optional<std::string> wirelessHint;

    friend bool operator==(const BluetoothDeviceSummary&, const BluetoothDeviceSummary&) = default;
};

}  // namespace quillcast
