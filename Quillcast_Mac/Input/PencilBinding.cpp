/*
 * Validates pencil bindings and converts them to and from JSON. Decoding does not call isValid(),
 * so a binding that decodes may still break the rules for its type.
 */
#include "Quillcast_Mac/Input/PencilBinding.hpp"

#include <algorithm>
#include <cstddef>

namespace quillcast {

namespace {
constexpr const char* typeKey = "type";
constexpr const char* actionKey = "action";
constexpr const char* keysKey = "keys";

bool holdsValidChords(const std::optional<std::vector<PencilChord>>& keys, std::size_t count) {
    // An absent list fails before it is dereferenced, and one chord fails where two are wanted.
    return keys && keys->size() == count &&
           std::all_of(keys->begin(), keys->end(), [](const PencilChord& chord) { return chord.isValid(); });
}
}  // namespace

const PencilBinding& PencilBinding::defaultKeyBinding() {
    static const PencilBinding binding = key(PencilChord{"KeyE", {}});
    return binding;
}

bool PencilBinding::isValid() const {
    switch (type) {
        case Kind::builtin:
            // `action` and `keys` are tested for presence, not content: rightClick passes although
            // its value is 0, and an empty key list still fails.
            return action && *action != PencilButtonAction::toggleEraser && !keys;
        case Kind::key:
            return !action && holdsValidChords(keys, 1);
        case Kind::alternate:
            return !action && holdsValidChords(keys, 2);
    }
    // Reached only when `type` holds a value outside the enumerators.
    return false;
}

PencilBinding PencilBinding::fromJSON(const platform::JSONDecoder& decoder) {
    return {decoder.require<Kind>(typeKey), decoder.optional<PencilButtonAction>(actionKey),
            decoder.optional<std::vector<PencilChord>>(keysKey)};
}

platform::JSON PencilBinding::toJSON() const {
    return platform::JSONEncoder().set(typeKey, type).set(actionKey, action).set(keysKey, keys).take();
}

}  // namespace quillcast
