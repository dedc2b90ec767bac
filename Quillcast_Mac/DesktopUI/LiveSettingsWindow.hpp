// The settings window on the desktop: the controller built with the live engine (WebKitGTK) in a GTK
// window with the desktop's own title bar, the desktop's clipboard and file chooser for the
// diagnostics, the window's own keys for the shortcut recorder, and the window's focus, size and close
// requests passed back to the controller and the application. Without a display no window can open: that is
// logged once, and the caller keeps the recorded stand-ins. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/DesktopUI/DesktopWindowController.hpp"

namespace quillcast {

namespace LiveSettingsWindow {

// The controller on the desktop, or nothing (logged once per process) when no window can open.
// `environment` gives the application and the rest; its engine, pasteboard and save panel are
// replaced by the live ones, and its key events too when it gives none.
std::shared_ptr<DesktopWindowController> make(std::shared_ptr<DesktopCoordinator> coordinator,
                                              std::vector<std::string> languages, bool persistent,
                                              DesktopWindowController::Environment environment);

// Whether a window can open in this process (GTK runs).
bool canOpen();

// Lets the workspace hand the product's links (website, privacy page, support mail, release notes)
// to the user's default programs; every other link stays recorded only. Nothing without GTK.
void openProductLinksOnDesktop();

// The product links the desktop may open.
bool isProductLink(const std::string& url);

}  // namespace LiveSettingsWindow

}  // namespace quillcast
