// TXT records of browsed iPads, from the DNS wire form: decoding never fails, and the device and route
// read from a record hold their invariants (16-byte id, no port 0, a valid host text, a route that
// writes back to itself).
#include <cstdlib>

#include "platform/Network/NWTXTRecord.hpp"
#include "shared/WirelessDiscovery.hpp"

using namespace quillcast;
using platform::NWTXTRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NWTXTRecord txt = NWTXTRecord::decode(ByteView(data, size));
    if (auto wire = txt.encode(); wire && !(NWTXTRecord::decode(*wire) == txt)) std::abort();

    auto route = WirelessDiscovery::Route::parse(txt);
    if (route) {
        if (route->host && !WirelessDiscovery::isHostText(*route->host)) std::abort();
        if (route->busy && !route->host) std::abort();
        if (WirelessDiscovery::Route::parse(route->txtRecord()) != route) std::abort();
    }
    auto endpoint = platform::NWEndpoint::service("QC-W00000000", "_quillcast._udp");
    auto device = WirelessDiscovery::Device::parse(endpoint, txt);
    if (device) {
        if (device->id.size() != 16 || device->port == std::optional<std::uint16_t>(0)) std::abort();
        if (device->route != route) std::abort();
    }
    return 0;
}
