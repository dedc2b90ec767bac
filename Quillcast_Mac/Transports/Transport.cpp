#include "Quillcast_Mac/Transports/Transport.hpp"

namespace quillcast {

namespace {

// The copy lives on the caller's stack, so the call stays sound whatever the callback does to its
// transport.
template <class Callback, class Value>
void invokeCopy(const Callback& callback, const Value& value) {
    if (!callback) return;
    Callback copy = callback;
    copy(value);
}

}  // namespace

void Transport::reportState(const ConnectionState& state) {
    invokeCopy(onState, state);
}
void Transport::reportEvent(const PencilEvent& event) {
    invokeCopy(onEvent, event);
}
void Transport::reportDeviceConnected(const ConnectedDevice& device) {
    invokeCopy(onDeviceConnected, device);
}
void Transport::reportDeviceInfo(const DeviceInfo& info) {
    invokeCopy(onDeviceInfo, info);
}

}  // namespace quillcast
