// The desktop's session bus as the GTK tests see it: a private bus with nothing on it, and a fake
// panel (a StatusNotifier watcher) that reads the registered tray item and clicks its menu as a panel
// does. Test thread only; the watcher's calls run the live executor's main loop for their replies.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/platform/Gtk/GtkTestSupport.hpp"

#if QUILLCAST_HAVE_GTK
#include <gio/gio.h>
#endif

// Runs a dbus-daemon child for the tests and plays the tray host on it. The first
// PrivateSessionBus::address() call writes a configuration, spawns the daemon, reads its address
// from a pipe and exports it to the environment, so it has to come before GTK starts. FakeWatcher
// connects to that address and claims the watcher name; when an item registers, onCall stores
// where it lives. The property, menu and click methods then send their requests there through
// call(), which runs the main loop until the reply is in. If the daemon cannot be started, the
// address stays empty and callers have to check for that.
extern char** environ;

namespace quillcast::gtktest {

using platform::LiveExecutor;

// A session bus of the test's own, on which nothing is registered and nothing can be started on
// demand: started once per process, before anything in it connects to a session bus, and ended when the
// process exits.
class PrivateSessionBus {
  public:
    // The bus starts inside the first call, which also changes the environment; later calls return
    // the same value. The tray fixture calls this ahead of startGtk for that reason, even though
    // it ignores the result.
    static const std::optional<std::string>& address() {
        static PrivateSessionBus bus;
        return bus.address_;
    }
    ~PrivateSessionBus() {
        // The guard matters because kill with -1 would signal every process the user may signal.
        // Waiting afterwards reaps the child and ensures that the daemon has ended before its
        // folder is emptied.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (!config_.empty()) {
            // The configuration and the bus's socket.
            const std::string folder = config_.substr(0, config_.rfind('/'));
            // For a config_ of /tmp/quillcast-bus-Ab12Cd/bus.conf the folder is
            // /tmp/quillcast-bus-Ab12Cd. Its entries go first, since rmdir removes only an empty
            // directory.
            if (DIR* dir = ::opendir(folder.c_str())) {
                while (const dirent* entry = ::readdir(dir))
                    if (entry->d_name[0] != '.') ::unlink((folder + "/" + entry->d_name).c_str());
                ::closedir(dir);
            }
            ::rmdir(folder.c_str());
        }
    }

  private:
    // Each failing step returns early and leaves address_ empty; the destructor cleans up whatever
    // was made until then.
    PrivateSessionBus() {
        const char* program = "/usr/bin/dbus-daemon";
        if (::access(program, X_OK) != 0) return;
        char folder[] = "/tmp/quillcast-bus-XXXXXX";
        if (!::mkdtemp(folder)) return;
        // Recorded before the file is opened, so the folder is removed at exit even if fopen
        // fails.
        config_ = std::string(folder) + "/bus.conf";
        FILE* file = std::fopen(config_.c_str(), "w");
        if (!file) return;
        // The daemon makes its socket in the same folder, which is why the destructor sweeps the
        // whole folder and not just bus.conf. No service directory is listed, so the bus has
        // nothing to activate.
        std::fprintf(
            file,
            "<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
            "<allow own=\"*\"/>"
            "</policy></busconfig>\n",
            folder);
        std::fclose(file);
        int out[2];
        // Both pipe ends close on exec; the child gets the write end only as descriptor 3, the one
        // named in --print-address.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 3);
        // With --nofork the spawned process is the daemon itself, so pid_ is the process to kill
        // later.
        const std::string configArgument = "--config-file=" + config_;
        const char* argv[] = {program,      configArgument.c_str(), "--nofork",
                              "--nosyslog", "--print-address=3",    nullptr};
        const int spawned =
            ::posix_spawn(&pid_, program, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            // posix_spawn leaves the pid unspecified on failure, so it is reset to keep the
            // destructor from signalling a stranger.
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // Reads up to the newline. The parent has already closed its own write end, so a daemon
        // that dies without printing gives end of file instead of a read that blocks forever.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        // With no address the environment is left alone, but pid_ stays set, so the child is still
        // ended at exit.
        if (line.empty()) return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 0);  // the accessibility bus lives on the desktop's own bus
        address_ = line;
    }

    pid_t pid_ = -1;
    std::string config_;
    std::optional<std::string> address_;
};

#if QUILLCAST_HAVE_GTK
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
        // The object is exported before the name is requested, so whoever sees the name appear
        // finds the object there. The callbacks receive this as their data pointer.
        registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // In the D-Bus protocol, flag 4 refuses to wait in a queue for the name and a result of 1
        // means primary owner. A failed call leaves owned_ false.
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
        // Unregistered first because the callbacks point at this object; closing the connection
        // then gives up the bus name.
        if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    FakeWatcher(const FakeWatcher&) = delete;
    FakeWatcher& operator=(const FakeWatcher&) = delete;

    bool owned() const { return owned_; }
    // Turns true once onCall has stored a service. Wait for it before reading properties, the menu
    // or clicking, since those calls need the stored service and path.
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
        // Starting at -1 leaves the root itself out and puts its children at depth 0 without
        // indent; an entry of a submenu is at depth 1 and gets two spaces.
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
        // Stays -1 when the index is past the end, and then no event is sent. Separators count: in
        // the tray test index 2 is the entry after the status line and the divider.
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
        // A reply shows only that the item took the event; the action may run later, so tests wait
        // for its effect separately.
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }

  private:
    // The exported menu's root node, (id, properties, children).
    GVariant* layout(LiveExecutor& executor) {
        // The path is read afresh on each call and kept in menuPath_, which click() uses for its
        // Event.
        const auto path = itemProperty(executor, "Menu");
        if (!path) return nullptr;
        menuPath_ = *path;
        // Asks for the tree below the root, id 0, with no depth limit (-1) and, through the empty
        // name list, with all properties.
        GVariant* reply = call(executor, "com.canonical.dbusmenu", menuPath_.c_str(), "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!reply) return nullptr;
        // The layout follows the revision number in the reply. The child value has its own
        // reference, so the reply can be released here; the caller releases the root.
        GVariant* root = g_variant_get_child_value(reply, 1);
        g_variant_unref(reply);
        return root;
    }

    static void describe(GVariant* node, int depth, std::string& text) {
        GVariant* properties = g_variant_get_child_value(node, 1);
        if (depth >= 0) {
            text.append(static_cast<std::size_t>(depth) * 2, ' ');
            // A lookup that finds nothing leaves its variable untouched, so these initial values
            // stand for absent properties: an entry without "enabled" counts as enabled. The two
            // strings point into properties and must not be used after its release.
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
            // Children are stored as an array of variants, so each one is unwrapped before the
            // recursion.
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
        // Lives on this stack frame while the callback writes to it, so the wait below has to
        // outlast the call's own 5000 ms timeout. A failed or timed-out call still sets done, with
        // a null reply.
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

    // With sender :1.5, the argument /org/x gives service :1.5 and path /org/x, while org.x.Item
    // gives that name and the path /StatusNotifierItem. A later registration replaces the earlier
    // one.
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
        // The only declared property left is RegisteredStatusNotifierItems, whose type is a string
        // array.
        return g_variant_new_strv(nullptr, 0);
    }

    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    bool owned_ = false;
    std::string service_;
    std::string itemPath_;
    std::string menuPath_;
};
#endif

}  // namespace quillcast::gtktest
