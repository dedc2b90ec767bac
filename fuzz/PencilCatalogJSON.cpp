// The packaged scenario catalog's reader: whatever the bytes, decoding fails with a decoding error or
// gives a catalog that writes and reads back as itself.
#include <cstddef>
#include <cstdint>

#include "Quillcast_Mac/Input/PencilCatalog.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto catalog = platform::decodeJSONIfValid<PencilCatalog>(ByteView(data, size));
    if (!catalog) return 0;
    const auto again = platform::decodeJSONIfValid<PencilCatalog>(platform::encodeJSON(*catalog));
    if (!again || !(*again == *catalog)) __builtin_trap();
    return 0;
}
