// The live status item: an application indicator (a StatusNotifier item on the session bus, which the
// indicator library shows in the X tray when no watcher is on the bus, or when there is no bus at all)
// titled by the accessibility title. Its picture is the item's image rendered by cairo to a PNG in the
// user's 0700 runtime folder, a template image in the theme's text colour; its menu is a GtkMenu rebuilt
// from the NSMenu on every change (separators, sensitivity, submenus; checked items as radio marks).
// Choosing an enabled item runs its action on the main queue, after the menu has closed. Main thread
// only, with GtkSession running.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/AppKit/NSStatusItem.hpp"

namespace quillcast::platform {

class GtkStatusItem final : public NSStatusItem {
  public:
    // Whether this build has the indicator library (and GTK).
    static bool isBuilt();
    // Nothing when GTK does not run (no display) or the build has no indicator library.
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
    // The title the indicator carries.
    std::string nativeTitle() const;

    struct Native;

  private:
    explicit GtkStatusItem(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace quillcast::platform
