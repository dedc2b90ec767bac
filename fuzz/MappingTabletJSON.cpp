// The stored tablet under "Quillcast.mappingTablet", on arbitrary bytes: decoding fails only with a
// decoding error, and a decoded tablet writes and reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Quillcast_Mac/App/MappingTablet.hpp"
#include "platform/Foundation/JSONCoding.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tablet = platform::decodeJSONIfValid<MappingTablet>(viewOf(text));
    if (!tablet) return 0;
    const auto again = platform::decodeJSONIfValid<MappingTablet>(platform::encodeJSON(*tablet));
    // A decoded aspect is finite (JSON holds no NaN), so it always writes; the identifier comes back
    // with any ill-formed UTF-8 replaced, which the second reading keeps.
    if (!again || again->aspect != tablet->aspect) std::abort();
    return 0;
}
