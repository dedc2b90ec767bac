// A menu as code that adjusts it before it opens sees it: an ordered list of items, each with a title
// and an optional identifier. Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillcast::platform {

struct NSMenuItem {
    std::string title;
    std::optional<std::string> identifier;
};

class NSMenu {
  public:
    const std::vector<std::shared_ptr<NSMenuItem>>& items() const { return items_; }
    void addItem(std::shared_ptr<NSMenuItem> item) { items_.push_back(std::move(item)); }
    // REQUIRES: index < items().size().
    void removeItemAt(std::size_t index);
    // Removes every item for which `remove` answers true, keeping the order of the rest.
    template <typename Predicate>
    void removeItemsIf(Predicate remove) {
        std::erase_if(items_, [&](const std::shared_ptr<NSMenuItem>& item) { return remove(*item); });
    }

  private:
    std::vector<std::shared_ptr<NSMenuItem>> items_;
};

}  // namespace quillcast::platform
