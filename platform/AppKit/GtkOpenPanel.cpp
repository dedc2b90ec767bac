/*
 * Picks a GTK file chooser when a session runs, or else a panel that cancels at once.
 * beginSheetModal returns while the dialog is still open; the dialog owns a Sheet with the
 * completion, and answered turns the response into a URL, destroys the dialog and calls the
 * completion last. The panel and its sheets share the pointer behind openDialog, so a sheet can
 * clear it after the panel is gone.
 */
#include "platform/AppKit/GtkOpenPanel.hpp"

#include <algorithm>

#include "platform/AppKit/GtkSession.hpp"

#if QUILLCAST_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace quillcast::platform {

namespace {

// Answers every sheet at once as cancelled: where no panel can be shown, the user picked nothing.
class CancellingOpenPanel final : public NSOpenPanel {
  public:
    void beginSheetModal(const Request&, const std::shared_ptr<NSWindow>&, Completion completion) override {
        // Runs before beginSheetModal returns, unlike the GTK panel's completion, so callers must
        // be ready for both orders.
        if (completion) completion(ModalResponse::cancel, std::nullopt);
    }
};

}  // namespace

std::shared_ptr<NSOpenPanel> NSOpenPanel::live() {
    if (auto panel = GtkOpenPanel::make()) return panel;
    return std::make_shared<CancellingOpenPanel>();
}

#if QUILLCAST_HAVE_GTK

namespace {

// GTK's active top-level window, if any.
void* activeToplevel(const std::shared_ptr<NSWindow>&) {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* active = nullptr;
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_window_is_active(window)) {
            active = window;
            break;
        }
    }
    // Frees the list alone; the windows in it belong to GTK, so the returned pointer carries no
    // reference.
    g_list_free(windows);
    return active;
}

struct Sheet {
    NSOpenPanel::Completion completion;
    std::shared_ptr<void*> openDialog;
};

void answered(GtkDialog* dialog, gint response, gpointer data) {
    auto* sheet = static_cast<Sheet*>(data);
    // Stays empty on cancel, and also on an accept for which the chooser has no local path: the
    // completion then gets OK without a URL.
    std::optional<URL> url;
    const bool confirmed = response == GTK_RESPONSE_ACCEPT;
    if (confirmed) {
        if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            url = URL::fileURL(path, g_file_test(path, G_FILE_TEST_IS_DIR));
            g_free(path);
        }
    }
    // Moved to the stack because destroying the dialog frees the sheet that holds it.
    NSOpenPanel::Completion completion = std::move(sheet->completion);
    sheet->completion = nullptr;
    // If this panel opened a second dialog before the first was answered, the pointer names the
    // second and must survive the first one's answer.
    if (*sheet->openDialog == dialog) *sheet->openDialog = nullptr;
    // The sheet is freed with the dialog; the completion may start another sheet.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (completion)
        completion(confirmed ? NSOpenPanel::ModalResponse::OK : NSOpenPanel::ModalResponse::cancel,
                   std::move(url));
}

}  // namespace

std::shared_ptr<GtkOpenPanel> GtkOpenPanel::make(ParentResolver parent) {
    if (!GtkSession::isRunning()) return nullptr;
    if (!parent) parent = activeToplevel;
    return std::shared_ptr<GtkOpenPanel>(new GtkOpenPanel(std::move(parent)));
}

void GtkOpenPanel::beginSheetModal(const Request& request, const std::shared_ptr<NSWindow>& window,
                                   Completion completion) {
    const bool bundles = std::find(request.allowedContentTypes.begin(), request.allowedContentTypes.end(),
                                   applicationBundleType) != request.allowedContentTypes.end();
    // A chooser dialog selects either files or folders: directories alone give folder mode, while
    // directories and files together give file mode, unless application bundles are asked for.
    const bool folders = bundles || (request.canChooseDirectories && !request.canChooseFiles);
    auto* parent = static_cast<GtkWindow*>(parent_ ? parent_(window) : nullptr);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        bundles ? "Choose an Application" : "Open", parent,
        folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Destroying the dialog along with its parent would emit no response, and the completion would
    // never run.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), FALSE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.allowsMultipleSelection ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (bundles) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "Applications");
        gtk_file_filter_add_pattern(filter, "*.app");
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (request.directoryURL && request.directoryURL->isFileURL())
        gtk_file_chooser_set_current_folder(chooser, request.directoryURL->path().c_str());

    auto* sheet = new Sheet{std::move(completion), openDialog_};
    // Ties the sheet's lifetime to the dialog, so it is freed however the dialog ends.
    g_object_set_data_full(G_OBJECT(dialog), "quillcast-sheet", sheet,
                           [](gpointer data) { delete static_cast<Sheet*>(data); });
    g_signal_connect(dialog, "response", G_CALLBACK(answered), sheet);
    *openDialog_ = dialog;
    gtk_widget_show(dialog);
}

void* GtkOpenPanel::openDialog() const {
    return *openDialog_;
}

#else

std::shared_ptr<GtkOpenPanel> GtkOpenPanel::make(ParentResolver) {
    // A null panel makes NSOpenPanel::live fall back to the cancelling one.
    return nullptr;
}
void GtkOpenPanel::beginSheetModal(const Request&, const std::shared_ptr<NSWindow>&, Completion completion) {
    if (completion) completion(ModalResponse::cancel, std::nullopt);
}
void* GtkOpenPanel::openDialog() const {
    return nullptr;
}

#endif

}  // namespace quillcast::platform
