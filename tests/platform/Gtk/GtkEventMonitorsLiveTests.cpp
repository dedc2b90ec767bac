// Key monitors over a live GTK window: keys typed into the window reach the monitors as key-down,
// key-up and modifier changes with the key position's virtual code and the flags held after the key;
// a swallowed key never reaches the window's content and a passed one does; a monitor that removes
// itself, or releases the window and the monitors while a key is being delivered, leaves nothing
// dangling.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <memory>
#include <vector>

#include "platform/AppKit/GtkEventMonitors.hpp"
#include "platform/AppKit/GtkWindowBackend.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "tests/platform/Gtk/GtkKeyEvents.hpp"
#include "tests/platform/Gtk/GtkTestSupport.hpp"

#if QUILLCAST_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace quillcast::platform {
namespace {

// Modifier keys are reported as flagsChanged and not as keyDown or keyUp, so all three types are
// needed to see every key.
constexpr NSEventMask keyEvents =
    eventMask(NSEventType::keyDown) | eventMask(NSEventType::keyUp) | eventMask(NSEventType::flagsChanged);
constexpr std::uint64_t shift = NSEventModifierFlagShift;
constexpr std::uint64_t option = NSEventModifierFlagOption;

TEST(GtkEventMonitorsTest, HardwareKeysMapToTheirPositionsVirtualCodes) {
    struct Case {
        int input;
        std::uint16_t keyCode;
    };
    // Code 0 is a real position (the A key), so a result of 0 does not mean that no key was found.
    // Keys without a counterpart give unknownKeyCode.
    const Case cases[] = {
        {KEY_A, 0},
        {KEY_K, 40},
        {KEY_1, 18},
        {KEY_0, 29},
        {KEY_F1, 122},
        {KEY_F20, 90},
        {KEY_ENTER, 36},
        {KEY_KPENTER, 76},
        {KEY_DELETE, 117},
        {KEY_INSERT, 114},
        {KEY_102ND, 10},
        {KEY_LEFTMETA, 55},
        {KEY_RIGHTALT, 61},
        {KEY_LEFTSHIFT, 56},
        {KEY_RIGHTCTRL, 62},
        {KEY_CAPSLOCK, 57},
        {KEY_MUTE, GtkEventMonitors::unknownKeyCode},
        {KEY_COMPOSE, GtkEventMonitors::unknownKeyCode},
    };
    // GDK hardware key codes are the Linux input codes plus 8: KEY_K is 37, arrives as 45 and must
    // give 40.
    for (const auto& c : cases)
        EXPECT_EQ(GtkEventMonitors::keyCode(static_cast<std::uint16_t>(c.input + 8)), c.keyCode) << c.input;
    // A hardware code of 0 lies below that offset of 8, so it has no input code and must come out
    // as unknown.
    EXPECT_EQ(GtkEventMonitors::keyCode(0), GtkEventMonitors::unknownKeyCode);
    EXPECT_TRUE(GtkEventMonitors::isModifierKey(57));
    EXPECT_FALSE(GtkEventMonitors::isModifierKey(40));
    EXPECT_FALSE(GtkEventMonitors::isModifierKey(GtkEventMonitors::unknownKeyCode));
}

class GtkEventMonitorsLiveTest : public ::testing::Test {
  protected:
    // The order matters: GTK has to run before the window is made, and the window must exist
    // before the monitors are attached to it.
    void SetUp() override {
        if (auto unavailable = gtktest::startGtk(executor)) QC_GTK_UNAVAILABLE(*unavailable);
        backend = GtkWindowBackend::make("Keys", {320, 200}, {100, 100});
        ASSERT_TRUE(backend);
#if QUILLCAST_HAVE_GTK
        entry = gtk_entry_new();
        backend->setContent(entry);
        backend->orderFront(true);
        // The focused entry stands for the window's content: a key press that no monitor swallows
        // ends up there and is noted in `reached`.
        gtk_window_set_focus(GTK_WINDOW(backend->gtkWindow()), entry);
        g_signal_connect(entry, "key-press-event", G_CALLBACK(&GtkEventMonitorsLiveTest::onContentKey),
                         &reached);
#endif
        // Ties the GTK window that receives the keys to the NSWindow that the events then name as
        // theirs.
        monitors->attach(backend->gtkWindow(), window);
    }

    // Records every key event and passes it on.
    void recordAll() {
        // Returning the event passes it on to the next monitor and the window; returning an empty
        // optional swallows it.
        monitors->addLocalMonitor(keyEvents, [this](const NSEvent& event) -> std::optional<NSEvent> {
            seen.push_back(event);
            return event;
        });
    }

#if QUILLCAST_HAVE_GTK
    // `input` is a Linux input code, and `state` holds the modifiers that were down before this
    // key, as GDK reports them. A first Shift press is therefore sent with state 0.
    void send(GdkEventType type, guint keyval, int input, guint state = 0) {
        gtktest::sendKey(static_cast<GtkWidget*>(backend->gtkWindow()), type, keyval, input, state);
    }
    // The keyvals of the presses the window's content received.
    static gboolean onContentKey(GtkWidget*, GdkEventKey* key, gpointer data) {
        static_cast<std::vector<guint>*>(data)->push_back(key->keyval);
        // FALSE lets the entry go on handling the key; the handler only takes note of it.
        return FALSE;
    }
    // Presses and releases the key that gives `keyval` in the display's keymap.
    void type(guint keyval) {
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                                      keyval, &keys, &count));
        // Takes the first key that the keymap offers and removes the offset of 8, because send()
        // expects an input code. GDK allocated the array, so it is freed here.
        const int input = static_cast<int>(keys[0].keycode) - 8;
        g_free(keys);
        send(GDK_KEY_PRESS, keyval, input);
        send(GDK_KEY_RELEASE, keyval, input);
    }
    GtkWidget* entry = nullptr;
    // Handed by address to the entry's signal handler. It is declared before `backend`, so it is
    // destroyed after it.
    std::vector<guint> reached;
#endif

    LiveExecutor& executor = LiveExecutor::shared();
    std::shared_ptr<GtkWindowBackend> backend;
    std::shared_ptr<NSWindow> window =
        std::make_shared<NSWindow>(CGRect{0, 0, 320, 200}, NSWindowStyleMask::titled);
    std::shared_ptr<GtkEventMonitors> monitors = GtkEventMonitors::make();
    std::vector<NSEvent> seen;
};

#if QUILLCAST_HAVE_GTK

TEST_F(GtkEventMonitorsLiveTest, AChordReachesTheMonitorAsModifierChangesAndKeysWithTheirFlags) {
    recordAll();
    send(GDK_KEY_PRESS, GDK_KEY_Shift_L, KEY_LEFTSHIFT);
    // With Shift held, the left Alt key gives the keyval Meta_L. The expected code 58 follows from
    // the key's position, not from that keyval.
    send(GDK_KEY_PRESS, GDK_KEY_Meta_L, KEY_LEFTALT, GDK_SHIFT_MASK);
    send(GDK_KEY_PRESS, GDK_KEY_K, KEY_K, GDK_SHIFT_MASK | GDK_MOD1_MASK);
    send(GDK_KEY_PRESS, GDK_KEY_K, KEY_K, GDK_SHIFT_MASK | GDK_MOD1_MASK);  // held: a repeat
    send(GDK_KEY_RELEASE, GDK_KEY_K, KEY_K, GDK_SHIFT_MASK | GDK_MOD1_MASK);
    send(GDK_KEY_RELEASE, GDK_KEY_Meta_L, KEY_LEFTALT, GDK_SHIFT_MASK | GDK_MOD1_MASK);
    send(GDK_KEY_RELEASE, GDK_KEY_Shift_L, KEY_LEFTSHIFT, GDK_SHIFT_MASK);

    struct Expected {
        NSEventType type;
        std::uint16_t keyCode;
        std::uint64_t flags;
        bool repeat;
    };
    // The flags describe the time after the key, unlike the state that was sent. Pressing Shift
    // with state 0 gives shift, and releasing it with GDK_SHIFT_MASK still set gives 0.
    const Expected expected[] = {
        {NSEventType::flagsChanged, 56, shift, false},
        {NSEventType::flagsChanged, 58, shift | option, false},
        {NSEventType::keyDown, 40, shift | option, false},
        {NSEventType::keyDown, 40, shift | option, true},
        {NSEventType::keyUp, 40, shift | option, false},
        {NSEventType::flagsChanged, 58, shift, false},
        {NSEventType::flagsChanged, 56, 0, false},
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].type, expected[i].type) << i;
        EXPECT_EQ(seen[i].keyCode, expected[i].keyCode) << i;
        EXPECT_EQ(seen[i].modifierFlags, expected[i].flags) << i;
        EXPECT_EQ(seen[i].isARepeat, expected[i].repeat) << i;
        // The event holds its window weakly, so it has to be locked before the comparison.
        EXPECT_EQ(seen[i].window.lock(), window) << i;
    }
}

TEST_F(GtkEventMonitorsLiveTest, ControlCommandAndAModifierHeldOnTheOtherSideKeepTheirFlags) {
    recordAll();
    send(GDK_KEY_PRESS, GDK_KEY_Shift_L, KEY_LEFTSHIFT);
    send(GDK_KEY_PRESS, GDK_KEY_Shift_R, KEY_RIGHTSHIFT, GDK_SHIFT_MASK);
    // Clearing the Shift flag on this release would be wrong, as the state mask does not tell the
    // two sides apart. Which keys are down has to be tracked one by one: the flag stays here and
    // goes with the next release.
    send(GDK_KEY_RELEASE, GDK_KEY_Shift_L, KEY_LEFTSHIFT, GDK_SHIFT_MASK);  // the right one is still down
    send(GDK_KEY_RELEASE, GDK_KEY_Shift_R, KEY_RIGHTSHIFT, GDK_SHIFT_MASK);
    send(GDK_KEY_PRESS, GDK_KEY_Super_L, KEY_LEFTMETA);
    // Caps Lock is part of the state that is sent, but the flags expected below are Command and
    // Control alone.
    send(GDK_KEY_PRESS, GDK_KEY_a, KEY_A, GDK_MOD4_MASK | GDK_CONTROL_MASK | GDK_LOCK_MASK);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[1].keyCode, 60);
    EXPECT_EQ(seen[2].modifierFlags, shift);
    EXPECT_EQ(seen[3].modifierFlags, 0u);
    EXPECT_EQ(seen[4].keyCode, 55);
    EXPECT_EQ(seen[4].modifierFlags, NSEventModifierFlagCommand);
    EXPECT_EQ(seen[5].keyCode, 0);
    EXPECT_EQ(seen[5].modifierFlags, NSEventModifierFlagCommand | NSEventModifierFlagControl);
}

TEST_F(GtkEventMonitorsLiveTest, LosingFocusForgetsHeldKeysAndAnUnknownKeyHasNoPosition) {
    recordAll();
    send(GDK_KEY_PRESS, GDK_KEY_k, KEY_K);
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free() releases the event's window, so the event needs a reference of its own.
    focus->focus_change.window =
        GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(backend->gtkWindow()))));
    focus->focus_change.in = FALSE;
    gdk_event_set_device(focus,
                         gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(focus);
    gdk_event_free(focus);
    send(GDK_KEY_PRESS, GDK_KEY_k, KEY_K);  // its release was missed: a new press, not a repeat
    send(GDK_KEY_PRESS, GDK_KEY_AudioMute, KEY_MUTE);
    // Two presses of K and one of the mute key; the focus change is not reported as an event. The
    // unknown key still arrives as a keyDown, just without a position.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[1].isARepeat);
    EXPECT_EQ(seen[2].type, NSEventType::keyDown);
    EXPECT_EQ(seen[2].keyCode, GtkEventMonitors::unknownKeyCode);
}

TEST_F(GtkEventMonitorsLiveTest, ASwallowedKeyNeverReachesTheWindowAndAPassedOneDoes) {
    // Typed through the display's own keymap: the key's position comes from its hardware code.
    monitors->addLocalMonitor(eventMask(NSEventType::keyDown),
                              [this](const NSEvent& event) -> std::optional<NSEvent> {
                                  seen.push_back(event);
                                  if (event.keyCode == 40) return std::nullopt;  // K
                                  return event;
                              });
    type(GDK_KEY_k);
    type(GDK_KEY_j);
    ASSERT_EQ(seen.size(), 2u);  // the releases are not in its mask
    EXPECT_EQ(seen[0].keyCode, 40);
    EXPECT_EQ(seen[1].keyCode, 38);
    // K was seen by the monitor but swallowed, so J alone reached the entry.
    EXPECT_EQ(reached, std::vector<guint>{GDK_KEY_j});

    // Detached, the monitors see nothing and every key reaches the window.
    monitors->detach();
    type(GDK_KEY_k);
    EXPECT_EQ(reached, (std::vector<guint>{GDK_KEY_j, GDK_KEY_k}));
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(GtkEventMonitorsLiveTest, AMonitorRemovingItselfOrReleasingEverythingMidKeyIsSound) {
    // The callback needs its own token, which exists only once addLocalMonitor() has returned. The
    // optional is filled by then, since no key is sent before that.
    std::optional<NSEventMonitors::Token> self;
    int selfCalls = 0;
    self = monitors->addLocalMonitor(keyEvents, [&](const NSEvent& event) -> std::optional<NSEvent> {
        ++selfCalls;
        // The monitor is removed while its own callback is running, so the callback must stay
        // alive until it returns.
        monitors->removeMonitor(*self);
        return event;
    });
    int lastCalls = 0;
    monitors->addLocalMonitor(keyEvents, [&](const NSEvent&) -> std::optional<NSEvent> {
        ++lastCalls;
        // The press makes the first call and the release the second, so everything is let go while
        // the release is being delivered.
        if (lastCalls == 2) {
            // The window's owner lets go of the window and of the monitors while the key is delivered.
            backend.reset();
            window.reset();
            monitors.reset();
        }
        // Nothing of the fixture's window or monitors may be used after the resets; the callback
        // only returns, and the delivery has to finish without them.
        return std::nullopt;
    });
    send(GDK_KEY_PRESS, GDK_KEY_k, KEY_K);
    EXPECT_EQ(selfCalls, 1);
    // `monitors` is still set here, as only the second key releases it. The first monitor has
    // removed itself, which leaves one.
    EXPECT_EQ(monitors->monitorCount(), 1u);
    send(GDK_KEY_RELEASE, GDK_KEY_k, KEY_K);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(lastCalls, 2);
    EXPECT_FALSE(monitors);
    EXPECT_FALSE(backend);
    // Turns the main loop for a moment so that work left behind by the released window would run,
    // and fail, within this test.
    gtktest::runFor(executor, 0.02);
}

#endif

}  // namespace
}  // namespace quillcast::platform
