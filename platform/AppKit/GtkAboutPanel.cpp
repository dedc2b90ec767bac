/*
 * Builds one GtkAboutDialog and keeps its widget and two callbacks in a function-local static that
 * the signal handlers read, so they need no user data. An activated link goes through onLink to
 * openLink. A dialog response destroys the widget, and its destroy signal clears the static, then
 * runs closed.
 */
#include "platform/AppKit/GtkAboutPanel.hpp"

#include "platform/AppKit/GtkSession.hpp"

#if QUILLCAST_HAVE_GTK

#include <gtk/gtk.h>

namespace quillcast::platform::GtkAboutPanel {

namespace {

struct Dialog {
    GtkWidget* widget = nullptr;
    std::function<void(const std::string&)> openLink;
    std::function<void()> closed;
};

Dialog& current() {
    static Dialog dialog;
    return dialog;
}

// TRUE ends the signal before GTK's default handler, which would open the link itself; with no
// openLink set, a click does nothing.
gboolean onLink(GtkWidget*, const gchar* uri, gpointer) {
    if (current().openLink && uri) current().openLink(uri);
    return TRUE;  // handled: the workspace decides
}

gboolean onLinkButton(GtkLinkButton* button, gpointer) {
    return onLink(nullptr, gtk_link_button_get_uri(button), nullptr);
}

void onDestroy(GtkWidget*, gpointer) {
    // Taken out before the reset, which would discard it, and run last, so a callback that calls
    // present again finds no open dialog and builds a new one.
    auto closed = std::move(current().closed);
    current() = Dialog{};
    if (closed) closed();
}

// "0.1.0 (build 1)", or what the bundle has of it.
std::string versionText(const BundleInfo& bundle) {
    const auto version = bundle.shortVersionString();
    const auto build = bundle.version();
    if (version && build) return *version + " (build " + *build + ")";
    if (build) return "build " + *build;
    // A version "0.1.0" without a build gives "0.1.0"; a bundle with neither gives an empty
    // string.
    return version.value_or("");
}

}  // namespace

bool present(const BundleInfo& bundle, const NSApplication::AboutPanelOptions& options,
             std::function<void(const std::string& url)> openLink, std::function<void()> closed) {
    if (!GtkSession::isRunning()) return false;
    Dialog& dialog = current();
    if (dialog.widget) {
        // The open dialog also keeps its first openLink and options; those of this call are
        // dropped.
        gtk_window_present(GTK_WINDOW(dialog.widget));
        return true;
    }
    GtkWidget* widget = gtk_about_dialog_new();
    auto* about = GTK_ABOUT_DIALOG(widget);
    const std::string name = bundle.name().value_or("Quillcast");
    gtk_about_dialog_set_program_name(about, name.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), ("About " + name).c_str());
    gtk_about_dialog_set_version(about, versionText(bundle).c_str());
    if (const auto copyright = bundle.copyright()) gtk_about_dialog_set_copyright(about, copyright->c_str());
    if (options.applicationIcon) gtk_about_dialog_set_logo_icon_name(about, "input-tablet");
    GtkWidget* links = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_halign(links, GTK_ALIGN_CENTER);
    bool first = true;
    for (const auto& run : options.credits) {
        // Plain credits are skipped: of the runs text, link A, link B, A becomes the web site and
        // B a button.
        if (!run.link) continue;
        if (first) {
            gtk_about_dialog_set_website(about, run.link->c_str());
            gtk_about_dialog_set_website_label(about, run.text.c_str());
            first = false;
            continue;
        }
        GtkWidget* button = gtk_link_button_new_with_label(run.link->c_str(), run.text.c_str());
        g_signal_connect(button, "activate-link", G_CALLBACK(&onLinkButton), nullptr);
        gtk_box_pack_start(GTK_BOX(links), button, FALSE, FALSE, 0);
    }
    gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(widget))), links, FALSE, FALSE, 0);
    // Presenting the dialog does not show widgets added to it, so the box and its buttons are
    // shown here.
    gtk_widget_show_all(links);
    g_signal_connect(widget, "activate-link", G_CALLBACK(&onLink), nullptr);
    // The Close button only emits a response; destroying the widget here is what leads to
    // onDestroy.
    g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    g_signal_connect(widget, "destroy", G_CALLBACK(&onDestroy), nullptr);
    dialog.widget = widget;
    dialog.openLink = std::move(openLink);
    dialog.closed = std::move(closed);
    gtk_window_present(GTK_WINDOW(widget));
    return true;
}

void* openDialog() {
    return current().widget;
}

}  // namespace quillcast::platform::GtkAboutPanel

#else

namespace quillcast::platform::GtkAboutPanel {

bool present(const BundleInfo&, const NSApplication::AboutPanelOptions&, std::function<void(const std::string&)>,
             std::function<void()>) {
    return false;
}
void* openDialog() {
    return nullptr;
}

}  // namespace quillcast::platform::GtkAboutPanel

#endif
