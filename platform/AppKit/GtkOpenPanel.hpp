// The open panel on GTK: a file chooser dialog, modal and transient for the window the panel is shown
// on (by default GTK's active top-level window, the settings window while it is key). Application
// bundles are folders, so a panel for them chooses folders, offering those named "*.app" first. The
// dialog lives until the user answers; its completion then runs once on the main thread, and runs
// even when the panel object was released meanwhile. Main thread, with GtkSession running.
#pragma once

#include <functional>
#include <memory>

#include "platform/AppKit/NSOpenPanel.hpp"

namespace quillcast::platform {

class GtkOpenPanel final : public NSOpenPanel {
  public:
    // The GtkWindow to make the dialog transient for when shown on `window`; null for none.
    using ParentResolver = std::function<void*(const std::shared_ptr<NSWindow>& window)>;

    // Nothing when GTK does not run (no display, or a build without GTK).
    static std::shared_ptr<GtkOpenPanel> make(ParentResolver parent = {});

    void beginSheetModal(const Request& request, const std::shared_ptr<NSWindow>& window,
                         Completion completion) override;
    // The dialog of the sheet now open, as a GtkWidget; null when none is open (tests answer it).
    void* openDialog() const;

  private:
    explicit GtkOpenPanel(ParentResolver parent) : parent_(std::move(parent)) {}

    ParentResolver parent_;
    std::shared_ptr<void*> openDialog_ = std::make_shared<void*>(nullptr);
};

}  // namespace quillcast::platform
