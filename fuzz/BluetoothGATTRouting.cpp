// The Bluetooth transport's value routing on arbitrary values from the iPad. The first input byte picks
// the endpoint (bit 0: lab) and the phase (bit 1: authenticated, else authenticating); then each value
// is a head byte (bit 6: on the control characteristic, else the event one; low 6 bits: its length, cut
// to what is left) and its bytes. A linked, subscribed transport on the simulated radio receives them as
// notifications: whatever it answers, it never crashes or hangs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz/BluetoothFuzzLink.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const BluetoothEndpoint endpoint = (data[0] & 1) ? BluetoothEndpoint::lab : BluetoothEndpoint::production;
    const auto phase = (data[0] & 2) ? BluetoothEndpointSession::Phase::authenticated
                                     : BluetoothEndpointSession::Phase::authenticating;

    fuzzing::BluetoothFuzzLink link;
    link.connect(endpoint);
    auto& transport = link.transport;
    auto& executor = link.executor;
    auto& ipad = link.ipad;
    transport->endpointSession.phase = phase;

    std::size_t at = 1;
    while (at < size) {
        const std::uint8_t head = data[at++];
        const std::size_t length = std::min<std::size_t>(head & 0x3f, size - at);
        Bytes value(data + at, data + at + length);
        at += length;
        if (head & 0x40)
            ipad.notifyControl(endpoint, std::move(value));
        else
            ipad.notifyEvent(endpoint, std::move(value));
        executor.advance(0.02);
    }
    return 0;
}
