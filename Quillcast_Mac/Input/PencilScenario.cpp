#include "Quillcast_Mac/Input/PencilScenario.hpp"

#include <algorithm>

#include "platform/Foundation/Text.hpp"

namespace quillcast {

namespace Text = platform::Text;

namespace {
constexpr const char* idKey = "id";
constexpr const char* nameKey = "name";
constexpr const char* kindKey = "kind";
constexpr const char* enabledKey = "enabled";
constexpr const char* macBundleKey = "macBundle";
constexpr const char* winExeKey = "winExe";
constexpr const char* keywordKey = "keyword";
constexpr const char* squeezeKey = "squeeze";
constexpr const char* doubleTapKey = "doubleTap";

bool isAbsentOrValid(const std::optional<PencilBinding>& binding) {
    return !binding || binding->isValid();
}

bool allClean(const std::vector<std::string>& texts) {
    return std::all_of(texts.begin(), texts.end(),
                       [](const std::string& text) { return PencilScenario::isClean(text); });
}
}  // namespace

bool PencilScenario::isClean(std::string_view text) {
    // Well-formed UTF-8 too: the writer would replace an ill-formed sequence, so such a text could not
    // be saved as it was checked.
    if (text.empty() || !Text::isValidUTF8(text)) return false;
    if (Text::trimmingWhitespaceAndNewlines(text).size() != text.size()) return false;
    if (Text::containsControlOrFormat(text)) return false;
    // A character takes at least one byte, so a short text needs no counting.
    return text.size() <= maximumTextLength || Text::graphemeCount(text) <= maximumTextLength;
}

bool PencilScenario::isValid() const {
    if (!isClean(id) || !isClean(name)) return false;
    if (!isAbsentOrValid(squeeze) || !isAbsentOrValid(doubleTap)) return false;
    switch (kind) {
        case Kind::web:
            return macBundle.empty() && winExe.empty() && keyword && isClean(*keyword);
        case Kind::app:
            return !keyword && !(macBundle.empty() && winExe.empty()) && allClean(macBundle) &&
                   allClean(winExe);
    }
    return false;
}

PencilScenario PencilScenario::fromJSON(const platform::JSONDecoder& decoder) {
    PencilScenario scenario;
    scenario.id = decoder.require<std::string>(idKey);
    scenario.name = decoder.require<std::string>(nameKey);
    scenario.kind = decoder.require<Kind>(kindKey);
    scenario.enabled = decoder.require<bool>(enabledKey);
    scenario.macBundle = decoder.require<std::vector<std::string>>(macBundleKey);
    scenario.winExe = decoder.require<std::vector<std::string>>(winExeKey);
    scenario.keyword = decoder.optional<std::string>(keywordKey);
    scenario.squeeze = decoder.optional<PencilBinding>(squeezeKey);
    scenario.doubleTap = decoder.optional<PencilBinding>(doubleTapKey);
    return scenario;
}

platform::JSON PencilScenario::toJSON() const {
    return platform::JSONEncoder()
        .set(idKey, id)
        .set(nameKey, name)
        .set(kindKey, kind)
        .set(enabledKey, enabled)
        .set(macBundleKey, macBundle)
        .set(winExeKey, winExe)
        .set(keywordKey, keyword)
        .set(squeezeKey, squeeze)
        .set(doubleTapKey, doubleTap)
        .take();
}

}  // namespace quillcast
