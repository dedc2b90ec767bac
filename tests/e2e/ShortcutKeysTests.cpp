// The settings window's own keys record a pencil shortcut: the Record button of the pencil pane's
// editor starts a recording, and a chord typed into the live window fills its binding while the
// recorded key never reaches the page; every key a shortcut can press has a position on the desktop.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <set>

#include "Quillcast_Mac/Input/PencilKeyCodes.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"
#include "platform/AppKit/GtkEventMonitors.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "tests/e2e/SettingsPageFixture.hpp"
#include "tests/platform/Gtk/GtkKeyEvents.hpp"

namespace quillcast::e2e {
namespace {

// Runs hardware values 0 to 255 through the monitor's mapping, gathers the resulting key codes,
// and then looks up each table entry among them. A failure names the shortcut key that no hardware
// key yields.
TEST(ShortcutKeysTest, EveryShortcutKeyHasAHardwareKeyOnTheDesktop) {
    std::set<std::uint16_t> reachable;
    // X11 keycodes fit in one byte, so 256 probes cover the whole range. Several hardware values
    // may map to one code; the set keeps it once.
    for (int hardware = 0; hardware < 256; ++hardware)
        reachable.insert(platform::GtkEventMonitors::keyCode(static_cast<std::uint16_t>(hardware)));
    for (const auto& entry : PencilKeyCodes::table()) EXPECT_TRUE(reachable.count(entry.code)) << entry.name;
}

class ShortcutKeysLiveTest : public SettingsPageLiveTest {
  protected:
    void prepareEnvironment(DesktopWindowController::Environment&) override {
        platform::UserDefaults defaults;
        coordinator->value.pencilShortcuts = PencilShortcuts::fromLegacyDefaults(defaults);
        coordinator->value.pencilRevision = 3;
    }
    JSON page(const std::string& script) {
        // The function wrapper keeps `$` and the script's own constants out of the page's global
        // scope, so successive calls can declare the same names. A script must use return to hand
        // back a value.
        return evaluate("(() => { const $ = (s) => document.querySelector(s); " + script + " })()");
    }
#if QUILLCAST_HAVE_GTK
    GtkWidget* toplevel() const {
        return gtk_widget_get_toplevel(static_cast<GtkWidget*>(engine->gtkWidget()));
    }
    void key(GdkEventType type, guint keyval, int input, guint state = 0) {
        gtktest::sendKey(toplevel(), type, keyval, input, state);
    }
#endif
};

#if QUILLCAST_HAVE_GTK

TEST_F(ShortcutKeysLiveTest, AChordTypedIntoTheWindowFillsTheBindingAndTheRecordedKeyStaysOffThePage) {
    evaluate("document.querySelector('#sidebar [data-pane=pencil]').click(); 0");
    evaluate("document.getElementById('pencil-buttons-open').click(); 0");
    ASSERT_TRUE(waitForPage("document.querySelector('#dialog-body #shortcut-editor') !== null"));
    // Setting a select's value from script fires no change event, so the page would not notice the
    // new type without the dispatch.
    page(
        "const type = $('select[data-binding=\"global.squeeze\"][data-field=type]'); type.value = 'key';"
        "type.dispatchEvent(new Event('change')); return 0");
    // The listener runs in the capture phase, so it sees a key before handlers further down the
    // page could stop it.
    evaluate("window.__keys = []; document.addEventListener('keydown', (e) => __keys.push(e.code), true); 0");
    const auto window = controller->window();
    if (!window->isKeyWindow()) window->desktopDidChangeKey(true);  // no window manager under Xvfb
    gtk_widget_grab_focus(static_cast<GtkWidget*>(engine->gtkWidget()));

    page("$('button[data-binding=\"global.squeeze\"][data-slot=\"0\"]').click(); return 0");
    // Typing waits until the page has asked for the recording; keys sent sooner could reach the
    // page as ordinary input.
    ASSERT_TRUE(waitFor([&] { return !posted("recordShortcut").empty(); }));

    // Each state mask holds the modifiers down before the event, as X11 reports it: the Shift
    // press carries none, and the Shift release still carries Shift.
    key(GDK_KEY_PRESS, GDK_KEY_Shift_L, KEY_LEFTSHIFT);
    key(GDK_KEY_PRESS, GDK_KEY_Meta_L, KEY_LEFTALT, GDK_SHIFT_MASK);
    key(GDK_KEY_PRESS, GDK_KEY_K, KEY_K, GDK_SHIFT_MASK | GDK_MOD1_MASK);
    key(GDK_KEY_RELEASE, GDK_KEY_K, KEY_K, GDK_SHIFT_MASK | GDK_MOD1_MASK);
    key(GDK_KEY_RELEASE, GDK_KEY_Meta_L, KEY_LEFTALT, GDK_SHIFT_MASK | GDK_MOD1_MASK);
    key(GDK_KEY_RELEASE, GDK_KEY_Shift_L, KEY_LEFTSHIFT, GDK_SHIFT_MASK);

    ASSERT_TRUE(
        waitForPage("document.querySelector('button[data-binding=\"global.squeeze\"]').dataset.chord "
                    "=== 'KeyK'"));

    // The recording is over: the next key reaches the page, and the recorded one never did.
    key(GDK_KEY_PRESS, GDK_KEY_j, KEY_J);
    key(GDK_KEY_RELEASE, GDK_KEY_j, KEY_J);
    ASSERT_TRUE(waitForPage("window.__keys.includes('KeyJ')")) << evaluate("window.__keys").dump();
    // J was typed after K, so once J has arrived a leaked K would already be in the list.
    const auto keys = evaluate("window.__keys").get<std::vector<std::string>>();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "KeyK"), 0) << evaluate("window.__keys").dump();
    EXPECT_EQ(keys.front(), "ShiftLeft");  // modifiers alone pass on

    page("$('#shortcuts-save').click(); return 0");
    ASSERT_TRUE(waitFor([&] { return !posted("savePencilShortcuts").empty(); }));
    const JSON squeeze = posted("savePencilShortcuts").back()["payload"]["config"]["squeeze"];
    ASSERT_EQ(squeeze["keys"].size(), 1u);
    EXPECT_EQ(squeeze["keys"][0]["code"], "KeyK");
    // Compared as a set because the order of the modifiers does not matter.
    EXPECT_EQ(squeeze["keys"][0]["mods"].get<std::set<std::string>>(),
              (std::set<std::string>{"Shift", "Alt"}));
}

#endif

}  // namespace
}  // namespace quillcast::e2e
