/*
 * Checks which menu items run their action when performed by index, and that an action can drop
 * the last owners of its own menu while it is still running.
 */
#include <gtest/gtest.h>

#include "platform/AppKit/NSMenu.hpp"
#include "platform/AppKit/NSStatusItem.hpp"

using namespace quillcast::platform;

namespace {

TEST(NSMenu, OnlyEnabledItemsWithAnActionPerformIt) {
    int runs = 0;
    NSMenu menu;
    auto item = [&](bool enabled, bool withAction) {
        auto made = std::make_shared<NSMenuItem>();
        made->isEnabled = enabled;
        if (withAction) made->action = [&] { ++runs; };
        return made;
    };
    menu.addItem(item(true, true));
    menu.addItem(item(false, true));
    menu.addItem(item(true, false));
    auto separator = NSMenuItem::separator();
    // The separator gets an action as well, so the false expected for it shows that having an
    // action is not enough.
    separator->action = [&] { ++runs; };
    menu.addItem(separator);
    const std::vector<bool> expected{true, false, false, false};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(menu.performActionForItemAt(i), expected[i]) << i;
    EXPECT_EQ(runs, 1);
    // Index 4 is one past the four items; the call ends the process instead of answering false.
    EXPECT_DEATH(menu.performActionForItemAt(4), "out of range");
}

TEST(NSMenu, AnActionMayReleaseItsMenuAndItsOwner) {
    auto status = std::make_shared<RecordedStatusItem>();
    auto menu = std::make_shared<NSMenu>();
    auto item = std::make_shared<NSMenuItem>();
    std::string seen;
    // The action's own captures outlive the release of everything that held the item.
    item->action = [&status, &seen, text = std::string("still here")]() mutable {
        status.reset();
        seen = text;
    };
    menu->addItem(std::move(item));
    status->setMenu(menu);
    // A raw pointer, since a shared_ptr would keep the menu alive and the release inside the
    // action would free nothing.
    NSMenu* raw = menu.get();
    menu.reset();
    EXPECT_TRUE(raw->performActionForItemAt(0));
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(seen, "still here");
}

}  // namespace
