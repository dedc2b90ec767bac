// The desktop's file chooser as the save panel: a modal GTK dialog that proposes the file name, offers
// plain-text files, and asks before it replaces a file. GLib's loop runs while it is open, so
// main-queue work goes on. Main thread only, with GtkSession running.
#pragma once

#include <memory>

#include "platform/AppKit/NSSavePanel.hpp"

namespace quillcast::platform {

class GtkSavePanel final : public NSSavePanel {
  public:
    // Nothing when GTK does not run.
    static std::shared_ptr<GtkSavePanel> make();
    std::optional<std::string> runModal(const Request& request) override;
};

}  // namespace quillcast::platform
