/*
 * Writes and reads plain text on the CLIPBOARD selection through GTK. make() yields an object only
 * while GtkSession runs; a build without GTK gets stubs that store nothing and read back nothing.
 */
#include "platform/AppKit/GtkPasteboard.hpp"

#include "platform/AppKit/GtkSession.hpp"

#if QUILLCAST_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace quillcast::platform {

std::shared_ptr<GtkPasteboard> GtkPasteboard::make() {
    if (!GtkSession::isRunning()) return nullptr;
    return std::make_shared<GtkPasteboard>();
}

#if QUILLCAST_HAVE_GTK

void GtkPasteboard::clearContents() {
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

void GtkPasteboard::setString(const std::string& text, std::string_view type) {
    if (type != stringType) return;
    // The length goes along, so GTK copies exactly these bytes and needs no terminator.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                           static_cast<gint>(text.size()));
}

std::optional<std::string> GtkPasteboard::currentText() const {
    // This runs the main loop until the selection's owner answers, so other callbacks may run
    // before it returns.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::nullopt;
    std::string value(text);
    g_free(text);
    return value;
}

#else

void GtkPasteboard::clearContents() {}
void GtkPasteboard::setString(const std::string&, std::string_view) {}
std::optional<std::string> GtkPasteboard::currentText() const {
    return std::nullopt;
}

#endif

}  // namespace quillcast::platform
