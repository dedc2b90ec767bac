// A pairing code waiting for the user: which attempt and device it belongs to, the code to compare
// with the iPad's, when it expires and whether the user already accepted it on the Mac. The code is
// shown to the user and never logged. A plain value, safe to copy between threads.
#pragma once

#include <string>

#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/Date.hpp"

namespace quillcast {

struct BluetoothPairingPrompt {
    Bytes attemptID;
    BluetoothDiscoveryKey discoveryKey;
    std::string deviceName;
    std::string code;
    platform::Date expiresAt;
    bool isConfirmedOnMac = false;

    friend bool operator==(const BluetoothPairingPrompt&, const BluetoothPairingPrompt&) = default;
};

}  // namespace quillcast
