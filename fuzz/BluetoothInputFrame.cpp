// The Bluetooth transport's input frame decoder on arbitrary frames from the iPad. The first input byte
// picks the endpoint (bit 0: lab); the rest is one events payload. An authenticated link decodes it:
// a refused frame fails the link, an accepted one yields at most 256 entries, one per good record.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz/BluetoothFuzzLink.hpp"
#include "shared/EventCodec.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const BluetoothEndpoint endpoint = (data[0] & 1) ? BluetoothEndpoint::lab : BluetoothEndpoint::production;

    fuzzing::BluetoothFuzzLink link;
    link.connect(endpoint);
    auto& transport = link.transport;
    transport->ioQueue->sync([&] {
        transport->endpointSession.phase = BluetoothEndpointSession::Phase::authenticated;
        transport->handshakeComplete = true;
        const ByteView payload(data + 1, size - 1);
        const auto entries = transport->decodeInputFrame(payload, {});
        const bool whole = payload.size() % EventCodec::size == 0 &&
                           payload.size() <= BluetoothTransport::maxInputRecords * EventCodec::size;
        if (entries.has_value() != whole) std::abort();
        if (entries && entries->size() > payload.size() / EventCodec::size) std::abort();
        if (!entries && transport->endpointSession.phase == BluetoothEndpointSession::Phase::authenticated)
            std::abort();  // a refused frame ends the link
    });
    return 0;
}
