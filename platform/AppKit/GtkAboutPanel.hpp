// The standard About panel on the desktop: a GtkAboutDialog with the bundle's name, its version and
// build ("0.1.0 (build 1)"), its copyright, and the credits' links: the first as the dialog's web site,
// the others as link buttons below it. Every link goes to `openLink` (the workspace), never straight to
// another program. One dialog: presenting again while it is open brings it to the front. Main thread,
// with GtkSession running.
#pragma once

#include <functional>
#include <string>

#include "platform/AppKit/NSApplication.hpp"
#include "platform/Foundation/Files.hpp"

namespace quillcast::platform::GtkAboutPanel {

// Shows the dialog; `closed` runs once when the user closes it (a second present of the open dialog
// keeps the first `closed`). False, and nothing shown, when GTK does not run.
bool present(const BundleInfo& bundle, const NSApplication::AboutPanelOptions& options,
             std::function<void(const std::string& url)> openLink, std::function<void()> closed);
// The open dialog as a GtkWidget; null when none is open (tests read and close it).
void* openDialog();

}  // namespace quillcast::platform::GtkAboutPanel
