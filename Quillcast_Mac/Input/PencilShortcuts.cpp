#include "Quillcast_Mac/Input/PencilShortcuts.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/Foundation/Text.hpp"

namespace quillcast {

namespace {
constexpr const char* versionKey = "version";
constexpr const char* squeezeKey = "squeeze";
constexpr const char* doubleTapKey = "doubleTap";
constexpr const char* scenariosKey = "scenarios";

// A builtin eraser toggle, which a valid binding cannot hold, becomes its key stand-in.
PencilBinding migrated(const PencilBinding& binding) {
    if (binding.type == PencilBinding::Kind::builtin && binding.action == PencilButtonAction::toggleEraser &&
        (!binding.keys || binding.keys->empty()))
        return PencilBinding::defaultKeyBinding();
    return binding;
}
std::optional<PencilBinding> migrated(const std::optional<PencilBinding>& binding) {
    if (!binding) return std::nullopt;
    return migrated(*binding);
}
}  // namespace

bool PencilShortcuts::isValid() const {
    return isValid(PencilCatalog::shared());
}

bool PencilShortcuts::isValid(const PencilCatalog& catalog) const {
    if (version != currentVersion || !squeeze.isValid() || !doubleTap.isValid()) return false;
    // Ids are compared as Unicode text: canonically equivalent ids have the same NFC form.
    std::map<std::string, PencilScenario::Kind> kindById;
    for (const PencilScenario& scenario : scenarios) {
        if (!scenario.isValid()) return false;
        if (!kindById.emplace(platform::Text::nfc(scenario.id), scenario.kind).second) return false;
    }
    return std::all_of(catalog.defaults.begin(), catalog.defaults.end(), [&](const PencilScenario& required) {
        auto found = kindById.find(platform::Text::nfc(required.id));
        return found != kindById.end() && found->second == required.kind;
    });
}

PencilShortcuts PencilShortcuts::fromLegacyDefaults(const platform::UserDefaults& defaults) {
    return fromLegacyDefaults(defaults, PencilCatalog::shared());
}

PencilShortcuts PencilShortcuts::fromLegacyDefaults(const platform::UserDefaults& defaults,
                                                    const PencilCatalog& catalog) {
    const auto squeezeAction = PreferencesKey::loadButtonAction(defaults, PreferencesKey::squeezeAction);
    const auto doubleTapAction = PreferencesKey::loadButtonAction(defaults, PreferencesKey::doubleTapAction);
    PencilShortcuts shortcuts;
    if (!squeezeAction)
        shortcuts.squeeze = PencilBinding::builtin(PencilButtonAction::rightClick);
    else if (*squeezeAction == PencilButtonAction::toggleEraser)
        shortcuts.squeeze = PencilBinding::defaultKeyBinding();
    else
        shortcuts.squeeze = PencilBinding::builtin(*squeezeAction);
    if (!doubleTapAction || *doubleTapAction == PencilButtonAction::toggleEraser)
        shortcuts.doubleTap = PencilBinding::defaultKeyBinding();
    else
        shortcuts.doubleTap = PencilBinding::builtin(*doubleTapAction);
    shortcuts.scenarios = catalog.defaults;
    return shortcuts;
}

PencilShortcuts PencilShortcuts::migrateV1(const PencilShortcutsV1& old) {
    PencilShortcuts shortcuts;
    shortcuts.squeeze = migrated(old.squeeze.fallback);
    shortcuts.doubleTap = migrated(old.doubleTap.fallback);
    shortcuts.scenarios = old.scenarios;
    for (PencilScenario& scenario : shortcuts.scenarios) {
        scenario.squeeze = migrated(scenario.squeeze);
        scenario.doubleTap = migrated(scenario.doubleTap);
    }
    return shortcuts;
}

PencilShortcuts PencilShortcuts::fromJSON(const platform::JSONDecoder& decoder) {
    return {decoder.require<std::int64_t>(versionKey), decoder.require<PencilBinding>(squeezeKey),
            decoder.require<PencilBinding>(doubleTapKey),
            decoder.require<std::vector<PencilScenario>>(scenariosKey)};
}

platform::JSON PencilShortcuts::toJSON() const {
    return platform::JSONEncoder()
        .set(versionKey, version)
        .set(squeezeKey, squeeze)
        .set(doubleTapKey, doubleTap)
        .set(scenariosKey, scenarios)
        .take();
}

}  // namespace quillcast
