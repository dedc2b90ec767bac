/*
 * Backs a window with a GTK toplevel and turns its close, focus and size signals into calls on the
 * backend's events. The signal handlers receive a raw pointer to the Native state, which the
 * backend owns, so make() connects them only after the backend exists and the destructor
 * disconnects them before anything is torn down. The content widget is borrowed from its engine:
 * it is held by a reference while installed and handed back undestroyed. Without GTK, make() gives
 * null and the other methods do nothing.
 */
#include "platform/AppKit/GtkWindowBackend.hpp"

#include "platform/AppKit/GtkSession.hpp"

#if QUILLCAST_HAVE_GTK

#include <gtk/gtk.h>

#include <cmath>

namespace quillcast::platform {

struct GtkWindowBackend::Native {
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr;
    // Not owning; make() sets it before it connects any signal, so the handlers can rely on it.
    GtkWindowBackend* owner = nullptr;
    bool applyingSize = false;
    // The last size a configure event brought; it starts at zero, so the first real size counts as
    // a change.
    CGSize lastSize{};

    // Takes the content out, unless its engine already destroyed it.
    void release() {
        if (!content) return;
        // A destroyed widget has no parent any more, and removing it from the window again would
        // be an error; only our reference is left to drop.
        if (gtk_widget_get_parent(content) == window) gtk_container_remove(GTK_CONTAINER(window), content);
        g_object_unref(content);
        content = nullptr;
    }

    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<Native*>(data);
        // A copy: the handler may release the backend, and with it this Native.
        auto handler = self->owner->events.closeRequested;
        if (handler) handler();
        return TRUE;  // the owner orders the window out; GTK destroys nothing
    }
    // Serves both focus signals: the event's `in` is nonzero on gaining focus and zero on losing
    // it. FALSE lets GTK go on with its own focus handling.
    static gboolean onFocus(GtkWidget*, GdkEventFocus* event, gpointer data) {
        auto* self = static_cast<Native*>(data);
        auto handler = self->owner->events.keyChanged;
        if (handler) handler(event->in != 0);
        return FALSE;
    }
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<Native*>(data);
        const CGSize size{static_cast<double>(event->width), static_cast<double>(event->height)};
        // GTK sends this event for moves too: a window of 800 by 600 dragged elsewhere reports the
        // same size and stops here.
        if (size == self->lastSize) return FALSE;
        // Stored before the handler runs and even when applyingSize holds the report back, so the
        // same size is not reported later. Nothing touches `self` after the handler, which may
        // release it.
        self->lastSize = size;
        auto handler = self->owner->events.resized;
        if (handler && !self->applyingSize) handler(size);
        return FALSE;
    }
};

std::shared_ptr<GtkWindowBackend> GtkWindowBackend::make(const std::string& title, CGSize size,
                                                         CGSize minimum) {
    if (!GtkSession::isRunning()) return nullptr;
    auto native = std::make_unique<Native>();
    native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Our reference keeps the window pointer usable until the destructor drops it, even if GTK
    // destroys the widget earlier.
    g_object_ref_sink(native->window);
    gtk_window_set_title(GTK_WINDOW(native->window), title.c_str());
    gtk_window_set_role(GTK_WINDOW(native->window), "settings");
    gtk_window_set_default_size(GTK_WINDOW(native->window), static_cast<gint>(std::lround(size.width)),
                                static_cast<gint>(std::lround(size.height)));
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(std::lround(minimum.width));
    hints.min_height = static_cast<gint>(std::lround(minimum.height));
    gtk_window_set_geometry_hints(GTK_WINDOW(native->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(native->window), GTK_WIN_POS_CENTER);
    std::shared_ptr<GtkWindowBackend> backend(new GtkWindowBackend(std::move(native)));
    // The Native sits on the heap and stays put for the backend's life, so its address can serve
    // as signal data and as the key for disconnecting.
    Native* n = backend->native_.get();
    n->owner = backend.get();
    g_signal_connect(n->window, "delete-event", G_CALLBACK(&Native::onDelete), n);
    g_signal_connect(n->window, "focus-in-event", G_CALLBACK(&Native::onFocus), n);
    g_signal_connect(n->window, "focus-out-event", G_CALLBACK(&Native::onFocus), n);
    g_signal_connect(n->window, "configure-event", G_CALLBACK(&Native::onConfigure), n);
    return backend;
}

GtkWindowBackend::GtkWindowBackend(std::unique_ptr<Native> native) : native_(std::move(native)) {}

GtkWindowBackend::~GtkWindowBackend() {
    // First of all, since taking the window down can itself emit focus or configure events, which
    // would reach a backend half destroyed.
    g_signal_handlers_disconnect_by_data(native_->window, native_.get());
    // The content belongs to its engine, which destroys it; take it out first.
    native_->release();
    gtk_widget_destroy(native_->window);
    g_object_unref(native_->window);
}

void GtkWindowBackend::setContent(void* widget) {
    auto* content = static_cast<GtkWidget*>(widget);
    // Setting the same widget again must not take it out and put it back. Null gets past this
    // check when there is content, and just empties the window.
    if (native_->content == content) return;
    native_->release();
    native_->content = content;
    if (!content) return;
    // Besides the reference the window takes, this one lets release() still ask for the parent
    // after the engine destroyed the widget.
    g_object_ref(content);
    gtk_container_add(GTK_CONTAINER(native_->window), content);
    gtk_widget_show(content);
}

void GtkWindowBackend::orderFront(bool makeKey) {
    gtk_widget_show(native_->window);
    // Showing only maps the window; presenting also raises it and asks for the focus.
    if (makeKey) gtk_window_present(GTK_WINDOW(native_->window));
}

void GtkWindowBackend::orderOut() {
    // Hiding keeps the window and its content, so orderFront() brings the same ones back.
    gtk_widget_hide(native_->window);
}

// Applies the size only; the frame's origin is not used. A width of 0.4 rounds to 0 and is
// refused, while 0.5 rounds to 1 and passes.
void GtkWindowBackend::setFrame(CGRect frame) {
    // GTK refuses a window without a size; such a frame leaves the window as it is.
    if (!(std::lround(frame.width()) > 0 && std::lround(frame.height()) > 0)) return;
    native_->applyingSize = true;
    gtk_window_resize(GTK_WINDOW(native_->window), static_cast<gint>(std::lround(frame.width())),
                      static_cast<gint>(std::lround(frame.height())));
    native_->applyingSize = false;
}

void GtkWindowBackend::beginMoveDrag(const NSEvent&) {
    // Only inside the click or motion that asked for it: the desktop needs its position and time.
    GdkEvent* current = gtk_get_current_event();
    if (!current) return;
    gdouble x = 0, y = 0;
    // False for an event without a pointer position, such as a key press; no drag starts then, but
    // the event, a copy that is ours, is still freed.
    if (gdk_event_get_root_coords(current, &x, &y)) {
        gtk_window_begin_move_drag(GTK_WINDOW(native_->window), 1, static_cast<gint>(x), static_cast<gint>(y),
                                   gdk_event_get_time(current));
    }
    gdk_event_free(current);
}

// A request to the window manager, which may decline it; a size that does change arrives through
// onConfigure.
void GtkWindowBackend::setZoomed(bool zoomed) {
    if (zoomed) {
        gtk_window_maximize(GTK_WINDOW(native_->window));
    } else {
        gtk_window_unmaximize(GTK_WINDOW(native_->window));
    }
}

void* GtkWindowBackend::gtkWindow() const {
    return native_->window;
}

// Tells whether the window is shown as far as GTK knows; one that is minimized or covered still
// counts.
bool GtkWindowBackend::isShown() const {
    return gtk_widget_get_visible(native_->window);
}

}  // namespace quillcast::platform

#else

namespace quillcast::platform {

// Empty but complete, as the unique_ptr holding it needs in order to destroy it.
struct GtkWindowBackend::Native {};
std::shared_ptr<GtkWindowBackend> GtkWindowBackend::make(const std::string&, CGSize, CGSize) {
    return nullptr;
}
GtkWindowBackend::GtkWindowBackend(std::unique_ptr<Native> native) : native_(std::move(native)) {}
GtkWindowBackend::~GtkWindowBackend() = default;
void GtkWindowBackend::setContent(void*) {}
void GtkWindowBackend::orderFront(bool) {}
void GtkWindowBackend::orderOut() {}
void GtkWindowBackend::setFrame(CGRect) {}
void GtkWindowBackend::beginMoveDrag(const NSEvent&) {}
void GtkWindowBackend::setZoomed(bool) {}
void* GtkWindowBackend::gtkWindow() const {
    return nullptr;
}
bool GtkWindowBackend::isShown() const {
    return false;
}

}  // namespace quillcast::platform

#endif
