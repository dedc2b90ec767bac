#include "platform/AppKit/GtkStatusItem.hpp"

#include "platform/AppKit/GtkSession.hpp"

#if QUILLCAST_HAVE_GTK && QUILLCAST_HAVE_APPINDICATOR

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/CoreGraphics/CairoCGContext.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/IntegerParsing.hpp"

namespace quillcast::platform {

namespace {

// The indicator's identifier on the bus; the panel groups and orders items by it.
constexpr const char* indicatorId = "quillcast";

// The icon is drawn at twice its size in points, for sharp pixels on dense screens.
constexpr double iconScale = 2;

// The folder of the process's runtime files (0700).
std::optional<std::string> runtimeFolder() {
    std::string folder = g_get_user_runtime_dir();
    folder.append("/quillcast");
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return std::nullopt;
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    return folder;
}

// Removes the icons that processes no longer running left in `folder` (one that was stopped by a
// signal); a running instance's icon stays.
void removeStaleIcons(const std::string& folder) {
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return;
    constexpr std::string_view prefix = "menu-bar-icon-";
    while (const char* name = g_dir_read_name(dir)) {
        const std::string_view entry(name);
        if (!entry.starts_with(prefix) || !entry.ends_with(".png")) continue;
        const auto digits = entry.substr(prefix.size(), entry.find('-', prefix.size()) - prefix.size());
        const auto pid = parseInteger<pid_t>(digits, 10);
        if (!pid || *pid <= 0 || *pid == getpid()) continue;
        if (kill(*pid, 0) != 0 && errno == ESRCH) unlink((folder + "/" + std::string(entry)).c_str());
    }
    g_dir_close(dir);
}

// The theme's text colour, as a label shows it.
GdkRGBA themeTextColor() {
    GtkWidget* label = gtk_label_new("");
    g_object_ref_sink(label);
    GdkRGBA color{0, 0, 0, 1};
    gtk_style_context_get_color(gtk_widget_get_style_context(label), GTK_STATE_FLAG_NORMAL, &color);
    g_object_unref(label);
    return color;
}

// Paints every pixel in `color`, keeping its coverage (a template image is drawn in black).
void tint(GdkPixbuf* pixbuf, const GdkRGBA& color) {
    if (!gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4) return;
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const auto channel = [](double v) {
        return static_cast<guchar>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            guchar* p = pixels + y * stride + x * 4;
            p[0] = channel(color.red);
            p[1] = channel(color.green);
            p[2] = channel(color.blue);
            p[3] = static_cast<guchar>(std::lround(p[3] * std::clamp(color.alpha, 0.0, 1.0)));
        }
    }
}

}  // namespace

struct GtkStatusItem::Native {
    // The indicator registers with the panel's StatusNotifier watcher when one is on the session bus,
    // and shows itself in the X tray when there is none (or no bus at all); either way it opens `menu`.
    AppIndicator* indicator = app_indicator_new(indicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    GtkWidget* menu = nullptr;
    std::shared_ptr<NSMenu> model;
    std::string title;
    std::string iconPath;
    bool sweptFolder = false;  // of the icons ended processes left

    Native() {
        // The indicator shows nothing without a menu: an empty one until the model arrives.
        installMenu(gtk_menu_new());
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    }
    ~Native() {
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator);
        dropMenu(menu);
        if (!iconPath.empty()) unlink(iconPath.c_str());
    }

    // Hands `made` (floating) to the indicator, then lets the menu it showed go.
    void installMenu(GtkWidget* made) {
        g_object_ref_sink(made);
        GtkWidget* previous = menu;
        menu = made;
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        dropMenu(previous);
    }
    static void dropMenu(GtkWidget* widget) {
        if (!widget) return;
        gtk_widget_destroy(widget);
        g_object_unref(widget);
    }

    void showIcon() {
        if (iconPath.empty()) return;
        app_indicator_set_icon_full(indicator, iconPath.c_str(), title.c_str());
    }

    static GtkWidget* build(const NSMenu& model) {
        GtkWidget* menu = gtk_menu_new();
        const bool choice = isChoice(model);
        for (const auto& item : model.items()) {
            GtkWidget* widget;
            if (item->isSeparator) {
                widget = gtk_separator_menu_item_new();
            } else if (item->submenu) {
                widget = gtk_menu_item_new_with_label(item->title.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build(*item->submenu));
            } else if (choice) {
                widget = gtk_check_menu_item_new_with_label(item->title.c_str());
                gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(widget), TRUE);
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget),
                                               item->isChecked);  // before the handler
            } else {
                widget = gtk_menu_item_new_with_label(item->title.c_str());
            }
            // Labels are shown as they are: a name may hold an underscore.
            if (!item->isSeparator) {
                gtk_menu_item_set_use_underline(GTK_MENU_ITEM(widget), FALSE);
                gtk_widget_set_sensitive(widget, item->isEnabled);
            }
            if (!item->isSeparator && !item->submenu && item->action) {
                // The item is kept by the signal, not the model: a rebuild may replace the model first.
                auto* kept = new std::shared_ptr<NSMenuItem>(item);
                g_signal_connect_data(
                    widget, "activate", G_CALLBACK(&Native::onItem), kept,
                    [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<NSMenuItem>*>(data); },
                    GConnectFlags{});
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        gtk_widget_show_all(menu);
        return menu;
    }

    // A menu of choices (the mode picker): one of its items is checked.
    static bool isChoice(const NSMenu& model) {
        return std::any_of(model.items().begin(), model.items().end(),
                           [](const auto& item) { return item->isChecked; });
    }

    // GTK toggles a check item before "activate"; the model's mark comes back with the next rebuild.
    static void onItem(GtkMenuItem*, gpointer data) {
        const auto item = *static_cast<std::shared_ptr<NSMenuItem>*>(data);
        if (!item->isEnabled || !item->action) return;
        DispatchQueue::main()->async([action = item->action] { action(); });
    }

    static void describe(GtkWidget* menu, int depth, std::string& text) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* child = children; child; child = child->next) {
            GtkWidget* widget = GTK_WIDGET(child->data);
            text.append(static_cast<std::size_t>(depth) * 2, ' ');
            if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
                text.append("---\n");
                continue;
            }
            text.append(gtk_menu_item_get_label(GTK_MENU_ITEM(widget)));
            if (!gtk_widget_get_sensitive(widget)) text.append(" [disabled]");
            if (GTK_IS_CHECK_MENU_ITEM(widget) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)))
                text.append(" [checked]");
            text.append("\n");
            if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
                describe(submenu, depth + 1, text);
        }
        g_list_free(children);
    }
};

GtkStatusItem::GtkStatusItem(std::unique_ptr<Native> native) : native_(std::move(native)) {}

GtkStatusItem::~GtkStatusItem() = default;

bool GtkStatusItem::isBuilt() {
    return true;
}

std::shared_ptr<GtkStatusItem> GtkStatusItem::make() {
    if (!GtkSession::isRunning()) return nullptr;
    return std::shared_ptr<GtkStatusItem>(new GtkStatusItem(std::make_unique<Native>()));
}

void GtkStatusItem::setImage(std::shared_ptr<const NSImage> image) {
    if (!image) return;
    const auto folder = runtimeFolder();
    if (!folder) return;
    const CGSize size = image->size();
    CairoCGContext context(static_cast<int>(std::ceil(size.width * iconScale)),
                           static_cast<int>(std::ceil(size.height * iconScale)));
    if (!image->draw(
            context,
            CGRect{{0, 0}, {static_cast<double>(context.width()), static_cast<double>(context.height())}}))
        return;
    // A new name for every picture: the panel keeps what it loaded under a name it has seen.
    if (!std::exchange(native_->sweptFolder, true)) removeStaleIcons(*folder);
    // Numbered across the process (main thread only), so no two trays share a file.
    static unsigned iconVersion = 0;
    std::string path =
        *folder + "/menu-bar-icon-" + std::to_string(getpid()) + "-" + std::to_string(++iconVersion) + ".png";
    if (!context.writePNG(path)) return;
    if (image->isTemplate()) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        const bool saved = pixbuf && (tint(pixbuf, themeTextColor()),
                                      gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
        if (pixbuf) g_object_unref(pixbuf);
        if (!saved) {
            unlink(path.c_str());
            return;
        }
    }
    if (!native_->iconPath.empty()) unlink(native_->iconPath.c_str());
    native_->iconPath = std::move(path);
    native_->showIcon();
}

void GtkStatusItem::setAccessibilityTitle(std::string title) {
    native_->title = std::move(title);
    app_indicator_set_title(native_->indicator, native_->title.c_str());
    native_->showIcon();
}

void GtkStatusItem::setMenu(std::shared_ptr<NSMenu> menu) {
    native_->model = std::move(menu);
    native_->installMenu(native_->model ? Native::build(*native_->model) : gtk_menu_new());
}

std::string GtkStatusItem::nativeMenuText() const {
    std::string text;
    if (native_->menu) Native::describe(native_->menu, 0, text);
    return text;
}

bool GtkStatusItem::activateNativeItem(const std::vector<std::size_t>& path) {
    GtkWidget* menu = native_->menu;
    GtkWidget* found = nullptr;
    for (std::size_t step = 0; step < path.size(); ++step) {
        if (!menu) return false;
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        auto* child = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(path[step])));
        g_list_free(children);
        if (!child) return false;
        found = child;
        menu = GTK_IS_MENU_ITEM(child) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(child)) : nullptr;
    }
    if (!found || !GTK_IS_MENU_ITEM(found) || !gtk_widget_is_sensitive(found)) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(found));
    return true;
}

const std::string& GtkStatusItem::iconPath() const {
    return native_->iconPath;
}

std::string GtkStatusItem::nativeTitle() const {
    const char* title = app_indicator_get_title(native_->indicator);
    return title ? title : "";
}

}  // namespace quillcast::platform

#else

namespace quillcast::platform {

struct GtkStatusItem::Native {
    std::string iconPath;
};

GtkStatusItem::GtkStatusItem(std::unique_ptr<Native> native) : native_(std::move(native)) {}
GtkStatusItem::~GtkStatusItem() = default;
bool GtkStatusItem::isBuilt() {
    return false;
}
std::shared_ptr<GtkStatusItem> GtkStatusItem::make() {
    return nullptr;
}
void GtkStatusItem::setImage(std::shared_ptr<const NSImage>) {}
void GtkStatusItem::setAccessibilityTitle(std::string) {}
void GtkStatusItem::setMenu(std::shared_ptr<NSMenu>) {}
std::string GtkStatusItem::nativeMenuText() const {
    return {};
}
bool GtkStatusItem::activateNativeItem(const std::vector<std::size_t>&) {
    return false;
}
const std::string& GtkStatusItem::iconPath() const {
    return native_->iconPath;
}
std::string GtkStatusItem::nativeTitle() const {
    return {};
}

}  // namespace quillcast::platform

#endif
