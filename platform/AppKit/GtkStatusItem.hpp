// The live status item: a GTK status icon (the system tray of the X desktop) titled by the
// accessibility title, its picture the item's template image rendered by cairo in the theme's text
// colour, and its menu a GtkMenu rebuilt from the NSMenu on every change (separators, sensitivity,
// submenus; checked items as radio marks). Choosing an enabled item runs its action on the main
// queue, after the menu has closed. Main thread only, with GtkSession running.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/AppKit/NSStatusItem.hpp"

namespace quillcast::platform {

class GtkStatusItem final : public NSStatusItem {
  public:
    // Nothing when GTK does not run (no display, or a build without GTK).
    static std::shared_ptr<GtkStatusItem> make();
    ~GtkStatusItem() override;

    void setImage(std::shared_ptr<const NSImage> image) override;
    void setAccessibilityTitle(std::string title) override;
    void setMenu(std::shared_ptr<NSMenu> menu) override;

    // The GTK menu as text, one line per item, submenu items indented by two spaces: "---" for a
    // separator, else the label, then " [disabled]" and " [checked]" as they apply.
    std::string nativeMenuText() const;
    // Activates the GTK item at `path` (indices into the menu, then its submenus), as a click does;
    // false when there is none.
    bool activateNativeItem(const std::vector<std::size_t>& path);
    // The PNG file the icon shows; empty before an image is set.
    const std::string& iconPath() const;

    struct Native;

  private:
    explicit GtkStatusItem(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace quillcast::platform
