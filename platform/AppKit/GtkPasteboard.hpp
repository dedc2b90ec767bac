// The desktop's clipboard as the general pasteboard: the copy action's text goes to the CLIPBOARD
// selection, where any program pastes it. Main thread only, with GtkSession running.
#pragma once

#include <memory>

#include "platform/AppKit/NSPasteboard.hpp"

namespace quillcast::platform {

class GtkPasteboard final : public NSPasteboard {
  public:
    // Nothing when GTK does not run.
    static std::shared_ptr<GtkPasteboard> make();
    void clearContents() override;
    // Plain text only; other types are not offered to the desktop.
    void setString(const std::string& text, std::string_view type) override;
    // What the clipboard holds as text now (for tests); nothing when it holds none.
    std::optional<std::string> currentText() const;
};

}  // namespace quillcast::platform
