// Key events as the display delivers them to a GTK window, for the key monitor tests: a press or
// release of the key at a Linux input code, with its keyval and the modifier state before the key.
#pragma once

#if QUILLCAST_HAVE_GTK

#include <gtk/gtk.h>

namespace quillcast::gtktest {

// Hands `toplevel` (a realized GtkWindow) the key event through GTK's own delivery.
inline void sendKey(GtkWidget* toplevel, GdkEventType type, guint keyval, int input, guint state = 0) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.hardware_keycode = static_cast<guint16>(input + 8);  // X11 and Wayland key numbering
    gdk_event_set_device(event,
                         gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

}  // namespace quillcast::gtktest

#endif
