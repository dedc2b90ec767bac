// Local names of Bluetooth LE advertisements: a parsed hint is "W" and 4 (compact) or 8 (full) hex
// digits, and a compact hint's route carries a valid host text.
#include <cstdlib>
#include <string>

#include "shared/WirelessDiscovery.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    auto hint = WirelessDiscovery::parseAdvertisedHint(name);
    if (!hint) return 0;
    if (hint->hint.empty() || hint->hint[0] != 'W') std::abort();
    if (hint->route) {
        if (hint->hint.size() != 5 || !hint->route->host ||
            !WirelessDiscovery::isHostText(*hint->route->host))
            std::abort();
        if (hint->displayName != "iPad" || hint->route->busy || hint->route->wake > 255) std::abort();
    } else if (hint->hint.size() != 9 || hint->displayName.rfind("iPad", 0) != 0) {
        std::abort();
    }
    return 0;
}
