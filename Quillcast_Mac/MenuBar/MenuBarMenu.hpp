// The menu-bar menu as a value: its items top to bottom (text lines of coloured runs with inline
// symbols, dividers, buttons with their enabled state and action, pickers with their options), a text
// rendering for tests and logs, and the plain NSMenu the status item shows. Built on the main thread;
// actions run there.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AppKit/NSImage.hpp"
#include "platform/AppKit/NSMenu.hpp"

namespace quillcast {

struct MenuBarColor {
    enum class Kind { green, secondary, grey };
    Kind kind = Kind::secondary;
    double white = 0;  // grey: the sRGB white level

    static MenuBarColor green() { return {Kind::green, 0}; }
    static MenuBarColor secondary() { return {Kind::secondary, 0}; }
    static MenuBarColor grey(double white) { return {Kind::grey, white}; }
    friend bool operator==(const MenuBarColor&, const MenuBarColor&) = default;
};

// One piece of a text line: verbatim text, a system symbol by name, or an image shown as a template.
struct MenuBarRun {
    enum class Kind { text, symbol, image };
    Kind kind = Kind::text;
    std::string text;  // the text, or the symbol's or image's name
    std::shared_ptr<const platform::NSImage> image;
    std::optional<MenuBarColor> color;
    // What stands for a symbol or image where only plain text can show.
    std::string plain;
};

struct MenuBarItem {
    enum class Kind { text, divider, button, picker };
    Kind kind = Kind::text;
    std::vector<MenuBarRun> runs;  // text
    std::string title;             // button, picker
    bool enabled = true;
    std::function<void()> action;      // button
    std::vector<std::string> options;  // picker
    std::size_t selected = 0;
    std::function<void(std::size_t option)> select;
};

struct MenuBarMenu {
    std::vector<MenuBarItem> items;

    // One line per item: a text line as its runs (a symbol or image as "{name}", a coloured stretch as
    // "<green>…</>", "<secondary>…</>" or "<grey 0.48>…</>"), a divider as "---", a button as
    // "[Title]" with " (disabled)" when it is, a picker as "Title: (x) Chosen ( ) Other".
    std::string render() const;
    // The runs of a text line as plain text.
    static std::string plainText(const std::vector<MenuBarRun>& runs);
    // The native menu: text lines as disabled items of plain text, dividers as separators, buttons as
    // items with their enabled state and action, a picker as an item whose submenu holds its options
    // with the chosen one checked.
    std::shared_ptr<platform::NSMenu> nativeMenu() const;
};

}  // namespace quillcast
