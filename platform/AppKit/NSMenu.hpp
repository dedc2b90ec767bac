// A menu as code that adjusts it before it opens sees it: an ordered list of items, each with a title
// and an optional identifier, and, for menus the application builds itself, whether it is a
// separator, enabled, checked, its action and its submenu. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillcast::platform {

class NSMenu;

struct NSMenuItem {
    std::string title;
    std::optional<std::string> identifier;
    bool isSeparator = false;
    bool isEnabled = true;
    bool isChecked = false;  // the item's on state (a check or radio mark)
    std::function<void()> action = {};
    std::shared_ptr<NSMenu> submenu = {};

    static std::shared_ptr<NSMenuItem> separator() {
        auto item = std::make_shared<NSMenuItem>();
        item->isSeparator = true;
        return item;
    }
};

class NSMenu {
  public:
    explicit NSMenu(std::string title = {}) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    const std::vector<std::shared_ptr<NSMenuItem>>& items() const { return items_; }
    void addItem(std::shared_ptr<NSMenuItem> item) { items_.push_back(std::move(item)); }
    // REQUIRES: index < items().size().
    void removeItemAt(std::size_t index);
    // Removes every item for which `remove` answers true, keeping the order of the rest.
    template <typename Predicate>
    void removeItemsIf(Predicate remove) {
        std::erase_if(items_, [&](const std::shared_ptr<NSMenuItem>& item) { return remove(*item); });
    }

    // What choosing the item at `index` does: runs its action when it is enabled and has one, and
    // answers whether it ran. The action may release this menu (and whoever owns it): the item and a
    // copy of its action outlive the call. REQUIRES: index < items().size().
    bool performActionForItemAt(std::size_t index);

  private:
    std::string title_;
    std::vector<std::shared_ptr<NSMenuItem>> items_;
};

}  // namespace quillcast::platform
