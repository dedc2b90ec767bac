// The menu-bar item on screen: the status item shows `menuBarIcon` named "Quillcast" and the menu of
// MenuBarRootView, built at once and again after every will-change notice of the coordinator or the
// update checker (the notices of one turn of the main queue coalesce into one rebuild, made once the
// new values are stored). The deferred rebuild holds this object weakly. Main thread only; own it by a
// shared_ptr.
#pragma once

#include <memory>

#include "Quillcast_Mac/MenuBar/MenuBarRootView.hpp"
#include "platform/AppKit/NSStatusItem.hpp"
#include "platform/Foundation/Subscription.hpp"

namespace quillcast {

class MenuBarStatusItem final : public std::enable_shared_from_this<MenuBarStatusItem> {
  public:
    static constexpr std::string_view accessibilityTitle = "Quillcast";

    // `updates` may be null (no checker to observe).
    static std::shared_ptr<MenuBarStatusItem> make(std::shared_ptr<platform::NSStatusItem> item,
                                                   const std::shared_ptr<MenuBarCoordinator>& coordinator,
                                                   const std::shared_ptr<UpdateChecker>& updates,
                                                   MenuBarCommands commands, ColorScheme colorScheme);

    const MenuBarMenu& menu() const { return menu_; }
    int rebuildCount() const { return rebuilds_; }
    // Builds the menu now and hands it to the status item.
    void rebuild();

  private:
    struct Private {};

  public:
    MenuBarStatusItem(Private, std::shared_ptr<platform::NSStatusItem> item, MenuBarRootView view);

  private:
    void scheduleRebuild();

    std::shared_ptr<platform::NSStatusItem> item_;
    MenuBarRootView view_;
    MenuBarMenu menu_;
    platform::SubscriptionSet observations_;
    bool rebuildScheduled_ = false;
    int rebuilds_ = 0;
};

}  // namespace quillcast
