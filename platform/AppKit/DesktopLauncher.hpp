// Hands a link to the user's default program for its kind (browser, mail client) through GIO.
// Main thread, with GtkSession running; false when it could not be handed over or GTK does not run.
#pragma once

#include <string>

namespace quillcast::platform::DesktopLauncher {

bool openWithDefaultHandler(const std::string& uri);

}  // namespace quillcast::platform::DesktopLauncher
