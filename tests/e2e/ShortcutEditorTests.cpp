// The pencil pane's shortcut editor and desktop picture in the real engine, against the real bridge:
// an edited scenario saved under the snapshot's revision shows the next one, a stale draft is refused,
// a chord from the window's key events fills its binding, running and picked applications add their
// bundle ids as text, a stored file that failed to load blocks saving, and the mapped display's
// desktop picture shows behind the display outline. Key events come from simulated monitors, the
// picture folders are a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Quillcast_Mac/Input/PencilKeyCodes.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"
#include "platform/AppKit/NSBitmapImageRep.hpp"
#include "platform/AppKit/NSOpenPanel.hpp"
#include "platform/AppKit/NSScreen.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/AppKit/SimulatedEventMonitors.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "tests/e2e/SettingsPageFixture.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast::e2e {
namespace {

namespace fs = std::filesystem;

// Stands in for the system's display list. The fixture keeps a shared pointer to it and fills
// `list` before handing it to the environment, so the ids a test relies on are fixed; `screens()`
// returns a copy.
class FixedScreens final : public platform::NSScreenList {
  public:
    std::vector<platform::NSScreen> list;
    std::vector<platform::NSScreen> screens() const override { return list; }
};

// Creates missing parent folders first, which succeeds quietly when they already exist. Binary
// mode keeps JPEG bytes unchanged, and the stream is a temporary, so the file is closed before the
// function returns and a later reader sees all of it.
void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Puts simulated screens, workspace, event monitors and open panel behind the real page. The tests
// keep the same shared objects, so they can change the desktop's side, such as launching an
// application or answering the panel, while the page is running.
class ShortcutEditorLiveTest : public SettingsPageLiveTest {
  protected:
    // Uses members of this class and reads `loadFailed`, so it has to run on a fully constructed
    // fixture. State set here is what the editor starts from; later changes to the coordinator are
    // announced with `changed()`.
    void prepareEnvironment(DesktopWindowController::Environment& environment) override {
        platform::UserDefaults defaults;
        // The scenarios come from the defaults conversion, so tests look up the first scenario's
        // id in the coordinator instead of writing it out.
        coordinator->value.pencilShortcuts = PencilShortcuts::fromLegacyDefaults(defaults);
        // The tests count from this number: a successful save moves 3 to 4, and a draft still
        // based on 3 is refused once the coordinator holds 8.
        coordinator->value.pencilRevision = 3;
        coordinator->value.pencilLoadFailed = loadFailed;
        // Id 7 is the display the wallpaper tests give a desktop picture to.
        screens->list = {{7, "Built-in Display", {}}, {9, "Side", {}}};
        environment.screens = screens;
        environment.workspace = workspace;
        // The bridge gets the same workspace object as the environment, so both see one set of
        // running applications and desktop pictures.
        environment.bridge.workspace = workspace;
        environment.bridge.events = monitors;
        environment.bridge.openPanel = panel;
        environment.bridge.desktopPictureFolders = std::vector<std::string>{pictures};
    }

    // Switches to the pencil pane, opens the dialog and waits until the editor exists inside it,
    // since scripts run earlier would find no controls. It returns void because a gtest ASSERT
    // needs that.
    void openEditor() {
        evaluate("document.querySelector('#sidebar [data-pane=pencil]').click(); 0");
        evaluate("document.getElementById('pencil-buttons-open').click(); 0");
        ASSERT_TRUE(
            waitForPage("!document.getElementById('dialog-layer').hidden && "
                        "document.querySelector('#dialog-body #shortcut-editor') !== null"));
    }
    // Runs a script in the editor; `$` is document.querySelector.
    JSON page(const std::string& script) {
        // The arrow function gives each script its own scope, so tests can declare `const type` or
        // `const name` again in a later call. A script must `return` its result explicitly.
        return evaluate("(() => { const $ = (s) => document.querySelector(s); " + script + " })()");
    }
    // The message of the one save posted so far.
    JSON savedConfig() {
        // Returns the whole payload, with both `revision` and `config`. The count is an EXPECT
        // because an ASSERT cannot be used in a function that returns a value; with no save the
        // result is a null JSON rather than a read from an empty list.
        const auto saves = posted("savePencilShortcuts");
        EXPECT_EQ(saves.size(), 1u);
        return saves.empty() ? JSON() : saves.back()["payload"];
    }

    // Copied into the coordinator by `prepareEnvironment`, so a fixture that wants the failed
    // state sets it in its constructor; setting it in a test body would not reach the page.
    bool loadFailed = false;
    // Must stay declared above `pictures`, whose initializer reads its path: members are
    // initialized in declaration order.
    testing::TemporaryDirectory root;
    const std::string pictures = root.path() + "/Pictures/";
    std::shared_ptr<FixedScreens> screens = std::make_shared<FixedScreens>();
    std::shared_ptr<platform::SimulatedWorkspace> workspace = platform::SimulatedWorkspace::make();
    std::shared_ptr<platform::SimulatedEventMonitors> monitors = platform::SimulatedEventMonitors::make();
    std::shared_ptr<platform::ScriptedOpenPanel> panel = std::make_shared<platform::ScriptedOpenPanel>();
};

// In the 780 x 560 window the editor uses the height it has, its controls stay clear of the scroll
// bar, a key reads as a key, and the Mac app shows no Windows program names.
TEST_F(ShortcutEditorLiveTest, TheEditorFillsTheWindowAndReadsAsAMacEditor) {
    openEditor();
    const std::string first = coordinator->value.pencilShortcuts.scenarios.at(0).id;
    page("$('[data-scenario=\"" + first + "\"] [data-action=edit]').click(); return 0");
    EXPECT_EQ(evaluate("window.innerHeight"), 560);
    const JSON scroll = page(
        "const s = $('.shortcut-scroll').getBoundingClientRect(); const d = "
        "$('#dialog').getBoundingClientRect();"
        " return [s.height, d.height];");
    EXPECT_GE(scroll[0].get<double>(), 380) << "the scroll area";
    EXPECT_LE(scroll[1].get<double>(), 560);
    // Every control ends short of the scroll area's right edge, where the scroll bar is drawn.
    const JSON overlap = page(
        "const area = $('.shortcut-scroll'); const edge = area.getBoundingClientRect().left + "
        "area.clientWidth;"
        " return [...area.querySelectorAll('button, input, select')].filter(n => n.getClientRects().length)"
        ".filter(n => n.getBoundingClientRect().right > edge - 8).map(n => n.outerHTML.slice(0, 60));");
    // `clientWidth` leaves out a scroll bar that takes up layout space. With the area's left at 20
    // and a client width of 700 the edge is 720, so a control ending at 712 passes and one ending
    // at 713 is listed. Undisplayed controls have no client rects and are skipped; the markup
    // excerpt names the culprit on failure.
    EXPECT_EQ(overlap, JSON::array());
    EXPECT_EQ(page("return document.getElementById('dialog-body').textContent.includes('.exe')"), false);
    EXPECT_EQ(page("return document.getElementById('dialog-body').textContent.includes('Windows')"), false);
    const JSON summaries =
        page("return [...document.querySelectorAll('.scenario .note')].map(n => n.textContent)");
    bool keyShown = false;
    // No summary may show the bare letter after a colon, and at least one must say "Key E". The
    // flag also makes the test fail when there are no summaries at all.
    for (const auto& text : summaries) {
        const std::string line = text.get<std::string>();
        EXPECT_EQ(line.find(": E "), std::string::npos) << line;
        if (line.find("Key E") != std::string::npos) keyShown = true;
    }
    EXPECT_TRUE(keyShown) << summaries.dump();
}

TEST_F(ShortcutEditorLiveTest, EditingAScenarioAndSavingShowsTheNewRevision) {
    openEditor();
    ASSERT_EQ(page("return $('#shortcuts-save').disabled"), true);  // nothing changed yet
    const std::string first = coordinator->value.pencilShortcuts.scenarios.at(0).id;
    page("$('[data-scenario=\"" + first + "\"] [data-action=edit]').click(); return 0");
    // Assigning `value` from a script fires no event, so the input event is dispatched by hand for
    // the editor to notice the edit. The spaces around the name check trimming: the saved name is
    // expected without them.
    page(
        "const name = $('.scenario-detail [data-field=name]'); name.value = ' Sketching ';"
        "name.dispatchEvent(new Event('input')); return 0");
    page("$('#shortcuts-save').click(); return 0");

    ASSERT_TRUE(waitFor([&] { return !posted("savePencilShortcuts").empty(); }));
    const JSON payload = savedConfig();
    // The save names the revision the draft was based on, not the one it will become; the page
    // shows 4 only after the save is accepted.
    EXPECT_EQ(payload["revision"], 3);
    EXPECT_EQ(payload["config"]["scenarios"][0]["name"], "Sketching");
    ASSERT_TRUE(waitForPage("document.getElementById('shortcuts-status').dataset.revision === '4'"));
    EXPECT_EQ(page("return $('#shortcuts-status').textContent"), "Saved (revision 4).");
    EXPECT_EQ(page("return $('#shortcuts-save').disabled"), true);
    EXPECT_EQ(coordinator->value.pencilRevision, 4);
    EXPECT_EQ(coordinator->value.pencilShortcuts.scenarios.at(0).name, "Sketching");
}

TEST_F(ShortcutEditorLiveTest, ADraftFromAnOlderRevisionIsRefusedAndSaysSo) {
    openEditor();
    const std::string first = coordinator->value.pencilShortcuts.scenarios.at(0).id;
    // Toggling the scenario makes an unsaved draft based on revision 3, which the push below must
    // not replace.
    page("$('[data-scenario=\"" + first + "\"] [data-field=enabled]').click(); return 0");
    coordinator->value.pencilRevision = 8;  // saved elsewhere meanwhile
    coordinator->changed();
    // Waits until the page has heard of the newer revision, so the save that follows is made by an
    // editor that already knows its draft is stale.
    ASSERT_TRUE(waitForPage("document.getElementById('shortcuts-status').textContent.includes('elsewhere')"));
    page("$('#shortcuts-save').click(); return 0");
    ASSERT_TRUE(
        waitForPage("document.getElementById('shortcuts-status').textContent.startsWith('Not saved')"));
    // The page still posts the save with its old revision. Because 3 no longer matches 8, nothing
    // is stored and the coordinator stays at 8 instead of moving to 9.
    EXPECT_EQ(savedConfig()["revision"], 3);
    EXPECT_EQ(coordinator->value.pencilRevision, 8);
    // Reverting takes the current configuration and revision.
    page("$('#shortcuts-revert').click(); return 0");
    EXPECT_EQ(page("return $('#shortcuts-status').dataset.revision"), "8");
}

TEST_F(ShortcutEditorLiveTest, ARecordedChordFillsItsBinding) {
    openEditor();
    page(
        "const type = $('select[data-binding=\"global.squeeze\"][data-field=type]'); type.value = 'key';"
        "type.dispatchEvent(new Event('change')); return 0");
    const auto window = controller->window();
    if (!window->isKeyWindow()) window->desktopDidChangeKey(true);  // no window manager under Xvfb
    monitors->setKeyWindow(window);
    page("$('button[data-binding=\"global.squeeze\"][data-slot=\"0\"]').click(); return 0");
    // The key may be dispatched only after the page has asked for recording; before that there is
    // no recording for the chord to fill.
    ASSERT_TRUE(waitFor([&] { return !posted("recordShortcut").empty(); }));
    EXPECT_EQ(page("return $('button[data-binding=\"global.squeeze\"]').textContent"), "Press keys…");

    platform::NSEvent key;
    key.type = platform::NSEventType::keyDown;
    // Translates the page's code name into the Mac key code that a real event would carry;
    // `value()` throws if the name has no mapping.
    key.keyCode = PencilKeyCodes::keyCode("KeyK").value();
    key.modifierFlags = platform::NSEventModifierFlagShift | platform::NSEventModifierFlagOption;
    key.window = window;
    EXPECT_FALSE(monitors->dispatch(key).has_value());  // the recorder keeps it from the page

    ASSERT_TRUE(
        waitForPage("document.querySelector('button[data-binding=\"global.squeeze\"]').dataset.chord "
                    "=== 'KeyK'"));
    const auto label =
        page("return $('button[data-binding=\"global.squeeze\"]').textContent").get<std::string>();
    // The modifiers may appear in either order, but the key has to come last. The symbols take
    // several bytes in UTF-8 while "K" takes one, so the last byte is enough for that check.
    EXPECT_NE(label.find("⇧"), std::string::npos) << label;
    EXPECT_NE(label.find("⌥"), std::string::npos) << label;
    EXPECT_EQ(label.substr(label.size() - 1), "K") << label;

    page("$('#shortcuts-save').click(); return 0");
    ASSERT_TRUE(waitFor([&] { return !posted("savePencilShortcuts").empty(); }));
    const JSON squeeze = savedConfig()["config"]["squeeze"];
    EXPECT_EQ(squeeze["type"], "key");
    // An ASSERT, because the lines below index the first key.
    ASSERT_EQ(squeeze["keys"].size(), 1u);
    EXPECT_EQ(squeeze["keys"][0]["code"], "KeyK");
    // Compared as a set so the order of the modifiers does not matter. The event's Option flag is
    // stored under the name "Alt".
    EXPECT_EQ(squeeze["keys"][0]["mods"].get<std::set<std::string>>(),
              (std::set<std::string>{"Shift", "Alt"}));
}

TEST_F(ShortcutEditorLiveTest, RunningAndPickedApplicationsAddTheirBundlesAsText) {
    // An application name that is also valid HTML. If the page inserted it as markup, an `img`
    // element would appear and its failed load would set `window.__ran`; the end of the test
    // checks for both.
    const std::string markup = "<img src=x onerror=\"window.__ran = true\">";
    workspace->launch(100, "com.example.paint")->setLocalizedName(markup);
    // A minimal bundle: the identifier in its property list is what the picked folder is expected
    // to contribute.
    writeFile(root.path() + "/Apps/Sketch.app/Contents/Info.plist",
              R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
              "<key>CFBundleIdentifier</key><string>com.example.sketch</string></dict></plist>");
    openEditor();
    page("$('[data-action=newApp]').click(); return 0");
    page("$('[data-action=runningApps]').click(); return 0");
    ASSERT_TRUE(waitForPage("document.querySelector('[data-field=runningApp] option') !== null"));
    EXPECT_EQ(page("return $('[data-field=runningApp] option').textContent"),
              markup + " (com.example.paint)");
    page("$('[data-action=addRunningApp]').click(); return 0");
    EXPECT_EQ(page("return $('.scenario-detail [data-field=name]').value"), markup);

    page("$('[data-action=pickApp]').click(); return 0");
    // The panel can only be answered once the page's click has opened a sheet.
    ASSERT_TRUE(waitFor([&] { return !panel->sheets.empty(); }));
    panel->finish(platform::NSOpenPanel::ModalResponse::OK,
                  platform::URL::fileURL(root.path() + "/Apps/Sketch.app", true));
    ASSERT_TRUE(waitForPage("document.querySelectorAll('.bundle-list [data-bundle]').length === 2"));
    // Picking adds to the list instead of replacing it, with the running application added first
    // staying first.
    EXPECT_EQ(page("return [...document.querySelectorAll('.bundle-list [data-bundle]')]"
                   ".map((n) => n.dataset.bundle).join(' ')"),
              "com.example.paint com.example.sketch");
    EXPECT_EQ(evaluate("document.querySelectorAll('img').length"), 0);
    EXPECT_EQ(evaluate("window.__ran === undefined"), true);
}

class LoadFailedShortcutEditorLiveTest : public ShortcutEditorLiveTest {
  protected:
    // Runs after the base class has initialized the flag to false, so the value set here is the
    // one that lasts.
    LoadFailedShortcutEditorLiveTest() { loadFailed = true; }
};

TEST_F(LoadFailedShortcutEditorLiveTest, TheLoadFailedStateBlocksSaving) {
    openEditor();
    EXPECT_EQ(page("return $('#shortcuts-load-failed').hidden"), false);
    EXPECT_EQ(page("return $('#shortcuts-save').disabled"), true);
    EXPECT_EQ(page("return [...document.querySelectorAll('#shortcut-editor input, #shortcut-editor select')]"
                   ".every((n) => n.disabled)"),
              true);
    // Even a forced click saves nothing and records nothing.
    page(
        "const type = $('select[data-binding=\"global.squeeze\"][data-field=type]'); type.disabled = false;"
        "type.value = 'key'; type.dispatchEvent(new Event('change')); return 0");
    page(
        "const record = $('button[data-binding=\"global.squeeze\"]'); record.disabled = false; "
        "record.click();"
        "const save = $('#shortcuts-save'); save.disabled = false; save.click(); return 0");
    // An absence cannot be waited for as a condition, so the loop runs for a fixed time in which a
    // wrongly posted message would arrive.
    gtktest::runFor(executor, 0.2);
    EXPECT_TRUE(posted("savePencilShortcuts").empty());
    EXPECT_TRUE(posted("recordShortcut").empty());

    // Once the file reads again, the editor can save.
    coordinator->value.pencilLoadFailed = false;
    // Announces the cleared flag. The open editor must unlock from this push alone, without being
    // reopened.
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.getElementById('shortcuts-load-failed').hidden"));
    EXPECT_EQ(page("return $('select[data-binding=\"global.squeeze\"][data-field=type]').disabled"), false);
}

TEST_F(ShortcutEditorLiveTest, TheWallpaperShowsBehindTheDisplayOutline) {
    platform::CGImage image;
    image.width = 320;
    image.height = 200;
    // Three bytes per pixel, 320 * 200 * 3 = 192000 in all, each 90: a plain dark grey.
    image.pixels.assign(image.width * image.height * 3, 90);
    const Bytes jpeg = platform::NSBitmapImageRep(image).representationJPEG().value();
    writeFile(pictures + "Sky.jpg", std::string(jpeg.begin(), jpeg.end()));
    // The file lies in the one folder the fixture lists for desktop pictures, and 7 is the id of
    // the first screen.
    workspace->setDesktopImageURL(7, platform::URL::fileURL(pictures + "Sky.jpg"));

    evaluate("document.querySelector('#sidebar [data-pane=pencil]').click(); 0");
    const std::string outline = "document.querySelector('[data-region=displayRegion]')";
    ASSERT_TRUE(waitForPage(outline + ".style.backgroundImage.startsWith('url(\"data:image/jpeg;base64,')"));
    EXPECT_EQ(evaluate(outline + ".classList.contains('has-picture')"), true);

    // An empty url clears it; anything but a JPEG data URL is refused.
    for (const char* url : {"", "data:image/jpeg;base64,AA==\") , url(\"https://quillcast.example/x",
                            "https://quillcast.example/x.jpg"}) {
        // Calls the page's receiver directly, so the page's own check is what gets tested. Dumping
        // through JSON escapes the quotes, so the second value arrives whole, including the `")`
        // that would end the CSS `url()` early and start another one.
        evaluate(std::string("QC.bridge.deliver('wallpaper', {url: ") + JSON(url).dump() + "}); 0");
        EXPECT_EQ(evaluate(outline + ".style.backgroundImage"), "") << url;
        EXPECT_EQ(evaluate(outline + ".classList.contains('has-picture')"), false) << url;
    }
}

TEST_F(ShortcutEditorLiveTest, APNGOfTheEditorAndTheOutlineIsKeptInTheBuildFolder) {
    platform::CGImage image;
    image.width = 640;
    image.height = 400;
    image.pixels.resize(image.width * image.height * 3);
    // A vertical grey gradient: `i / 3 / width` is the row, scaled to 0-254. For i = 384000 the
    // pixel is 128000, the row 200 and the value 200 * 255 / 400 = 127. Multiplying before
    // dividing matters, as 255 / 400 alone is 0 in integers.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>((i / 3 / image.width) * 255 / image.height);
    const Bytes jpeg = platform::NSBitmapImageRep(image).representationJPEG().value();
    writeFile(pictures + "Dusk.jpg", std::string(jpeg.begin(), jpeg.end()));
    workspace->setDesktopImageURL(7, platform::URL::fileURL(pictures + "Dusk.jpg"));
    evaluate("document.querySelector('#sidebar [data-pane=pencil]').click(); 0");
    // The picture arrives asynchronously, so the snapshot waits for the outline to carry it.
    ASSERT_TRUE(waitForPage(
        "document.querySelector('[data-region=displayRegion]').classList.contains('has-picture')"));
    keepSnapshot("pencil-wallpaper.png");
    // Opened only after the first snapshot, because the dialog layer would otherwise be showing in
    // the picture of the pane.
    openEditor();
    const std::string first = coordinator->value.pencilShortcuts.scenarios.at(0).id;
    page("$('[data-scenario=\"" + first + "\"] [data-action=edit]').click(); return 0");
    keepSnapshot("shortcut-editor.png");
}

}  // namespace
}  // namespace quillcast::e2e
