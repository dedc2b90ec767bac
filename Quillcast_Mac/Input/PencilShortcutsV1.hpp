// The version 1 shortcut file, read only to convert it (PencilShortcuts::migrateV1): each global gesture
// had an "automatic" flag and a "fallback" binding; scenarios had today's form.
#pragma once

#include <vector>

#include "Quillcast_Mac/Input/PencilBinding.hpp"
#include "Quillcast_Mac/Input/PencilScenario.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

struct PencilShortcutsV1 {
    struct Global {
        bool automatic = false;
        PencilBinding fallback;

        // {"automatic": Boolean, "fallback": binding}, both required.
        static Global fromJSON(const platform::JSONDecoder& decoder);
        friend bool operator==(const Global&, const Global&) = default;
    };

    Global squeeze;
    Global doubleTap;
    std::vector<PencilScenario> scenarios;

    // "squeeze", "doubleTap" and "scenarios", all required; "version" is not read here.
    static PencilShortcutsV1 fromJSON(const platform::JSONDecoder& decoder);
    friend bool operator==(const PencilShortcutsV1&, const PencilShortcutsV1&) = default;
};

}  // namespace quillcast
