// What one pencil gesture does: a built-in action, one key chord, or two chords sent in turn. Stored in
// the shortcut file as {"type", "action"?, "keys"?}. A plain value.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Input/PencilButtonAction.hpp"
#include "Quillcast_Mac/Input/PencilChord.hpp"
#include "Quillcast_Mac/Model/StringRawValues.hpp"
#include "platform/Foundation/JSONCoding.hpp"

template <>
struct quillcast::platform::JSONCoding<quillcast::PencilButtonAction>
    : quillcast::platform::JSONRawValueCoding<quillcast::PencilButtonAction,
                                              &quillcast::pencilButtonActionFromRaw, &quillcast::rawValue> {};

namespace quillcast {

struct PencilBinding {
    enum class Kind { builtin = 0, key = 1, alternate = 2 };

    Kind type = Kind::builtin;
    std::optional<PencilButtonAction> action;      // present only for builtin
    std::optional<std::vector<PencilChord>> keys;  // key: one chord; alternate: two; absent for builtin

    static PencilBinding builtin(PencilButtonAction action) { return {Kind::builtin, action, std::nullopt}; }
    static PencilBinding key(PencilChord chord) {
        return {Kind::key, std::nullopt, std::vector{std::move(chord)}};
    }
    static PencilBinding alternate(PencilChord first, PencilChord second) {
        return {Kind::alternate, std::nullopt, std::vector{std::move(first), std::move(second)}};
    }

    // Type key, the single chord "KeyE" without modifiers. It stands in everywhere for a built-in eraser
    // toggle, which a valid binding does not allow.
    static const PencilBinding& defaultKeyBinding();

    // builtin: an action other than toggleEraser and no keys; key: no action and exactly one valid
    // chord; alternate: no action and exactly two valid chords.
    bool isValid() const;

    // "type" is required; "action" and "keys" are read when present and written only when present.
    // Unknown raw values (type, action, modifier) are decoding errors.
    static PencilBinding fromJSON(const platform::JSONDecoder& decoder);
    platform::JSON toJSON() const;

    friend bool operator==(const PencilBinding&, const PencilBinding&) = default;
};

inline constexpr std::array<std::string_view, 3> pencilBindingKindRawValues{"builtin", "key", "alternate"};

constexpr std::string_view rawValue(PencilBinding::Kind kind) {
    return enumRawValue(pencilBindingKindRawValues, kind);
}
// Nothing for any other string (matching is exact and case-sensitive).
constexpr std::optional<PencilBinding::Kind> pencilBindingKindFromRaw(std::string_view raw) {
    return enumFromRawValue<PencilBinding::Kind>(pencilBindingKindRawValues, raw);
}

}  // namespace quillcast

template <>
struct quillcast::platform::JSONCoding<quillcast::PencilBinding::Kind>
    : quillcast::platform::JSONRawValueCoding<quillcast::PencilBinding::Kind,
                                              &quillcast::pencilBindingKindFromRaw, &quillcast::rawValue> {};
