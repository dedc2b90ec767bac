// The open panel on GTK: a modal folder chooser for application bundles, starting in the requested
// folder, whose answer reaches the completion once (the chosen folder on Open, nothing on Cancel),
// also after the panel object was released.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/AppKit/GtkOpenPanel.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "tests/platform/Gtk/GtkTestSupport.hpp"
#include "tests/support/TemporaryDirectory.hpp"

#if QUILLCAST_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace quillcast::platform {
namespace {

// Drives a real GTK folder chooser through GtkOpenPanel and checks what its completion receives.
// SetUp starts GTK, then builds a panel and a request that begins in a temporary folder holding
// Paint.app. The open() helper shows the sheet and returns its dialog, to which the tests send
// responses in place of a user's button press. The completion from recordInto() writes into an
// Answer local to the test, and the assertions read that.
class GtkOpenPanelLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto unavailable = gtktest::startGtk(executor)) QC_GTK_UNAVAILABLE(*unavailable);
        panel = GtkOpenPanel::make();
        ASSERT_TRUE(panel);
        std::filesystem::create_directories(folder.path() + "/Paint.app/Contents");
        request.allowedContentTypes = {std::string(NSOpenPanel::applicationBundleType)};
        request.directoryURL = URL::fileURL(folder.path(), true);
    }

    // The response starts out as cancel, so alone it cannot tell a cancelled sheet from an
    // unanswered one; calls settles that, being 0 before the answer and 1 after it.
    struct Answer {
        int calls = 0;
        NSOpenPanel::ModalResponse response = NSOpenPanel::ModalResponse::cancel;
        std::optional<URL> url;
    };
    // The completion holds a reference to the Answer, which therefore has to outlive the last
    // call.
    NSOpenPanel::Completion recordInto(Answer& answer) {
        return [&answer](NSOpenPanel::ModalResponse response, std::optional<URL> url) {
            ++answer.calls;
            answer.response = response;
            answer.url = std::move(url);
        };
    }

#if QUILLCAST_HAVE_GTK
    // Shows a sheet whose answer goes into `answer`; the dialog, checked to be modal.
    GtkWidget* open(Answer& answer) {
        panel->beginSheetModal(request, window, recordInto(answer));
        auto* dialog = static_cast<GtkWidget*>(panel->openDialog());
        // GoogleTest's ASSERT macros need a void function, so a missing dialog is returned as null
        // and the caller asserts on it.
        if (dialog) {
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        }
        return dialog;
    }
#endif

    LiveExecutor& executor = LiveExecutor::shared();
    testing::TemporaryDirectory folder;
    NSOpenPanel::Request request;
    std::shared_ptr<GtkOpenPanel> panel;
    std::shared_ptr<NSWindow> window =
        std::make_shared<NSWindow>(CGRect{0, 0, 400, 300}, NSWindowStyleMask::titled);
};

TEST_F(GtkOpenPanelLiveTest, ChoosingABundleAnswersItsFolder) {
#if QUILLCAST_HAVE_GTK
    Answer answer;
    auto* dialog = open(answer);
    ASSERT_TRUE(dialog);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
    const std::string bundle = folder.path() + "/Paint.app";
    // The chooser loads its folder asynchronously, so a single selection may not take; it is
    // repeated until the chooser reports the bundle's path.
    ASSERT_TRUE(gtktest::runUntil(executor, [&] {
        gtk_file_chooser_select_filename(chooser, bundle.c_str());
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        const bool done = chosen && bundle == chosen;
        g_free(chosen);
        return done;
    }));
    EXPECT_EQ(answer.calls, 0);
    // The response signal is emitted synchronously, so the answer can be checked without running
    // the loop.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.response, NSOpenPanel::ModalResponse::OK);
    ASSERT_TRUE(answer.url);
    EXPECT_EQ(answer.url->path(), bundle);
    EXPECT_EQ(panel->openDialog(), nullptr);
#endif
}

TEST_F(GtkOpenPanelLiveTest, CancellingAnswersNothingChosenAndAReleasedPanelStillAnswers) {
#if QUILLCAST_HAVE_GTK
    Answer answer;
    auto* dialog = open(answer);
    ASSERT_TRUE(dialog);
    panel.reset();
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.response, NSOpenPanel::ModalResponse::cancel);
    EXPECT_FALSE(answer.url);
    // Runs the loop a little longer so that a second, late answer would show as calls == 2.
    gtktest::runFor(executor, 0.05);
    EXPECT_EQ(answer.calls, 1);
#endif
}

TEST_F(GtkOpenPanelLiveTest, TheLivePanelIsGTKsWhileGTKRuns) {
    EXPECT_TRUE(std::dynamic_pointer_cast<GtkOpenPanel>(NSOpenPanel::live()));
}

}  // namespace
}  // namespace quillcast::platform
