// One key with the modifiers held with it, as the pencil shortcuts store it: the key's name in the
// key-code table (PencilKeyCodes) and its modifiers by name. On the Mac both "Primary" and "Meta" mean
// the Command key; a valid chord never holds both. A plain value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Model/StringRawValues.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

struct PencilChord {
    enum class Modifier { control = 0, alt = 1, shift = 2, primary = 3, meta = 4 };

    // CoreGraphics event flags of the modifier keys.
    static constexpr std::uint64_t shiftFlag = 0x20000;
    static constexpr std::uint64_t controlFlag = 0x40000;
    static constexpr std::uint64_t optionFlag = 0x80000;
    static constexpr std::uint64_t commandFlag = 0x100000;

    // The event flag a modifier stands for (primary and meta are both Command).
    static constexpr std::uint64_t flag(Modifier modifier) {
        switch (modifier) {
            case Modifier::control:
                return controlFlag;
            case Modifier::alt:
                return optionFlag;
            case Modifier::shift:
                return shiftFlag;
            case Modifier::primary:
            case Modifier::meta:
                return commandFlag;
        }
        return 0;
    }

    std::string code;            // a key name of PencilKeyCodes, such as "KeyE" or "ArrowLeft"
    std::vector<Modifier> mods;  // in any order

    // The OR of the modifiers' flags; 0 without modifiers.
    std::uint64_t flags() const;
    // The code is one of the table's names, no modifier appears twice, and not both primary and meta.
    bool isValid() const;

    // {"code": key name, "mods": [modifier names]}; both keys required. An unknown modifier name is a
    // decoding error; an unknown code decodes (and fails isValid).
    static PencilChord fromJSON(const platform::JSONDecoder& decoder);
    platform::JSON toJSON() const;

    friend bool operator==(const PencilChord&, const PencilChord&) = default;
};

inline constexpr std::array<std::string_view, 5> pencilChordModifierRawValues{"Control", "Alt", "Shift",
                                                                              "Primary", "Meta"};

constexpr std::string_view rawValue(PencilChord::Modifier modifier) {
    return enumRawValue(pencilChordModifierRawValues, modifier);
}
// Nothing for any other string (matching is exact and case-sensitive).
constexpr std::optional<PencilChord::Modifier> pencilChordModifierFromRaw(std::string_view raw) {
    return enumFromRawValue<PencilChord::Modifier>(pencilChordModifierRawValues, raw);
}

}  // namespace quillcast

template <>
struct quillcast::platform::JSONCoding<quillcast::PencilChord::Modifier>
    : quillcast::platform::JSONRawValueCoding<quillcast::PencilChord::Modifier,
                                              &quillcast::pencilChordModifierFromRaw, &quillcast::rawValue> {
};
