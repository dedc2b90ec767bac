/*
 * Asks for a save path with a modal GTK file chooser and gives it back, or nothing when the user
 * cancels or closes the dialog. Each runModal() builds a fresh dialog from the request, blocks in
 * a nested main loop until there is a response, and destroys the dialog before returning. Without
 * GTK it answers nothing at once.
 */
#include "platform/AppKit/GtkSavePanel.hpp"

#include "platform/AppKit/GtkSession.hpp"

#if QUILLCAST_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace quillcast::platform {

std::shared_ptr<GtkSavePanel> GtkSavePanel::make() {
    if (!GtkSession::isRunning()) return nullptr;
    return std::make_shared<GtkSavePanel>();
}

#if QUILLCAST_HAVE_GTK

std::optional<std::string> GtkSavePanel::runModal(const Request& request) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    // Our own reference keeps the pointer valid up to the unref below, even if the dialog is
    // destroyed while its loop runs.
    g_object_ref_sink(dialog);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (request.directory) gtk_file_chooser_set_current_folder(chooser, request.directory->c_str());
    gtk_file_chooser_set_current_name(chooser, request.nameFieldStringValue.c_str());
    for (const auto& type : request.allowedContentTypes) {
        // Other types add no filter, so a request without this one lists files of every kind.
        if (type != "public.plain-text") continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "Plain text");
        gtk_file_filter_add_mime_type(filter, "text/plain");
        gtk_file_chooser_add_filter(chooser, filter);  // takes it
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    std::optional<std::string> chosen;
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
            chosen = std::string(path);
            g_free(path);
        }
    }
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    return chosen;
}

#else

std::optional<std::string> GtkSavePanel::runModal(const Request&) {
    return std::nullopt;
}

#endif

}  // namespace quillcast::platform
