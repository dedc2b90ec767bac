// One connection attempt the user started from the device list: a fresh identity, the device picked,
// the name shown while connecting and the transport that carries it. A plain value, safe to copy
// between threads.
#pragma once

#include <string>

#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast {

struct ManualAttempt {
    platform::UUID id;  // a new one for every start
    BluetoothDiscoveryKey discovery;
    std::string name;
    TransportKind transport = TransportKind::bluetooth;

    friend bool operator==(const ManualAttempt&, const ManualAttempt&) = default;
};

}  // namespace quillcast
