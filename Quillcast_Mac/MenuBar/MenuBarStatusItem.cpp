/*
 * Builds the native menu from the view and keeps it current. Change notices from both observed
 * objects go through one callback into a queued rebuild, which stores the new menu and then hands
 * its native form to the status item.
 */
#include "Quillcast_Mac/MenuBar/MenuBarStatusItem.hpp"

#include "Quillcast_Mac/MenuBar/MenuBarIcon.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

MenuBarStatusItem::MenuBarStatusItem(Private, std::shared_ptr<platform::NSStatusItem> item,
                                     MenuBarRootView view)
    : item_(std::move(item)), view_(std::move(view)) {}

std::shared_ptr<MenuBarStatusItem> MenuBarStatusItem::make(
    std::shared_ptr<platform::NSStatusItem> item, const std::shared_ptr<MenuBarCoordinator>& coordinator,
    const std::shared_ptr<UpdateChecker>& updates, MenuBarCommands commands, ColorScheme colorScheme) {
    QC_PRECONDITION(item && coordinator, "MenuBarStatusItem: a status item and a coordinator are required");
    // Private can be named only inside the class, so outside code has to come through here, and
    // the shared_ptr made here is what lets weak_from_this work later.
    auto made = std::make_shared<MenuBarStatusItem>(
        Private{}, std::move(item), MenuBarRootView(coordinator, updates, std::move(commands), colorScheme));
    made->item_->setImage(menuBarIcon());
    made->item_->setAccessibilityTitle(std::string(accessibilityTitle));
    // A strong capture would let the object's own subscriptions keep it alive.
    const std::weak_ptr<MenuBarStatusItem> weak = made;
    auto onChange = [weak] {
        if (auto self = weak.lock()) self->scheduleRebuild();
    };
    made->observations_.insert(coordinator->observable().subscribeObjectWillChange(onChange));
    if (updates) made->observations_.insert(updates->subscribeObjectWillChange(onChange));
    made->rebuild();
    return made;
}

void MenuBarStatusItem::scheduleRebuild() {
    // Three notices before the queued block runs give one rebuild: the first sets the flag, the
    // other two return here.
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    // The notice comes before the new value is stored: build after it, on the next turn.
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // Cleared before building, so a notice raised during the rebuild queues another one.
            self->rebuildScheduled_ = false;
            self->rebuild();
        }
    });
}

void MenuBarStatusItem::rebuild() {
    ++rebuilds_;
    menu_ = view_.body();
    item_->setMenu(menu_.nativeMenu());
}

}  // namespace quillcast
