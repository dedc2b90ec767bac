/*
 * Checks key chords, turns their modifiers into event flags and converts them to and from JSON.
 */
#include "Quillcast_Mac/Input/PencilChord.hpp"

#include "Quillcast_Mac/Input/PencilKeyCodes.hpp"

namespace quillcast {

namespace {
constexpr const char* codeKey = "code";
constexpr const char* modsKey = "mods";
}  // namespace

std::uint64_t PencilChord::flags() const {
    std::uint64_t result = 0;
    // Shift with control gives 0x20000 | 0x40000 = 0x60000; a repeated modifier changes nothing.
    for (Modifier modifier : mods) result |= flag(modifier);
    return result;
}

bool PencilChord::isValid() const {
    if (!PencilKeyCodes::keyCode(code)) return false;
    unsigned seen = 0;
    for (Modifier modifier : mods) {
        // Each modifier gets the bit of its enumerator value, so shift (2) is 4, and meeting a set
        // bit means a duplicate.
        const unsigned bit = 1u << static_cast<unsigned>(modifier);
        if (seen & bit) return false;
        seen |= bit;
    }
    // Primary is 8 and meta 16, so only a mask containing all of 24 is refused.
    const unsigned both =
        (1u << static_cast<unsigned>(Modifier::primary)) | (1u << static_cast<unsigned>(Modifier::meta));
    return (seen & both) != both;
}

PencilChord PencilChord::fromJSON(const platform::JSONDecoder& decoder) {
    return {decoder.require<std::string>(codeKey), decoder.require<std::vector<Modifier>>(modsKey)};
}

platform::JSON PencilChord::toJSON() const {
    return platform::JSONEncoder().set(codeKey, code).set(modsKey, mods).take();
}

}  // namespace quillcast
