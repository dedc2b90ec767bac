// The Bluetooth transport's input frame decoder on arbitrary frames from the iPad. The first input byte
// picks the endpoint (bit 0: lab); the rest is one events payload. An authenticated link decodes it:
// a refused frame fails the link, an accepted one yields at most 256 entries, one per good record.
//
// The linked transport is kept between inputs while it stays up: virtual time never moves here, and
// the decoder reads nothing an accepted frame changes (the liveness stamp it sets is put back), so the
// next input finds the link as the first found it. A refused frame ends the link, or another endpoint
// is asked for, and the next input builds a fresh one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "fuzz/BluetoothFuzzLink.hpp"
#include "shared/EventCodec.hpp"

using namespace quillcast;

namespace {

struct KeptLink {
    std::unique_ptr<fuzzing::BluetoothFuzzLink> link;
    BluetoothEndpoint endpoint = BluetoothEndpoint::production;
    BluetoothLivenessTracker liveness;  // as the connection left it
};

KeptLink& keptLink(BluetoothEndpoint endpoint) {
    static KeptLink kept;
    if (!kept.link || kept.endpoint != endpoint) {
        kept.link.reset();  // one manual executor at a time
        kept.link = std::make_unique<fuzzing::BluetoothFuzzLink>();
        kept.link->connect(endpoint);
        kept.endpoint = endpoint;
        kept.liveness = kept.link->transport->liveness;
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const BluetoothEndpoint endpoint = (data[0] & 1) ? BluetoothEndpoint::lab : BluetoothEndpoint::production;

    auto& kept = keptLink(endpoint);
    auto& transport = kept.link->transport;
    bool ended = false;
    transport->ioQueue->sync([&] {
        transport->endpointSession.phase = BluetoothEndpointSession::Phase::authenticated;
        transport->handshakeComplete = true;
        transport->liveness = kept.liveness;
        const ByteView payload(data + 1, size - 1);
        const auto entries = transport->decodeInputFrame(payload, {});
        const bool whole = payload.size() % EventCodec::size == 0 &&
                           payload.size() <= BluetoothTransport::maxInputRecords * EventCodec::size;
        if (entries.has_value() != whole) std::abort();
        if (entries && entries->size() > payload.size() / EventCodec::size) std::abort();
        ended = transport->endpointSession.phase != BluetoothEndpointSession::Phase::authenticated;
        if (!entries && !ended) std::abort();  // a refused frame ends the link
        if (entries && ended) std::abort();    // an accepted one keeps it
    });
    kept.link->executor.runUntilIdle();
    if (ended) kept.link.reset();
    return 0;
}
