/*
 * Translates between key names and macOS virtual key codes, and rebuilds a chord from a key code
 * and event flags. One constant table feeds two indexes, one for each direction, which are built
 * together on the first lookup and only read afterwards. A new key therefore needs just a table
 * entry and a matching `count`.
 */
#include "Quillcast_Mac/Input/PencilKeyCodes.hpp"

#include <map>
#include <string>
#include <unordered_map>

namespace quillcast {

namespace {

// clang-format off
constexpr std::array<PencilKeyCodes::Entry, PencilKeyCodes::count> entries{{
    // Letters.
    {"KeyA", 0}, {"KeyB", 11}, {"KeyC", 8}, {"KeyD", 2}, {"KeyE", 14}, {"KeyF", 3}, {"KeyG", 5},
    {"KeyH", 4}, {"KeyI", 34}, {"KeyJ", 38}, {"KeyK", 40}, {"KeyL", 37}, {"KeyM", 46}, {"KeyN", 45},
    {"KeyO", 31}, {"KeyP", 35}, {"KeyQ", 12}, {"KeyR", 15}, {"KeyS", 1}, {"KeyT", 17}, {"KeyU", 32},
    {"KeyV", 9}, {"KeyW", 13}, {"KeyX", 7}, {"KeyY", 16}, {"KeyZ", 6},
    // Digits.
    {"Digit0", 29}, {"Digit1", 18}, {"Digit2", 19}, {"Digit3", 20}, {"Digit4", 21}, {"Digit5", 23},
    {"Digit6", 22}, {"Digit7", 26}, {"Digit8", 28}, {"Digit9", 25},
    // Function keys.
    {"F1", 122}, {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96}, {"F6", 97}, {"F7", 98}, {"F8", 100},
    {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111}, {"F13", 105}, {"F14", 107}, {"F15", 113},
    {"F16", 106}, {"F17", 64}, {"F18", 79}, {"F19", 80}, {"F20", 90},
    // Editing and punctuation ("Delete" is forward delete, "Enter" is Return).
    {"Space", 49}, {"Backspace", 51}, {"Delete", 117}, {"Tab", 48}, {"Enter", 36}, {"Escape", 53},
    {"Backquote", 50}, {"Minus", 27}, {"Equal", 24}, {"BracketLeft", 33}, {"BracketRight", 30},
    {"Backslash", 42}, {"Semicolon", 41}, {"Quote", 39}, {"Comma", 43}, {"Period", 47}, {"Slash", 44},
    // Navigation ("Insert" is the Help key position).
    {"ArrowUp", 126}, {"ArrowDown", 125}, {"ArrowLeft", 123}, {"ArrowRight", 124}, {"Home", 115},
    {"End", 119}, {"PageUp", 116}, {"PageDown", 121}, {"Insert", 114},
    // Numeric keypad.
    {"Numpad0", 82}, {"Numpad1", 83}, {"Numpad2", 84}, {"Numpad3", 85}, {"Numpad4", 86}, {"Numpad5", 87},
    {"Numpad6", 88}, {"Numpad7", 89}, {"Numpad8", 91}, {"Numpad9", 92}, {"NumpadAdd", 69},
    {"NumpadSubtract", 78}, {"NumpadDivide", 75}, {"NumpadMultiply", 67}, {"NumpadDecimal", 65},
    {"NumpadEqual", 81}, {"NumpadEnter", 76},
    // International ("IntlBackslash" is the ISO section key).
    {"IntlBackslash", 10}, {"IntlYen", 93}, {"IntlRo", 94},
}};
// clang-format on

struct Lookup {
    // The string views in both indexes point at the names in the constant table, which lives as
    // long as the program, so no text is copied.
    std::unordered_map<std::string_view, std::uint16_t> codeByName;
    std::map<std::uint16_t, std::string_view> nameByCode;
};

// Built on first use; the initialisation of a function-local static runs once even when two threads
// arrive together.
const Lookup& lookup() {
    static const Lookup table = [] {
        Lookup built;
        for (const auto& entry : entries) {
            // emplace keeps the first entry when a key repeats, so a second name for the same code
            // would be found by name but never returned for that code.
            built.codeByName.emplace(entry.name, entry.code);
            built.nameByCode.emplace(entry.code, entry.name);
        }
        return built;
    }();
    return table;
}

}  // namespace

const std::array<PencilKeyCodes::Entry, PencilKeyCodes::count>& PencilKeyCodes::table() {
    return entries;
}

std::optional<std::uint16_t> PencilKeyCodes::keyCode(std::string_view name) {
    const auto& map = lookup().codeByName;
    // The match is exact and case-sensitive: "KeyE" gives 14, "keye" gives nothing.
    auto found = map.find(name);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// Code 14 gives "KeyE"; a code absent from the table, such as 52, gives nothing, which also makes
// chord() fail.
std::optional<std::string_view> PencilKeyCodes::name(std::uint16_t keyCode) {
    const auto& map = lookup().nameByCode;
    auto found = map.find(keyCode);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// Code 14 with flags 0x120000 becomes "KeyE" with shift and primary. Flag bits other than the four
// modifier flags are ignored.
std::optional<PencilChord> PencilKeyCodes::chord(std::uint16_t keyCode, std::uint64_t flags) {
    auto keyName = name(keyCode);
    if (!keyName) return std::nullopt;
    PencilChord chord{std::string(*keyName), {}};
    using Modifier = PencilChord::Modifier;
    // Meta is left out because it shares the Command flag with primary; listing both would make
    // every Command chord invalid. A chord stored with meta thus comes back with primary. The
    // order is fixed too, and equality compares the modifier lists in order, so a chord stored as
    // shift, control does not equal the one rebuilt here as control, shift.
    for (Modifier modifier : {Modifier::control, Modifier::alt, Modifier::shift, Modifier::primary})
        if (flags & PencilChord::flag(modifier)) chord.mods.push_back(modifier);
    return chord;
}

}  // namespace quillcast
