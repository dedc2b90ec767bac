/*
 * Stops the transport by clearing started before it reports disconnected.
 */
#include "Quillcast_Mac/Transports/WiFiTransport.hpp"

namespace quillcast {

void WiFiTransport::stop() {
    started = false;
    reportState(ConnectionState::disconnected());
}

}  // namespace quillcast
