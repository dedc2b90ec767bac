// The live tray, on a private session bus with no StatusNotifier watcher (the indicator then shows in
// the X tray): the GTK menu follows the NSMenu it is given (labels, separators, sensitivity, the checked
// choice), an activation runs its action on the main queue after the click, an action may release the
// tray, and the icon is a PNG of twice the image's size in a private folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/AppKit/GtkStatusItem.hpp"
#include "tests/platform/Gtk/GtkTestSupport.hpp"

#if QUILLCAST_HAVE_GTK
#include <gio/gio.h>
#endif

extern char** environ;

namespace quillcast::platform {
namespace {

std::shared_ptr<NSMenuItem> item(std::string title, bool enabled, std::function<void()> action = {}) {
    auto made = std::make_shared<NSMenuItem>();
    made->title = std::move(title);
    made->isEnabled = enabled;
    made->action = std::move(action);
    return made;
}

// A session bus of the test's own, on which nothing is registered and nothing can be started on
// demand: started once per process, before anything in it connects to a session bus, and ended when the
// process exits.
class PrivateSessionBus {
  public:
    static const std::optional<std::string>& address() {
        static PrivateSessionBus bus;
        return bus.address_;
    }
    ~PrivateSessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (!config_.empty()) {
            // The configuration and the bus's socket.
            const std::string folder = config_.substr(0, config_.rfind('/'));
            if (DIR* dir = ::opendir(folder.c_str())) {
                while (const dirent* entry = ::readdir(dir))
                    if (entry->d_name[0] != '.') ::unlink((folder + "/" + entry->d_name).c_str());
                ::closedir(dir);
            }
            ::rmdir(folder.c_str());
        }
    }

  private:
    PrivateSessionBus() {
        const char* program = "/usr/bin/dbus-daemon";
        if (::access(program, X_OK) != 0) return;
        char folder[] = "/tmp/quillcast-bus-XXXXXX";
        if (!::mkdtemp(folder)) return;
        config_ = std::string(folder) + "/bus.conf";
        FILE* file = std::fopen(config_.c_str(), "w");
        if (!file) return;
        std::fprintf(
            file,
            "<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
            "<allow own=\"*\"/>"
            "</policy></busconfig>\n",
            folder);
        std::fclose(file);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 3);
        const std::string configArgument = "--config-file=" + config_;
        const char* argv[] = {program,      configArgument.c_str(), "--nofork",
                              "--nosyslog", "--print-address=3",    nullptr};
        const int spawned =
            ::posix_spawn(&pid_, program, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        if (line.empty()) return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 0);  // the accessibility bus lives on the desktop's own bus
        address_ = line;
    }

    pid_t pid_ = -1;
    std::string config_;
    std::optional<std::string> address_;
};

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

// The panel's side of the bus: owns the watcher's name, records the items that register, and reads
// their properties and menus as a panel does. Its replies arrive on the main loop.
class FakeWatcher {
  public:
    explicit FakeWatcher(const std::string& address) {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus_) {
            g_error_free(error);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
            "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
            "<property name='ProtocolVersion' type='i' access='read'/>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable{&FakeWatcher::onCall, &FakeWatcher::onGet, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned_ = result == 1;
            g_variant_unref(reply);
        }
    }
    ~FakeWatcher() {
        if (!bus_) return;
        if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    FakeWatcher(const FakeWatcher&) = delete;
    FakeWatcher& operator=(const FakeWatcher&) = delete;

    bool owned() const { return owned_; }
    bool registered() const { return !service_.empty(); }

    // A property of the registered item; nothing when the call fails.
    std::optional<std::string> itemProperty(LiveExecutor& executor, const char* name) {
        GVariant* reply = call(executor, "org.freedesktop.DBus.Properties", itemPath_.c_str(), "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!reply) return std::nullopt;
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        std::string value = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ||
                                    g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH)
                                ? g_variant_get_string(boxed, nullptr)
                                : g_variant_print(boxed, FALSE);
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return value;
    }

    // The item's exported menu as text, as GtkStatusItem::nativeMenuText writes the GTK menu.
    std::optional<std::string> menuText(LiveExecutor& executor) {
        GVariant* root = layout(executor);
        if (!root) return std::nullopt;
        std::string text;
        describe(root, -1, text);
        g_variant_unref(root);
        return text;
    }

    // Clicks the exported item at `index` of the top level, as the panel does; whether the item
    // answered.
    bool click(LiveExecutor& executor, gsize index) {
        GVariant* root = layout(executor);
        if (!root) return false;
        GVariant* children = g_variant_get_child_value(root, 2);
        gint32 id = -1;
        if (index < g_variant_n_children(children)) {
            GVariant* boxed = g_variant_get_child_value(children, index);
            GVariant* child = g_variant_get_variant(boxed);
            g_variant_get_child(child, 0, "i", &id);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        if (id < 0) return false;
        GVariant* reply = call(executor, "com.canonical.dbusmenu", menuPath_.c_str(), "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }

  private:
    // The exported menu's root node, (id, properties, children).
    GVariant* layout(LiveExecutor& executor) {
        const auto path = itemProperty(executor, "Menu");
        if (!path) return nullptr;
        menuPath_ = *path;
        GVariant* reply = call(executor, "com.canonical.dbusmenu", menuPath_.c_str(), "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!reply) return nullptr;
        GVariant* root = g_variant_get_child_value(reply, 1);
        g_variant_unref(reply);
        return root;
    }

    static void describe(GVariant* node, int depth, std::string& text) {
        GVariant* properties = g_variant_get_child_value(node, 1);
        if (depth >= 0) {
            text.append(static_cast<std::size_t>(depth) * 2, ' ');
            const char* type = nullptr;
            const char* label = nullptr;
            gboolean enabled = TRUE;
            gint32 toggled = 0;
            g_variant_lookup(properties, "type", "&s", &type);
            g_variant_lookup(properties, "label", "&s", &label);
            g_variant_lookup(properties, "enabled", "b", &enabled);
            g_variant_lookup(properties, "toggle-state", "i", &toggled);
            if (type && std::string(type) == "separator") {
                text.append("---\n");
            } else {
                text.append(label ? label : "");
                if (!enabled) text.append(" [disabled]");
                if (toggled == 1) text.append(" [checked]");
                text.append("\n");
            }
        }
        g_variant_unref(properties);
        GVariant* children = g_variant_get_child_value(node, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            describe(child, depth + 1, text);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
    }

    // Calls the registered item and runs the main loop for the reply.
    GVariant* call(LiveExecutor& executor, const char* interface, const char* path, const char* method,
                   GVariant* arguments) {
        struct Pending {
            bool done = false;
            GVariant* reply = nullptr;
        } pending;
        g_dbus_connection_call(
            bus_, service_.c_str(), path, interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* waiting = static_cast<Pending*>(data);
                waiting->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                waiting->done = true;
            },
            &pending);
        gtktest::runUntil(
            executor, [&] { return pending.done; }, 10);
        return pending.done ? pending.reply : nullptr;
    }

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        const gchar* item = nullptr;
        g_variant_get(parameters, "(&s)", &item);
        // An item names itself by its object path on the caller's connection, or by a bus name.
        self->service_ = item[0] == '/' ? sender : item;
        self->itemPath_ = item[0] == '/' ? item : "/StatusNotifierItem";
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError**, gpointer) {
        const std::string name = property;
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    bool owned_ = false;
    std::string service_;
    std::string itemPath_;
    std::string menuPath_;
};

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
