// The live tray, on a private session bus with no StatusNotifier watcher (the indicator then shows in
// the X tray): the GTK menu follows the NSMenu it is given (labels, separators, sensitivity, the checked
// choice), an activation runs its action on the main queue after the click, an action may release the
// tray, and the icon is a PNG of twice the image's size in a private folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/AppKit/GtkStatusItem.hpp"
#include "tests/platform/Gtk/GtkSessionBus.hpp"
#include "tests/platform/Gtk/GtkTestSupport.hpp"

namespace quillcast::platform {
namespace {

using gtktest::FakeWatcher;
using gtktest::PrivateSessionBus;

std::shared_ptr<NSMenuItem> item(std::string title, bool enabled, std::function<void()> action = {}) {
    auto made = std::make_shared<NSMenuItem>();
    made->title = std::move(title);
    made->isEnabled = enabled;
    made->action = std::move(action);
    return made;
}

class GtkStatusItemLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!GtkStatusItem::isBuilt()) GTEST_SKIP() << "built without the indicator library";
        PrivateSessionBus::address();
        if (auto unavailable = gtktest::startGtk(executor)) QC_GTK_UNAVAILABLE(*unavailable);
        tray = GtkStatusItem::make();
        ASSERT_NE(tray, nullptr);
    }

    // A menu like the menu bar's: a status line, a divider, actions, and the mode picker.
    std::shared_ptr<NSMenu> menu(std::function<void()> connect, std::function<void(int)> pick) {
        auto made = std::make_shared<NSMenu>();
        made->addItem(item("●  iPad Pro · Connected · Wi-Fi", false));
        made->addItem(NSMenuItem::separator());
        made->addItem(item("Connect “Studio”", true, std::move(connect)));
        made->addItem(item("Check for Updates…", false, [] {}));
        auto picker = item("Mode", true);
        picker->submenu = std::make_shared<NSMenu>("Mode");
        for (int i = 0; i < 2; ++i) {
            auto option = item(i == 0 ? "Tablet" : "Mouse", true, [pick, i] { pick(i); });
            option->isChecked = i == 1;
            picker->submenu->addItem(option);
        }
        made->addItem(picker);
        return made;
    }

    // An 18 × 18 template image of a filled disc.
    static std::shared_ptr<NSImage> disc() {
        auto image = std::make_shared<NSImage>(CGSize{18, 18}, false, [](CGRect rect) {
            auto* context = currentCGContext();
            if (!context) return false;
            context->fillEllipse(rect);
            return true;
        });
        image->setTemplate(true);
        return image;
    }

    // The text of menu() as the tray shows it.
    static constexpr const char* menuText =
        "●  iPad Pro · Connected · Wi-Fi [disabled]\n"
        "---\n"
        "Connect “Studio”\n"
        "Check for Updates… [disabled]\n"
        "Mode\n"
        "  Tablet\n"
        "  Mouse [checked]\n";

    LiveExecutor& executor = LiveExecutor::shared();
    std::shared_ptr<GtkStatusItem> tray;
};

#if QUILLCAST_HAVE_GTK
TEST_F(GtkStatusItemLiveTest, ThePrivateBusHasNoStatusNotifierWatcher) {
    const auto& address = PrivateSessionBus::address();
    if (!address) GTEST_SKIP() << "no dbus-daemon: the tray runs with no session bus at all";
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(bus, nullptr) << error->message;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    gboolean owned = TRUE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    g_object_unref(bus);
    EXPECT_FALSE(owned);
}

TEST_F(GtkStatusItemLiveTest, AWatcherOnTheBusSeesTheItemTitledWithItsIconAndMenuAndClicksReachTheMainQueue) {
    const auto& address = PrivateSessionBus::address();
    if (!address) GTEST_SKIP() << "no dbus-daemon";
    tray.reset();
    FakeWatcher watcher(*address);
    ASSERT_TRUE(watcher.owned());
    tray = GtkStatusItem::make();
    tray->setAccessibilityTitle("Quillcast");
    tray->setImage(disc());
    int connects = 0;
    std::thread::id ranOn;
    tray->setMenu(menu(
        [&] {
            ++connects;
            ranOn = std::this_thread::get_id();
        },
        [](int) {}));
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return watcher.registered(); }));
    EXPECT_EQ(watcher.itemProperty(executor, "Title"), "Quillcast");
    EXPECT_EQ(watcher.itemProperty(executor, "IconName"), tray->iconPath());
    EXPECT_EQ(watcher.itemProperty(executor, "Status"), "Active");
    // The exported menu follows the GTK menu on the loop.
    gtktest::runUntil(executor, [&] { return watcher.menuText(executor) == menuText; });
    EXPECT_EQ(watcher.menuText(executor), menuText);

    ASSERT_TRUE(watcher.click(executor, 2));  // "Connect “Studio”"
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return connects == 1; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

#endif

TEST_F(GtkStatusItemLiveTest, TheGtkMenuMatchesItsModel) {
    tray->setAccessibilityTitle("Quillcast");
    EXPECT_EQ(tray->nativeTitle(), "Quillcast");
    tray->setMenu(menu([] {}, [](int) {}));
    EXPECT_EQ(tray->nativeMenuText(), menuText);
    gtktest::runFor(executor, 0.3);  // past the indicator's wait for a watcher, into the X tray
    tray->setMenu(menu([] {}, [](int) {}));
    EXPECT_EQ(tray->nativeMenuText(), menuText);
    auto underscore = std::make_shared<NSMenu>();
    underscore->addItem(item("Connect my_iPad", true, [] {}));
    tray->setMenu(underscore);
    EXPECT_EQ(tray->nativeMenuText(), "Connect my_iPad\n");
    tray->setMenu(std::make_shared<NSMenu>());  // replaced whole
    EXPECT_EQ(tray->nativeMenuText(), "");
}

TEST_F(GtkStatusItemLiveTest, ATrayReleasedBeforeItSettlesLeavesNothingBehind) {
    tray->setMenu(menu([] {}, [](int) {}));
    tray.reset();  // while the indicator still looks for a watcher on the bus
    gtktest::runFor(executor, 0.3);
    tray = GtkStatusItem::make();
    tray->setMenu(menu([] {}, [](int) {}));
    gtktest::runFor(executor, 0.3);
    tray.reset();  // settled in the X tray
    gtktest::runFor(executor, 0.1);
}

TEST_F(GtkStatusItemLiveTest, AnActivationRunsItsActionOnTheMainQueueAfterTheClick) {
    int connects = 0;
    std::vector<int> picked;
    std::thread::id ranOn;
    tray->setMenu(menu(
        [&] {
            ++connects;
            ranOn = std::this_thread::get_id();
        },
        [&](int i) { picked.push_back(i); }));
    ASSERT_TRUE(tray->activateNativeItem({2}));
    EXPECT_EQ(connects, 0);  // not inside GTK's signal
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return connects == 1; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    EXPECT_FALSE(tray->activateNativeItem({3}));  // disabled
    EXPECT_FALSE(tray->activateNativeItem({9}));
    ASSERT_TRUE(tray->activateNativeItem({4, 0}));
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return !picked.empty(); }));
    EXPECT_EQ(picked, std::vector<int>{0});
}

TEST_F(GtkStatusItemLiveTest, AnActionMayReleaseTheTrayAndAReplacedMenuStillRunsTheChosenAction) {
    int connects = 0;
    tray->setMenu(menu(
        [&] {
            ++connects;
            tray.reset();
        },
        [](int) {}));
    ASSERT_TRUE(tray->activateNativeItem({2}));
    tray->setMenu(menu([] {}, [](int) {}));  // a rebuild before the action runs
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return connects == 1; }));
    EXPECT_EQ(tray, nullptr);
}

TEST_F(GtkStatusItemLiveTest, TheIconIsAPngOfTwiceTheImageSizeInAPrivateFolderUnderANewNameEachTime) {
    auto image = disc();
    tray->setAccessibilityTitle("Quillcast");
    tray->setImage(image);
    const std::string first = tray->iconPath();
    ASSERT_FALSE(first.empty());
    struct stat file {
    }, folder{};
    ASSERT_EQ(stat(first.c_str(), &file), 0);
    const auto folderPath = first.substr(0, first.rfind('/'));
    ASSERT_EQ(stat(folderPath.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    FILE* png = std::fopen(first.c_str(), "rb");
    ASSERT_NE(png, nullptr);
    unsigned char header[24] = {};
    ASSERT_EQ(std::fread(header, 1, sizeof header, png), sizeof header);
    std::fclose(png);
    const auto big = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    EXPECT_EQ(big(16), 36);  // IHDR width
    EXPECT_EQ(big(20), 36);  // and height

    // The panel reloads a picture only under a name it has not seen; the old file goes.
    tray->setImage(image);
    const std::string second = tray->iconPath();
    EXPECT_NE(second, first);
    EXPECT_NE(stat(first.c_str(), &file), 0);
    ASSERT_EQ(stat(second.c_str(), &file), 0);
    tray.reset();
    EXPECT_NE(stat(second.c_str(), &file), 0) << "removed with the tray";
}

TEST_F(GtkStatusItemLiveTest, IconsLeftByEndedProcessesGoAndARunningOnesStays) {
    auto image = disc();
    tray->setImage(image);
    const std::string ours = tray->iconPath();
    const std::string folder = ours.substr(0, ours.rfind('/'));
    // No process has an identifier this large; process 1 runs as long as the system does.
    const std::string ended = folder + "/menu-bar-icon-2147483646-3.png";
    const std::string running = folder + "/menu-bar-icon-1-1.png";
    const std::string other = folder + "/notes.png";
    for (const auto& path : {ended, running, other}) std::fclose(std::fopen(path.c_str(), "w"));
    auto next = GtkStatusItem::make();
    next->setImage(image);
    struct stat file {};
    EXPECT_NE(stat(ended.c_str(), &file), 0);
    EXPECT_EQ(stat(running.c_str(), &file), 0);
    EXPECT_EQ(stat(other.c_str(), &file), 0);
    EXPECT_EQ(stat(ours.c_str(), &file), 0) << "the icon of a tray of this running process stays";
    EXPECT_NE(next->iconPath(), ours);
    for (const auto& path : {running, other}) ::unlink(path.c_str());
}

}  // namespace
}  // namespace quillcast::platform
