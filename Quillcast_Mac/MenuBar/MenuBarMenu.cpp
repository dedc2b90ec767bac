/*
 * Turns the item list into two outputs: a text form that keeps colours and symbol names, and
 * native menu objects that keep only what plain titles can carry. Both walk the items in order and
 * switch on the kind, so a new kind needs a case in each.
 */
#include "Quillcast_Mac/MenuBar/MenuBarMenu.hpp"

#include <cstdio>

namespace quillcast {

namespace {

std::string colorTag(const MenuBarColor& color) {
    switch (color.kind) {
        case MenuBarColor::Kind::green:
            return "green";
        case MenuBarColor::Kind::secondary:
            return "secondary";
        case MenuBarColor::Kind::grey: {
            char text[32];
            std::snprintf(text, sizeof text, "grey %.2f", color.white);
            return text;
        }
    }
    return "?";
}

// Neighbouring runs of equal colour share one tag pair: a green A, a green B and an uncoloured C
// give one green stretch AB followed by a bare C. An open tag is closed before another opens, so
// tags do not nest, and the last one is closed after the loop.
std::string renderRuns(const std::vector<MenuBarRun>& runs) {
    std::string out;
    std::optional<MenuBarColor> open;
    for (const MenuBarRun& run : runs) {
        if (run.color != open) {
            if (open) out += "</>";
            if (run.color) out.append("<").append(colorTag(*run.color)).append(">");
            open = run.color;
        }
        if (run.kind == MenuBarRun::Kind::text)
            out += run.text;
        else
            out.append("{").append(run.text).append("}");
    }
    if (open) out += "</>";
    return out;
}

}  // namespace

// A symbol or image with an empty plain text adds nothing here; its name is not used as a
// fallback.
std::string MenuBarMenu::plainText(const std::vector<MenuBarRun>& runs) {
    std::string out;
    for (const MenuBarRun& run : runs) out += run.kind == MenuBarRun::Kind::text ? run.text : run.plain;
    return out;
}

std::string MenuBarMenu::render() const {
    std::string out;
    for (const MenuBarItem& item : items) {
        switch (item.kind) {
            case MenuBarItem::Kind::text:
                out += renderRuns(item.runs);
                break;
            case MenuBarItem::Kind::divider:
                out += "---";
                break;
            case MenuBarItem::Kind::button:
                out += "[" + item.title + "]";
                if (!item.enabled) out += " (disabled)";
                break;
            case MenuBarItem::Kind::picker:
                out += item.title + ":";
                // A selected index past the end marks no option; the same holds for the check
                // marks in the native menu.
                for (std::size_t i = 0; i < item.options.size(); ++i)
                    out += (i == item.selected ? " (x) " : " ( ) ") + item.options[i];
                break;
        }
        out += "\n";
    }
    return out;
}

std::shared_ptr<platform::NSMenu> MenuBarMenu::nativeMenu() const {
    auto menu = std::make_shared<platform::NSMenu>();
    for (const MenuBarItem& item : items) {
        if (item.kind == MenuBarItem::Kind::divider) {
            menu->addItem(platform::NSMenuItem::separator());
            continue;
        }
        auto native = std::make_shared<platform::NSMenuItem>();
        switch (item.kind) {
            case MenuBarItem::Kind::text:
                // Colours and images of the runs are dropped here; disabling the item makes the
                // line a caption that cannot be chosen.
                native->title = plainText(item.runs);
                native->isEnabled = false;
                break;
            case MenuBarItem::Kind::button:
                native->title = item.title;
                native->isEnabled = item.enabled;
                native->action = item.action;
                break;
            case MenuBarItem::Kind::picker: {
                native->title = item.title;
                native->submenu = std::make_shared<platform::NSMenu>(item.title);
                for (std::size_t i = 0; i < item.options.size(); ++i) {
                    auto option = std::make_shared<platform::NSMenuItem>();
                    option->title = item.options[i];
                    option->isChecked = i == item.selected;
                    // Each option's action holds its own copy of select and its index, so the
                    // native menu still works after this value is gone. Without a select the
                    // option is left with no action.
                    if (item.select) option->action = [select = item.select, i] { select(i); };
                    native->submenu->addItem(std::move(option));
                }
                break;
            }
            case MenuBarItem::Kind::divider:
                break;
        }
        menu->addItem(std::move(native));
    }
    return menu;
}

}  // namespace quillcast
