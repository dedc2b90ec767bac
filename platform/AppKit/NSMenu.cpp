/*
 * Removes items by position and runs their actions; an index out of range breaks a precondition,
 * while an item that cannot act just answers false.
 */
#include "platform/AppKit/NSMenu.hpp"

#include "platform/Precondition.hpp"

namespace quillcast::platform {

void NSMenu::removeItemAt(std::size_t index) {
    QC_PRECONDITION(index < items_.size(), "menu item index out of range");
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool NSMenu::performActionForItemAt(std::size_t index) {
    QC_PRECONDITION(index < items_.size(), "menu item index out of range");
    const std::shared_ptr<NSMenuItem> item = items_[index];
    if (item->isSeparator || !item->isEnabled || !item->action) return false;
    // Copied because the action may replace item->action while it runs.
    const std::function<void()> action = item->action;
    action();
    return true;
}

}  // namespace quillcast::platform
