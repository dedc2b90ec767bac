// One override of the global pencil bindings: while an application of `macBundle` is frontmost (app),
// or while a browser window's title contains `keyword` (web). `winExe` names the same applications on
// Windows; it is validated and stored, never matched on the Mac. A plain value.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Input/PencilBinding.hpp"
#include "Quillcast_Mac/Model/StringRawValues.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {

struct PencilScenario {
    enum class Kind { app = 0, web = 1 };

    // The most characters (extended grapheme clusters) a clean text may have.
    static constexpr std::size_t maximumTextLength = 256;

    std::string id;    // unique in one set of shortcuts; the catalog's defaults keep their catalog ids
    std::string name;  // shown to the user
    Kind kind = Kind::app;
    bool enabled = true;                     // a disabled scenario is never matched
    std::vector<std::string> macBundle;      // bundle identifiers (app only)
    std::vector<std::string> winExe;         // Windows executable names (app only)
    std::optional<std::string> keyword;      // searched in the browser window title (web only)
    std::optional<PencilBinding> squeeze;    // absent: the global binding
    std::optional<PencilBinding> doubleTap;  // absent: the global binding

    // Not empty, well-formed UTF-8, at most maximumTextLength characters, no white space or line break
    // at either end, and no control or format character (Cc, Cf) anywhere.
    static bool isClean(std::string_view text);

    // Clean id and name, absent or valid bindings; web: no bundles or executables and a clean keyword;
    // app: no keyword, at least one bundle or executable, and every entry clean.
    bool isValid() const;

    // Every key is required except "keyword", "squeeze" and "doubleTap", which are written only when
    // present.
    static PencilScenario fromJSON(const platform::JSONDecoder& decoder);
    platform::JSON toJSON() const;

    friend bool operator==(const PencilScenario&, const PencilScenario&) = default;
};

inline constexpr std::array<std::string_view, 2> pencilScenarioKindRawValues{"app", "web"};

constexpr std::string_view rawValue(PencilScenario::Kind kind) {
    return enumRawValue(pencilScenarioKindRawValues, kind);
}
// Nothing for any other string (matching is exact and case-sensitive).
constexpr std::optional<PencilScenario::Kind> pencilScenarioKindFromRaw(std::string_view raw) {
    return enumFromRawValue<PencilScenario::Kind>(pencilScenarioKindRawValues, raw);
}

}  // namespace quillcast

template <>
struct quillcast::platform::JSONCoding<quillcast::PencilScenario::Kind>
    : quillcast::platform::JSONRawValueCoding<quillcast::PencilScenario::Kind,
                                              &quillcast::pencilScenarioKindFromRaw, &quillcast::rawValue> {};
