// The stored map of display mapping records as read from the user defaults file: whatever the bytes,
// decoding either fails with a decoding error or gives records with valid unit regions (the unit square
// for full ones), which write (never failing) and read back as themselves.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "Quillcast_Mac/Input/DisplayMappingRegions.hpp"
#include "Quillcast_Mac/Input/UnitRegion.hpp"
#include "platform/Foundation/JSONCoding.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Map = std::map<std::string, DisplayMappingRegions>;
    const auto map = platform::decodeJSONIfValid<Map>(ByteView(data, size));
    if (!map) return 0;
    for (const auto& [uuid, r] : *map) {
        if (!isValidUnitRegion(r.iPadRegion()) || !isValidUnitRegion(r.displayRegion())) __builtin_trap();
        if (r.mode() == DisplayMappingMode::full &&
            (!(r.iPadRegion() == unitRect) || !(r.displayRegion() == unitRect)))
            __builtin_trap();
    }
    const auto again = platform::decodeJSONIfValid<Map>(platform::encodeJSON(*map));
    if (!again || !(*again == *map)) __builtin_trap();
    return 0;
}
