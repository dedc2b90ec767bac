#include "platform/AppKit/GtkEventMonitors.hpp"

#include <linux/input-event-codes.h>

#include <array>
#include <utility>

#include "platform/AppKit/NSWindow.hpp"

namespace quillcast::platform {

namespace {

struct KeyPosition {
    std::uint16_t input;    // the Linux input code of the key position
    std::uint16_t keyCode;  // the virtual key code of the same position
};

// The key positions of the ANSI layout, its keypad and the ISO and Japanese extra keys. Num Lock sits
// where the Clear key is; the Super keys are Command, the Alt keys Option, the Menu key is left out.
// clang-format off
constexpr std::array<KeyPosition, 112> positions{{
    {KEY_A, 0}, {KEY_S, 1}, {KEY_D, 2}, {KEY_F, 3}, {KEY_H, 4}, {KEY_G, 5}, {KEY_Z, 6}, {KEY_X, 7},
    {KEY_C, 8}, {KEY_V, 9}, {KEY_102ND, 10}, {KEY_B, 11}, {KEY_Q, 12}, {KEY_W, 13}, {KEY_E, 14},
    {KEY_R, 15}, {KEY_Y, 16}, {KEY_T, 17}, {KEY_1, 18}, {KEY_2, 19}, {KEY_3, 20}, {KEY_4, 21},
    {KEY_6, 22}, {KEY_5, 23}, {KEY_EQUAL, 24}, {KEY_9, 25}, {KEY_7, 26}, {KEY_MINUS, 27}, {KEY_8, 28},
    {KEY_0, 29}, {KEY_RIGHTBRACE, 30}, {KEY_O, 31}, {KEY_U, 32}, {KEY_LEFTBRACE, 33}, {KEY_I, 34},
    {KEY_P, 35}, {KEY_ENTER, 36}, {KEY_L, 37}, {KEY_J, 38}, {KEY_APOSTROPHE, 39}, {KEY_K, 40},
    {KEY_SEMICOLON, 41}, {KEY_BACKSLASH, 42}, {KEY_COMMA, 43}, {KEY_SLASH, 44}, {KEY_N, 45}, {KEY_M, 46},
    {KEY_DOT, 47}, {KEY_TAB, 48}, {KEY_SPACE, 49}, {KEY_GRAVE, 50}, {KEY_BACKSPACE, 51}, {KEY_ESC, 53},
    {KEY_RIGHTMETA, 54}, {KEY_LEFTMETA, 55}, {KEY_LEFTSHIFT, 56}, {KEY_CAPSLOCK, 57}, {KEY_LEFTALT, 58},
    {KEY_LEFTCTRL, 59}, {KEY_RIGHTSHIFT, 60}, {KEY_RIGHTALT, 61}, {KEY_RIGHTCTRL, 62}, {KEY_F17, 64},
    {KEY_KPDOT, 65}, {KEY_KPASTERISK, 67}, {KEY_KPPLUS, 69}, {KEY_NUMLOCK, 71}, {KEY_KPSLASH, 75},
    {KEY_KPENTER, 76}, {KEY_KPMINUS, 78}, {KEY_F18, 79}, {KEY_F19, 80}, {KEY_KPEQUAL, 81}, {KEY_KP0, 82},
    {KEY_KP1, 83}, {KEY_KP2, 84}, {KEY_KP3, 85}, {KEY_KP4, 86}, {KEY_KP5, 87}, {KEY_KP6, 88},
    {KEY_KP7, 89}, {KEY_F20, 90}, {KEY_KP8, 91}, {KEY_KP9, 92}, {KEY_YEN, 93}, {KEY_RO, 94},
    {KEY_F5, 96}, {KEY_F6, 97}, {KEY_F7, 98}, {KEY_F3, 99}, {KEY_F8, 100}, {KEY_F9, 101}, {KEY_F11, 103},
    {KEY_F13, 105}, {KEY_F16, 106}, {KEY_F14, 107}, {KEY_F10, 109}, {KEY_F12, 111}, {KEY_F15, 113},
    {KEY_INSERT, 114}, {KEY_HOME, 115}, {KEY_PAGEUP, 116}, {KEY_DELETE, 117}, {KEY_F4, 118},
    {KEY_END, 119}, {KEY_F2, 120}, {KEY_PAGEDOWN, 121}, {KEY_F1, 122}, {KEY_LEFT, 123}, {KEY_RIGHT, 124},
    {KEY_DOWN, 125}, {KEY_UP, 126},
}};
// clang-format on

// X11 and Wayland number keys by their Linux input code plus 8.
constexpr std::uint16_t hardwareOffset = 8;

}  // namespace

std::uint16_t GtkEventMonitors::keyCode(std::uint16_t hardwareKeyCode) {
    if (hardwareKeyCode < hardwareOffset) return unknownKeyCode;
    const std::uint16_t input = hardwareKeyCode - hardwareOffset;
    for (const auto& position : positions)
        if (position.input == input) return position.keyCode;
    return unknownKeyCode;
}

bool GtkEventMonitors::isModifierKey(std::uint16_t keyCode) {
    return keyCode >= 54 && keyCode <= 62;
}

std::uint64_t GtkEventMonitors::modifierFlag(std::uint16_t keyCode) {
    switch (keyCode) {
        case 54:
        case 55:
            return NSEventModifierFlagCommand;
        case 56:
        case 60:
            return NSEventModifierFlagShift;
        case 58:
        case 61:
            return NSEventModifierFlagOption;
        case 59:
        case 62:
            return NSEventModifierFlagControl;
        default:
            return 0;
    }
}

std::optional<NSEventMonitors::Token> GtkEventMonitors::addLocalMonitor(NSEventMask mask, Handler handler) {
    return monitors_.add(mask, std::move(handler));
}

void GtkEventMonitors::removeMonitor(Token token) {
    monitors_.remove(token);
}

std::shared_ptr<NSWindow> GtkEventMonitors::keyWindow() const {
    auto attached = window_.lock();
    return attached && attached->isKeyWindow() ? attached : nullptr;
}

bool GtkEventMonitors::deliver(const NSEvent& event) {
    // A handler may release this object: it stays until the event has been through every monitor.
    const auto self = shared_from_this();
    return monitors_.dispatch(event).has_value();
}

}  // namespace quillcast::platform

#if QUILLCAST_HAVE_GTK

#include <gtk/gtk.h>

namespace quillcast::platform {

struct GtkEventMonitors::Native {
    GtkWidget* window = nullptr;
    std::vector<gulong> handlers;

    // The modifier flags GTK reports in a key event's state.
    static std::uint64_t flags(guint state) {
        std::uint64_t flags = 0;
        if (state & GDK_SHIFT_MASK) flags |= NSEventModifierFlagShift;
        if (state & GDK_CONTROL_MASK) flags |= NSEventModifierFlagControl;
        if (state & GDK_MOD1_MASK) flags |= NSEventModifierFlagOption;
        if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) flags |= NSEventModifierFlagCommand;
        return flags;
    }

    // The key's position: from its hardware code, or for a key the keymap produces under another
    // code (a synthesised key), from the first key that gives its keyval.
    static std::uint16_t position(const GdkEventKey& key) {
        const std::uint16_t code = keyCode(key.hardware_keycode);
        if (code != unknownKeyCode) return code;
        GdkDisplay* display = key.window ? gdk_window_get_display(key.window) : gdk_display_get_default();
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        std::uint16_t found = unknownKeyCode;
        if (display && gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key.keyval,
                                                         &keys, &count)) {
            for (gint i = 0; i < count && found == unknownKeyCode; ++i)
                if (keys[i].keycode != key.hardware_keycode)
                    found = keyCode(static_cast<std::uint16_t>(keys[i].keycode));
            g_free(keys);
        }
        return found;
    }

    static gboolean onKey(GtkWidget*, GdkEventKey* key, gpointer data) {
        // The handler may release this object, and GTK then drops `data`: nothing of it is read after.
        const auto self = static_cast<std::weak_ptr<GtkEventMonitors>*>(data)->lock();
        if (!self) return FALSE;
        const bool press = key->type == GDK_KEY_PRESS;
        NSEvent event;
        event.keyCode = position(*key);
        event.modifierFlags = flags(key->state);
        event.window = self->window_;
        if (isModifierKey(event.keyCode)) {
            // GTK reports the state before the key; the event carries the state after it, in which a
            // released modifier stays down while the key on its other side is held.
            event.type = NSEventType::flagsChanged;
            const std::uint64_t flag = modifierFlag(event.keyCode);
            if (press) {
                event.modifierFlags |= flag;
            } else {
                event.modifierFlags &= ~flag;
                for (const std::uint16_t held : self->heldKeys_)
                    if (held != key->hardware_keycode && modifierFlag(keyCode(held)) == flag)
                        event.modifierFlags |= flag;
            }
        } else {
            event.type = press ? NSEventType::keyDown : NSEventType::keyUp;
            event.isARepeat = press && self->heldKeys_.count(key->hardware_keycode) != 0;
        }
        if (press) {
            self->heldKeys_.insert(key->hardware_keycode);
        } else {
            self->heldKeys_.erase(key->hardware_keycode);
        }
        return self->deliver(event) ? FALSE : TRUE;
    }

    static gboolean onFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
        if (const auto self = static_cast<std::weak_ptr<GtkEventMonitors>*>(data)->lock())
            self->heldKeys_.clear();
        return FALSE;
    }

    static void dropData(gpointer data, GClosure*) {
        delete static_cast<std::weak_ptr<GtkEventMonitors>*>(data);
    }
};

GtkEventMonitors::GtkEventMonitors() : native_(std::make_unique<Native>()) {}

GtkEventMonitors::~GtkEventMonitors() {
    detach();
}

std::shared_ptr<GtkEventMonitors> GtkEventMonitors::make() {
    return std::shared_ptr<GtkEventMonitors>(new GtkEventMonitors());
}

void GtkEventMonitors::attach(void* gtkWindow, const std::shared_ptr<NSWindow>& window) {
    detach();
    window_ = window;
    if (!gtkWindow) return;
    native_->window = GTK_WIDGET(g_object_ref(gtkWindow));
    // Before the window's own handler, which hands the key to the focused widget.
    const auto connect = [&](const char* signal, GCallback callback) {
        native_->handlers.push_back(g_signal_connect_data(
            native_->window, signal, callback, new std::weak_ptr<GtkEventMonitors>(weak_from_this()),
            &Native::dropData, GConnectFlags{}));
    };
    connect("key-press-event", G_CALLBACK(&Native::onKey));
    connect("key-release-event", G_CALLBACK(&Native::onKey));
    connect("focus-out-event", G_CALLBACK(&Native::onFocusOut));
}

void GtkEventMonitors::detach() {
    heldKeys_.clear();
    window_.reset();
    if (!native_->window) return;
    // A destroyed window has dropped its handlers already.
    for (const gulong handler : std::exchange(native_->handlers, {}))
        if (g_signal_handler_is_connected(native_->window, handler))
            g_signal_handler_disconnect(native_->window, handler);
    g_object_unref(std::exchange(native_->window, nullptr));
}

}  // namespace quillcast::platform

#else

namespace quillcast::platform {

struct GtkEventMonitors::Native {};
GtkEventMonitors::GtkEventMonitors() : native_(std::make_unique<Native>()) {}
GtkEventMonitors::~GtkEventMonitors() = default;
std::shared_ptr<GtkEventMonitors> GtkEventMonitors::make() {
    return std::shared_ptr<GtkEventMonitors>(new GtkEventMonitors());
}
void GtkEventMonitors::attach(void*, const std::shared_ptr<NSWindow>& window) {
    window_ = window;
}
void GtkEventMonitors::detach() {
    window_.reset();
}

}  // namespace quillcast::platform

#endif
