// The pane of the settings window. The coordinator publishes the current one; the page names panes by
// the raw values ("connection" for status). Also the rule that turns the page's update reminder into a
// step for the dispatcher. Plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/App/UpdateChecker.hpp"
#include "Quillcast_Mac/Model/StringRawValues.hpp"

namespace quillcast {

enum class SettingsTab { status = 0, pencil = 1, touch = 2, general = 3 };

inline constexpr std::array<SettingsTab, 4> allSettingsTabs{SettingsTab::status, SettingsTab::pencil,
                                                            SettingsTab::touch, SettingsTab::general};
inline constexpr std::array<std::string_view, 4> settingsTabRawValues{"connection", "pencil", "touch",
                                                                      "general"};

constexpr std::string_view rawValue(SettingsTab tab) {
    return enumRawValue(settingsTabRawValues, tab);
}
// Exactly the four raw values (case-sensitive); nothing for any other text ("status", "Pencil").
constexpr std::optional<SettingsTab> settingsTabFromRaw(std::string_view raw) {
    return enumFromRawValue<SettingsTab>(settingsTabRawValues, raw);
}

// What the page's update reminder leads to: nothing, an update check now, or the General pane.
enum class UpdateReminderStep { none, checkForUpdates, showGeneralPane };

// With an update available: a check when the General pane shows, else the General pane. In every other
// state nothing.
inline UpdateReminderStep updateReminderStep(const UpdateChecker::State& state, SettingsTab tab) {
    if (state.kind != UpdateChecker::State::Kind::available) return UpdateReminderStep::none;
    return tab == SettingsTab::general ? UpdateReminderStep::checkForUpdates
                                       : UpdateReminderStep::showGeneralPane;
}

}  // namespace quillcast
