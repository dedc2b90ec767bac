// The About dialog on the desktop: the bundle's name, version and build, and copyright; the first
// credit link as the dialog's web site and the others as link buttons, every link handed to the
// workspace; one dialog at a time, and its closing reported once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/AppKit/GtkAboutPanel.hpp"
#include "tests/platform/Gtk/GtkTestSupport.hpp"

#if QUILLCAST_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace quillcast::platform {
namespace {

#if QUILLCAST_HAVE_GTK

class GtkAboutPanelLiveTest : public ::testing::Test {
  protected:
    // Nothing can be presented before GTK has started. startGtk() gives a reason when it cannot be
    // used, and an empty result otherwise.
    void SetUp() override {
        if (auto reason = gtktest::startGtk(executor)) QC_GTK_UNAVAILABLE(*reason);
    }
    void TearDown() override {
        // The open dialog is shared by the whole process and outlives the test that presented it.
        // Left open, it would make the next test's present() keep the old dialog with the old
        // callbacks.
        if (auto* dialog = GtkAboutPanel::openDialog()) gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    // The two version entries end up in one string: "2.4.1" and "318" are shown as "2.4.1 (build
    // 318)".
    const BundleInfo bundle{PropertyList::Dictionary{
        {"CFBundleName", std::string("Quillcast")},
        {"CFBundleShortVersionString", std::string("2.4.1")},
        {"CFBundleVersion", std::string("318")},
        {"NSHumanReadableCopyright", std::string("Copyright © 2026 The Quillcast developers.")}}};
    // The credits are runs of text with an optional link. Runs without a link, here a line break
    // and spaces, only separate the others and give no button.
    const NSApplication::AboutPanelOptions options{{{"https://quillcast.example", "https://quillcast.example"},
                                                    {"\n", std::nullopt},
                                                    {"Privacy", "https://quillcast.example/privacy"},
                                                    {"    ", std::nullopt},
                                                    {"Support", "mailto:support@quillcast.example"},
                                                    {"    ", std::nullopt}},
                                                   true};
    LiveExecutor& executor = LiveExecutor::shared();
};

// The dialog's link buttons, in order.
std::vector<GtkLinkButton*> linkButtons(GtkWidget* widget) {
    std::vector<GtkLinkButton*> found;
    // A link button is itself a container in GTK, so the two checks are independent and not
    // alternatives. A button is added before its descendants, which keeps the order of the dialog.
    if (GTK_IS_LINK_BUTTON(widget)) found.push_back(GTK_LINK_BUTTON(widget));
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next) {
            auto more = linkButtons(GTK_WIDGET(child->data));
            found.insert(found.end(), more.begin(), more.end());
        }
        // The list is newly allocated for the caller, but the widgets in it still belong to their
        // container, so only the list is freed.
        g_list_free(children);
    }
    return found;
}

TEST_F(GtkAboutPanelLiveTest, ShowsTheBundleAndTheLinksAndHandsEveryLinkToTheWorkspace) {
    std::vector<std::string> opened;
    int closed = 0;
    ASSERT_TRUE(GtkAboutPanel::present(
        bundle, options, [&](const std::string& url) { opened.push_back(url); }, [&] { ++closed; }));
    auto* dialog = static_cast<GtkWidget*>(GtkAboutPanel::openDialog());
    ASSERT_NE(dialog, nullptr);
    auto* about = GTK_ABOUT_DIALOG(dialog);
    EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Quillcast");
    EXPECT_STREQ(gtk_about_dialog_get_version(about), "2.4.1 (build 318)");
    EXPECT_STREQ(gtk_about_dialog_get_copyright(about), "Copyright © 2026 The Quillcast developers.");
    EXPECT_STREQ(gtk_about_dialog_get_website(about), "https://quillcast.example");
    EXPECT_TRUE(gtktest::runUntil(executor, [&] { return gtk_widget_get_visible(dialog); }, 10));

    std::vector<std::pair<std::string, std::string>> buttons;
    for (auto* button : linkButtons(dialog)) {
        const char* uri = gtk_link_button_get_uri(button);
        if (std::string(uri) == "https://quillcast.example") continue;  // the dialog's own web site link
        buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(button)), uri);
    }
    EXPECT_EQ(buttons, (std::vector<std::pair<std::string, std::string>>{
                           {"Privacy", "https://quillcast.example/privacy"},
                           {"Support", "mailto:support@quillcast.example"}}));

    gboolean handled = FALSE;
    // Emitting the signal takes the same route as a click. `handled` is overwritten by each
    // emission, so the check below speaks for the last one, on the dialog itself.
    for (auto* button : linkButtons(dialog)) g_signal_emit_by_name(button, "activate-link", &handled);
    g_signal_emit_by_name(dialog, "activate-link", "https://quillcast.example", &handled);
    EXPECT_TRUE(handled);
    // Looks for each address instead of comparing the whole list, so neither the order nor a link
    // reported twice matters.
    EXPECT_NE(std::find(opened.begin(), opened.end(), "https://quillcast.example/privacy"), opened.end());
    EXPECT_NE(std::find(opened.begin(), opened.end(), "mailto:support@quillcast.example"), opened.end());
    EXPECT_NE(std::find(opened.begin(), opened.end(), "https://quillcast.example"), opened.end());
    EXPECT_EQ(closed, 0);
}

TEST_F(GtkAboutPanelLiveTest, OneDialogAtATimeAndItsCloseIsReportedOnce) {
    int firstClosed = 0, secondClosed = 0;
    ASSERT_TRUE(GtkAboutPanel::present(bundle, options, {}, [&] { ++firstClosed; }));
    auto* dialog = GtkAboutPanel::openDialog();
    // The second call succeeds but keeps the dialog that is already open, together with its first
    // close callback. That is why only `firstClosed` counts the close below.
    ASSERT_TRUE(GtkAboutPanel::present(bundle, options, {}, [&] { ++secondClosed; }));
    EXPECT_EQ(GtkAboutPanel::openDialog(), dialog);

    // GTK gives this response when the user closes the dialog's window. The dialog must be gone as
    // soon as the call returns, without a turn of the main loop.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(GtkAboutPanel::openDialog(), nullptr);
    EXPECT_EQ(firstClosed, 1);
    EXPECT_EQ(secondClosed, 0);

    // Once closed, the panel can be presented again.
    ASSERT_TRUE(GtkAboutPanel::present(bundle, options, {}, [&] { ++secondClosed; }));
    EXPECT_NE(GtkAboutPanel::openDialog(), nullptr);
}

#endif

}  // namespace
}  // namespace quillcast::platform
