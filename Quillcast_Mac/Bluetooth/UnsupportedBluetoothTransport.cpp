/*
 * Clears the started flag before reporting disconnected, even if never started.
 */
#include "Quillcast_Mac/Bluetooth/UnsupportedBluetoothTransport.hpp"

namespace quillcast {

void UnsupportedBluetoothTransport::stop() {
    started = false;
    reportState(ConnectionState::disconnected());
}

}  // namespace quillcast
