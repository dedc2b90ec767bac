// The settings window's live desktop pieces with the real page: the desktop's clipboard and file
// chooser behind "copy" and "export", work from other queues and main-queue timers on the GTK
// thread, and a close after which nothing of the old controller runs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/AppKit/GtkPasteboard.hpp"
#include "platform/AppKit/GtkWindowBackend.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "tests/e2e/SettingsPageFixture.hpp"

namespace quillcast::e2e {
namespace {

// The open file chooser, if any.
GtkFileChooser* openChooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* entry = windows; entry; entry = entry->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(entry->data) && gtk_widget_get_visible(GTK_WIDGET(entry->data)))
            found = GTK_FILE_CHOOSER(entry->data);
    g_list_free(windows);
    return found;
}

// Answers the file chooser once it shows: saves to `path` once it shows the path's folder, or
// cancels. `proposed` receives the name it proposed.
void answerChooser(std::optional<std::string> path, std::shared_ptr<std::string> proposed) {
    platform::DispatchQueue::main()->asyncAfter(platform::DispatchTime::now() + 0.02, [path, proposed] {
        GtkFileChooser* chooser = openChooser();
        if (!chooser) return answerChooser(path, proposed);
        if (proposed->empty()) {
            if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
                *proposed = name;
                g_free(name);
            }
        }
        if (path) {
            const std::string folder = std::filesystem::path(*path).parent_path().string();
            gchar* current = gtk_file_chooser_get_current_folder(chooser);
            const bool there = current && folder == current;
            g_free(current);
            if (!there) {
                gtk_file_chooser_set_current_folder(chooser, folder.c_str());
                return answerChooser(path, proposed);
            }
            gtk_file_chooser_set_current_name(chooser, std::filesystem::path(*path).filename().c_str());
        }
        gtk_dialog_response(GTK_DIALOG(chooser), path ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    });
}

class SettingsWindowLiveTest : public SettingsPageLiveTest {
  protected:
    GtkWidget* widget() const { return static_cast<GtkWidget*>(engine->gtkWidget()); }
    // Hands the engine's widget the event (then frees it), as from the pointer.
    void deliver(GdkEvent* event) {
        gdk_event_set_device(event,
                             gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(widget(), event);
        gdk_event_free(event);
    }
    // A left-button event at (x, y) of the view.
    void sendButton(GdkEventType type, double x, double y) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget())));
        event->button.x = event->button.x_root = x;
        event->button.y = event->button.y_root = y;
        event->button.button = 1;
        deliver(event);
    }
    // The mouse at (x, y) with the left button held.
    void sendMotion(double x, double y) {
        GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
        event->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget())));
        event->motion.x = event->motion.x_root = x;
        event->motion.y = event->motion.y_root = y;
        event->motion.state = GDK_BUTTON1_MASK;
        deliver(event);
    }
};

TEST_F(SettingsWindowLiveTest, HeaderAndSidebarDragsMoveTheWindowAndAHeaderDoubleClickZoomsIt) {
    const auto& view = *controller->webView();
    ASSERT_TRUE(waitFor([&] { return !view.interactiveExclusionRects().empty(); }));
    auto& window = *controller->window();

    // A press alone is no drag; moving past the threshold is.
    sendButton(GDK_BUTTON_PRESS, 400, 20);
    sendMotion(401, 21);
    EXPECT_EQ(window.windowDragCount(), 0);
    sendMotion(430, 40);
    EXPECT_EQ(window.windowDragCount(), 1);
    sendButton(GDK_BUTTON_RELEASE, 430, 40);

    // The sidebar strip below its buttons drags too; a double click in the header zooms.
    sendButton(GDK_BUTTON_PRESS, 90, 500);
    sendMotion(120, 520);
    EXPECT_EQ(window.windowDragCount(), 2);
    sendButton(GDK_BUTTON_RELEASE, 120, 520);
    sendButton(GDK_BUTTON_PRESS, 400, 20);
    sendButton(GDK_BUTTON_RELEASE, 400, 20);
    sendButton(GDK_BUTTON_PRESS, 400, 20);
    sendButton(GDK_2BUTTON_PRESS, 400, 20);
    sendButton(GDK_BUTTON_RELEASE, 400, 20);
    EXPECT_EQ(window.zoomCount(), 1);
    EXPECT_EQ(window.windowDragCount(), 2);

    // Over a sidebar button the click belongs to the page.
    const JSON centre = evaluate(
        "(() => { const r = document.querySelector('#sidebar [data-pane=general]').getBoundingClientRect();"
        " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    sendButton(GDK_BUTTON_PRESS, centre[0].get<double>(), centre[1].get<double>());
    sendMotion(centre[0].get<double>() + 30, centre[1].get<double>() + 30);
    EXPECT_EQ(window.windowDragCount(), 2);
}

TEST_F(SettingsWindowLiveTest, CopyPutsTheDiagnosticsOnTheDesktopClipboard) {
    coordinator->report = "Quillcast Diagnostics\nroute usb";
    evaluate(
        "document.querySelector('#sidebar [data-pane=general]').click();"
        " document.getElementById('diagnostics-copy').click(); 0");
    ASSERT_TRUE(waitForPage("document.getElementById('diagnostics-result').textContent !== ''"));
    EXPECT_EQ(evaluate("document.getElementById('diagnostics-result').textContent"),
              "Copied to the clipboard.");
    auto clipboard = platform::GtkPasteboard::make();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(clipboard->currentText(), coordinator->report);
}

TEST_F(SettingsWindowLiveTest, ExportWritesTheChosenFileAndACancelledChooserSendsNothing) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("quillcast-export-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto target = folder / "report.txt";
    coordinator->report = "Quillcast Diagnostics\nexported";
    auto proposed = std::make_shared<std::string>();

    answerChooser(target.string(), proposed);
    evaluate("document.getElementById('diagnostics-export').click(); 0");
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(target); }));
    EXPECT_EQ(*proposed, "Quillcast-Diagnostics.txt");
    std::ifstream file(target);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), coordinator->report);

    answerChooser(std::nullopt, proposed);
    evaluate("document.getElementById('diagnostics-export').click(); 0");
    ASSERT_TRUE(waitFor([&] { return openChooser() == nullptr && !posted("export").empty(); }));
    gtktest::runFor(executor, 0.3);
    EXPECT_EQ(evaluate("document.getElementById('diagnostics-result').textContent"), "");
    std::filesystem::remove_all(folder);
}

TEST_F(SettingsWindowLiveTest, WorkFromAnotherQueueAndMainQueueTimersRunOnTheGtkThread) {
    const auto gtkThread = std::this_thread::get_id();
    auto queue = platform::DispatchQueue::make("com.quillcast.test.e2e");
    std::optional<bool> fromQueue, fromTimer;
    queue->async([&] {
        platform::DispatchQueue::main()->async([&] {
            fromQueue =
                std::this_thread::get_id() == gtkThread && g_main_context_is_owner(g_main_context_default());
        });
    });
    platform::DispatchQueue::main()->asyncAfter(platform::DispatchTime::now() + 0.05, [&] {
        fromTimer =
            std::this_thread::get_id() == gtkThread && g_main_context_is_owner(g_main_context_default());
    });
    ASSERT_TRUE(waitFor([&] { return fromQueue && fromTimer; }));
    EXPECT_TRUE(*fromQueue);
    EXPECT_TRUE(*fromTimer);

    // The bridge's coalesced push is a main-queue timer too: it reaches the page.
    coordinator->value.gamma = 1.75f;
    coordinator->changed();
    EXPECT_TRUE(waitForPage("document.querySelector('input[data-setting=gamma]').value === '1.75'"));
}

TEST_F(SettingsWindowLiveTest, AfterACloseNothingOfTheOldControllerRuns) {
    // The application drops the controller when its window closes, as the delegate does.
    auto observation = application.center()->addObserver(
        std::string(platform::NSApplication::windowWillCloseNotification), nullptr, nullptr,
        [&](const platform::Notification&) { controller.reset(); });
    ASSERT_TRUE(waitFor([&] { return controller->window()->isVisible(); }));
    auto* backend = dynamic_cast<platform::GtkWindowBackend*>(controller->window()->backend().get());
    ASSERT_NE(backend, nullptr);
    ASSERT_TRUE(waitFor([&] { return backend->isShown(); }));

    const std::weak_ptr<DesktopWindowController> weakController = controller;
    const std::weak_ptr<DesktopUIBridge> weakBridge = controller->bridge();
    const std::weak_ptr<platform::LiveWebKitHost> weakEngine = engine;
    engine.reset();
    coordinator->changed();  // an 80 ms push on its way
    controller->webView()->evaluateJavaScript("1", [](auto, auto) { ADD_FAILURE() << "a script came back"; });
    const auto messages = tee->messages.size();
    gtk_window_close(GTK_WINDOW(backend->gtkWindow()));  // the desktop's close button
    ASSERT_TRUE(waitFor([&] { return controller == nullptr; }));
    waitFor([&] { return weakController.expired() && weakBridge.expired() && weakEngine.expired(); });
    EXPECT_TRUE(weakController.expired());
    EXPECT_TRUE(weakBridge.expired());
    EXPECT_TRUE(weakEngine.expired());
    EXPECT_EQ(tee->messages.size(), messages);
    const int readsAfterClose = coordinator->reads;
    coordinator->changed();
    gtktest::runFor(executor, 0.2);
    EXPECT_EQ(coordinator->reads, readsAfterClose);
}

}  // namespace
}  // namespace quillcast::e2e
