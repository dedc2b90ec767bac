/*
 * Launches the URI through GIO while a GTK session runs, logs only the reason of a failure, and
 * answers false in builds without GTK.
 */
#include "platform/AppKit/DesktopLauncher.hpp"

#include "platform/AppKit/GtkSession.hpp"
#include "platform/Log/Logger.hpp"

#if QUILLCAST_HAVE_GTK
#include <gio/gio.h>
#endif

namespace quillcast::platform::DesktopLauncher {

bool openWithDefaultHandler(const std::string& uri) {
#if QUILLCAST_HAVE_GTK
    if (!GtkSession::isRunning()) return false;
    GError* failure = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure);
    if (failure) {
        static const Logger log("com.quillcast.mac", "workspace");
        log.error("open_url_failed reason=%s", failure->message);
        // Freed only after logging, since the message belongs to the error.
        g_error_free(failure);
    }
    return opened;
#else
    (void)uri;
    return false;
#endif
}

}  // namespace quillcast::platform::DesktopLauncher
