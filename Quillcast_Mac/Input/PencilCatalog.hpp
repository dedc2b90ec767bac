// The packaged list of pencil scenarios offered by the settings page: the defaults, which every valid
// shortcut file contains (same id, same kind) and new files start with, and templates the user may add.
// Read from the resource "DesktopUI/pencil-scenarios.json" once per process; a missing or bad resource
// gives an empty catalog. Immutable once loaded, so any thread may read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Input/PencilScenario.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

struct PencilCatalog {
    static constexpr std::string_view resourceName = "pencil-scenarios";
    static constexpr std::string_view resourceExtension = "json";
    static constexpr std::string_view resourceFolder = "DesktopUI";

    std::vector<PencilScenario> defaults;
    std::vector<PencilScenario> templates;

    // The packaged catalog, loaded on first use (once, even when two threads arrive together) and never
    // reloaded.
    static const PencilCatalog& shared();
    // The catalog in the file at `path`; empty when the file is missing, unreadable or does not decode.
    static PencilCatalog readOrEmpty(const std::string& path);

    // {"defaults": [scenario], "templates": [scenario]}, both required.
    static PencilCatalog fromJSON(const platform::JSONDecoder& decoder);
    platform::JSON toJSON() const;

    friend bool operator==(const PencilCatalog&, const PencilCatalog&) = default;
};

}  // namespace quillcast
