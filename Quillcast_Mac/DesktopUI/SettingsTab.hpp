// The pane of the settings window. The page names panes by the raw values ("connection" for status).
// A plain value.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Input/StringRawValues.hpp"

namespace quillcast {

enum class SettingsTab { status = 0, pencil = 1, touch = 2, general = 3 };

inline constexpr std::array<SettingsTab, 4> allSettingsTabs{SettingsTab::status, SettingsTab::pencil,
                                                            SettingsTab::touch, SettingsTab::general};
inline constexpr std::array<std::string_view, 4> settingsTabRawValues{"connection", "pencil", "touch",
                                                                      "general"};

constexpr std::string_view rawValue(SettingsTab tab) {
    return enumRawValue(settingsTabRawValues, tab);
}
// Exactly the four raw values (case-sensitive); nothing for any other text.
constexpr std::optional<SettingsTab> settingsTabFromRaw(std::string_view raw) {
    return enumFromRawValue<SettingsTab>(settingsTabRawValues, raw);
}

}  // namespace quillcast
