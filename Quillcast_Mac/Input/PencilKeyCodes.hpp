// The keys a pencil shortcut can press: 102 key names (the W3C UI Events "code" of a physical key, as
// the settings page records them) and the macOS virtual key code of each key position (ANSI layout).
// Names and codes are both unique, so either finds the other. The lookup maps are built once, on first
// use from any thread, and are read-only afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Input/PencilChord.hpp"

namespace quillcast {

struct PencilKeyCodes {
    PencilKeyCodes() = delete;

    struct Entry {
        std::string_view name;
        std::uint16_t code;
    };
    static constexpr std::size_t count = 102;

    // The whole table, grouped as letters, digits, function keys, editing and punctuation, navigation,
    // keypad and international keys.
    static const std::array<Entry, count>& table();

    // The virtual key code of a name (exact, case-sensitive); nothing for a name not in the table.
    static std::optional<std::uint16_t> keyCode(std::string_view name);
    // The name of a virtual key code; nothing for a code not in the table.
    static std::optional<std::string_view> name(std::uint16_t keyCode);

    // The chord of a key pressed with keyboard modifier flags: the key's name, and the modifiers in the
    // order control, alt, shift, primary (Command). "Meta" is never produced; other flag bits are
    // ignored. Nothing when the key is not in the table.
    static std::optional<PencilChord> chord(std::uint16_t keyCode, std::uint64_t flags);
};

}  // namespace quillcast
