// An item in the menu bar: its image, the text that names it for accessibility, and the menu it opens.
// The application keeps the item for as long as it should show; the menu is replaced whole whenever it
// changes. RecordedStatusItem keeps what was set, for tests and for a session without a display.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/AppKit/NSImage.hpp"
#include "platform/AppKit/NSMenu.hpp"

namespace quillcast::platform {

class NSStatusItem {
  public:
    virtual ~NSStatusItem() = default;
    virtual void setImage(std::shared_ptr<const NSImage> image) = 0;
    virtual void setAccessibilityTitle(std::string title) = 0;
    virtual void setMenu(std::shared_ptr<NSMenu> menu) = 0;
};

class RecordedStatusItem final : public NSStatusItem {
  public:
    void setImage(std::shared_ptr<const NSImage> image) override { image_ = std::move(image); }
    void setAccessibilityTitle(std::string title) override { title_ = std::move(title); }
    void setMenu(std::shared_ptr<NSMenu> menu) override {
        menu_ = std::move(menu);
        ++menuChanges_;
    }

    const std::shared_ptr<const NSImage>& image() const { return image_; }
    const std::string& accessibilityTitle() const { return title_; }
    const std::shared_ptr<NSMenu>& menu() const { return menu_; }
    int menuChanges() const { return menuChanges_; }

  private:
    std::shared_ptr<const NSImage> image_;
    std::string title_;
    std::shared_ptr<NSMenu> menu_;
    int menuChanges_ = 0;
};

}  // namespace quillcast::platform
