// The active area as read from the user defaults file: whatever the bytes, decoding either fails with
// a decoding error or gives an area with valid unit regions and no resolved display, which writes
// (never failing) and reads back as itself.
#include <cstddef>
#include <cstdint>

#include "Quillcast_Mac/Input/ActiveArea.hpp"
#include "Quillcast_Mac/Input/UnitRegion.hpp"
#include "platform/Foundation/JSONCoding.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto area = platform::decodeJSONIfValid<ActiveArea>(ByteView(data, size));
    if (!area) return 0;
    if (!isValidUnitRegion(area->iPadRegion()) || !isValidUnitRegion(area->displayRegion())) __builtin_trap();
    if (area->targetDisplayID() != 0) __builtin_trap();
    const auto again = platform::decodeJSONIfValid<ActiveArea>(platform::encodeJSON(*area));
    if (!again || !(*again == *area)) __builtin_trap();
    return 0;
}
