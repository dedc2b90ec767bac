// A forgotten iPad whose forget could not be confirmed to it: the paired identity and the peripheral
// it was reached through. Reported to the coordinator and remembered until the iPad is seen again. A
// plain value, safe to copy between threads.
#pragma once

#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"

namespace quillcast {

struct BluetoothForgetNotice {
    BluetoothTrustKey trustKey;
    BluetoothDiscoveryKey discoveryKey;

    // Trust keys first, then discovery keys.
    friend bool operator==(const BluetoothForgetNotice&, const BluetoothForgetNotice&) = default;
};

}  // namespace quillcast
