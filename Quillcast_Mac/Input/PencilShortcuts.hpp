// The user's whole set of pencil shortcuts: one global binding per gesture and the scenarios that
// override them, in matching order. The content of the shortcut file (version 2) and the object the
// settings page sends back to save. A plain value; the application shell owns the loaded one.
#pragma once

#include <cstdint>
#include <vector>

#include "Quillcast_Mac/Input/PencilBinding.hpp"
#include "Quillcast_Mac/Input/PencilCatalog.hpp"
#include "Quillcast_Mac/Input/PencilScenario.hpp"
#include "Quillcast_Mac/Input/PencilShortcutsV1.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/UserDefaults.hpp"

namespace quillcast {

struct PencilShortcuts {
    static constexpr std::int64_t currentVersion = 2;

    std::int64_t version = currentVersion;
    PencilBinding squeeze;
    PencilBinding doubleTap;
    std::vector<PencilScenario> scenarios;

    // Version 2, both global bindings valid, every scenario valid, no two scenario ids canonically
    // equivalent, and for every default scenario of the catalog a scenario with the same id and kind
    // (its other fields may differ). The first form checks against PencilCatalog::shared().
    bool isValid() const;
    bool isValid(const PencilCatalog& catalog) const;

    // A version 2 value from the older per-gesture settings "Quillcast.squeezeAction" and
    // "Quillcast.doubleTapAction": squeeze without a (recognised) action is builtin rightClick, double
    // tap without one is the default key binding, toggleEraser becomes the default key binding, any
    // other action a builtin binding; the scenarios are the catalog's defaults, in order. Never fails.
    static PencilShortcuts fromLegacyDefaults(const platform::UserDefaults& defaults);
    static PencilShortcuts fromLegacyDefaults(const platform::UserDefaults& defaults,
                                              const PencilCatalog& catalog);

    // The version 2 equivalent of a version 1 file: the fallbacks become the global bindings (the
    // automatic flags are dropped), the scenarios are kept in order, and every builtin toggleEraser
    // binding without chords becomes the default key binding. Other bindings are kept as they are and
    // may fail validation.
    static PencilShortcuts migrateV1(const PencilShortcutsV1& old);

    // {"version", "squeeze", "doubleTap", "scenarios"}, all required.
    static PencilShortcuts fromJSON(const platform::JSONDecoder& decoder);
    platform::JSON toJSON() const;

    friend bool operator==(const PencilShortcuts&, const PencilShortcuts&) = default;
};

}  // namespace quillcast
