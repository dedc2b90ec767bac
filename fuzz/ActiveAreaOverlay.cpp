// Active-area overlay JSON (the iPad's reader of what the Mac sends), on arbitrary bytes: a record or
// the JSON layer's decoding error, and a decoded record survives encoding and decoding unchanged.
#include "shared/ActiveAreaOverlay.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/Foundation/JSONCoding.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    auto overlay = platform::decodeJSONIfValid<ActiveAreaOverlay>(ByteView(data, size));
    if (!overlay) return 0;
    (void)overlay->iPadRegion.isValid();
    if (platform::decodeJSON<ActiveAreaOverlay>(platform::encodeJSON(*overlay)) != *overlay) std::abort();
    return 0;
}
