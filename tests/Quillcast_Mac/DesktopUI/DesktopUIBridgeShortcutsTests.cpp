// The pencil pane's native side: saving the shortcuts under their revision, recording a chord, the
// running applications, the application picker, and the desktop picture behind the display outline.
// The page is a recording engine, the coordinator a fake, time the manual executor's. Temporary folders
// stand in for the desktop-picture folders and the user's Pictures and Documents folders.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopWallpaper.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopWindowController.hpp"
#include "Quillcast_Mac/Input/PencilKeyCodes.hpp"
#include "platform/AppKit/NSBitmapImageRep.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/AppKit/SimulatedEventMonitors.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/PropertyList.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "platform/Security/SecRandom.hpp"
#include "platform/WebKit/RecordingJavaScriptHost.hpp"
#include "tests/Quillcast_Mac/DesktopUI/FakeDesktopCoordinator.hpp"
#include "tests/Quillcast_Mac/DesktopUI/PageMessages.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast {
namespace {

namespace fs = std::filesystem;
using platform::JSON;
using platform::URL;
using Calls = std::vector<std::string>;
using Policy = platform::NSApplicationActivationPolicy;
using Response = platform::NSOpenPanel::ModalResponse;

using Event = testing::PageEvent;

// The list is a public member that a test can change after the bridge was built. The bridge shares
// this object, so it sees the change at its next look.
class FixedScreens final : public platform::NSScreenList {
  public:
    std::vector<platform::NSScreen> list;
    std::vector<platform::NSScreen> screens() const override { return list; }
};

// The parent folders are made on the way. The stream is a temporary, so it is closed at the end of
// the statement and the file is complete when the function returns.
void writeFile(const std::string& path, const Bytes& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes pictureJPEG(std::size_t width, std::size_t height) {
    platform::CGImage image;
    image.width = width;
    image.height = height;
    // Three bytes per pixel with no padding between rows: an 8 by 8 picture takes 192 bytes. The
    // loop then gives them a repeating ramp from 0 to 250, so the picture is not one flat colour.
    image.pixels.assign(width * height * 3, 0);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i % 251);
    return platform::NSBitmapImageRep(image).representationJPEG().value();
}

// The JPEG inside a "wallpaper" data URL, as its width and height; nothing when it is not one.
std::optional<std::pair<int, int>> jpegSize(const std::string& url) {
    const std::string prefix(DesktopWallpaper::dataURLPrefix);
    // Compares the start of the URL only, so the empty URL of a clearing ends here with nothing.
    if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const auto jpeg = platform::Base64::decode(std::string_view(url).substr(prefix.size()));
    if (!jpeg) return std::nullopt;  // Base64 decoding also refuses line breaks
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // Reads the header and decodes no pixels, which is enough for the size. Subsampling and colour
    // space are filled in as well but not used.
    const int status = tjDecompressHeader3(handle, jpeg->data(), static_cast<unsigned long>(jpeg->size()),
                                           &width, &height, &subsampling, &colorspace);
    // Released before the status is looked at, so the handle is freed on both ways out.
    tjDestroy(handle);
    if (status != 0) return std::nullopt;
    return std::pair{width, height};
}

class DesktopUIBridgeShortcutsTest : public ::testing::Test {
  protected:
    // The starting point of the tests: revision 3 with a valid configuration, displays 7 and 9,
    // and display 7 as the mapping target. The page is not ready yet; a test that needs it ready
    // says so itself.
    DesktopUIBridgeShortcutsTest() {
        platform::PropertyList::Dictionary info;
        // The bridge takes its own bundle identifier from here, and uses it to leave itself out of
        // the running applications.
        info.emplace("CFBundleIdentifier", platform::PropertyList(std::string("com.quillcast.mac")));
        // The screen IDs equal the IDs of the two displays, so a picture can be looked up for
        // either of them.
        screens->list = {{7, "Built-in", {}}, {9, "Studio", {}}};
        coordinator->value.displaySnapshot = ActiveDisplaySnapshot({mainDisplay, sideDisplay}, 7);
        coordinator->value.mappingTarget = mainDisplay;
        coordinator->value.pencilRevision = 3;
        coordinator->value.pencilShortcuts = validShortcuts();

        DesktopUIBridge::Dependencies d;
        d.coordinator = coordinator;
        d.languages = {"en"};
        d.random = std::make_shared<platform::SeededSecRandom>(5);
        d.info = platform::BundleInfo(std::move(info));
        d.center = std::make_shared<platform::NotificationCenter>();
        d.screens = screens;
        d.events = monitors;
        d.workspace = workspace;
        d.openPanel = panel;
        // The Documents folder is left out on purpose: files there serve as pictures the bridge
        // must refuse.
        d.desktopPictureFolders = std::vector<std::string>{systemFolder, pictures};
        bridge = DesktopUIBridge::make(std::move(d));
        bridge->setWebView(webView);
        // Recording and the application picker need the web view to sit in a window, and recording
        // also needs that window to be key. The tests further down undo one of these conditions at
        // a time.
        window->setContentView(webView);
        window->makeKeyAndOrderFront();
        monitors->setKeyWindow(window);
        bridge->setWindow(window);
    }

    // Built from defaults to which nothing was written. Two calls give equal configurations, and
    // each caller gets its own copy to edit.
    static PencilShortcuts validShortcuts() {
        platform::UserDefaults defaults;
        return PencilShortcuts::fromLegacyDefaults(defaults);
    }

    void post(std::string_view action, JSON payload = JSON::object()) {
        // Enters at handleScriptMessage, whereas the push tests go through acceptScriptMessage
        // with its checks of page and envelope.
        bridge->handleScriptMessage(testing::pageMessage(action, std::move(payload)));
    }
    void postJSON(std::string_view action, std::string_view payload) { post(action, JSON::parse(payload)); }
    // Throws away what "ready" sends. Tests that look at those first events post "ready"
    // themselves.
    void ready() {
        post("ready");
        takeEvents();
    }

    std::vector<Event> takeEvents() { return testing::takePageEvents(*host); }
    // Events with other names are lost, not kept for later, because the inner call empties the
    // host. Asking for two names in a row would find nothing the second time.
    std::vector<Event> takeEvents(std::string_view name) {
        std::vector<Event> out;
        for (auto& event : takeEvents())
            if (event.name == name) out.push_back(std::move(event));
        return out;
    }

    // --- Keys.
    bool press(std::uint16_t code, std::uint64_t flags) {
        platform::NSEvent event;
        event.type = platform::NSEventType::keyDown;
        event.keyCode = code;
        event.modifierFlags = flags;
        // True when the key went on to the window, false when a monitor kept it for itself.
        return monitors->dispatch(event).has_value();
    }

    // --- Folders: <root>/System/Library/Desktop Pictures/, <root>/home/Pictures/, <root>/home/Documents/.
    std::string picture(const std::string& folder, const std::string& name, const Bytes& bytes) {
        const std::string path = folder + name;
        writeFile(path, bytes);
        return path;
    }
    std::string link(const std::string& at, const std::string& to) {
        // The parameters read "link at, pointing to", the reverse of create_symlink, which takes
        // the target first.
        fs::create_directories(fs::path(at).parent_path());
        fs::create_symlink(to, at);
        return at;
    }
    void showPicture(platform::CGDirectDisplayID display, const std::string& path) {
        // Changes the workspace and tells nobody. The bridge meets the picture at its next
        // wallpaper push.
        workspace->setDesktopImageURL(display, URL::fileURL(path));
    }

    platform::ManualExecutor executor;
    // Has to stand before the three folder paths, which are built from it: members are initialised
    // in the order of their declaration.
    testing::TemporaryDirectory root;
    const std::string systemFolder = root.path() + "/System/Library/Desktop Pictures/";
    const std::string pictures = root.path() + "/home/Pictures/";
    const std::string documents = root.path() + "/home/Documents/";
    const ActiveDisplay mainDisplay{7, std::nullopt, {0, 0, 1512, 982}, true, 0};
    const ActiveDisplay sideDisplay{9, std::nullopt, {1512, 0, 1920, 1080}, false, 0};

    std::shared_ptr<FakeDesktopCoordinator> coordinator = std::make_shared<FakeDesktopCoordinator>();
    std::shared_ptr<platform::RecordingJavaScriptHost> host =
        std::make_shared<platform::RecordingJavaScriptHost>();
    std::shared_ptr<DesktopWebView> webView = std::make_shared<DesktopWebView>(
        platform::CGRect{0, 0, 780, 560}, std::make_shared<platform::WKWebViewConfiguration>(), host);
    std::shared_ptr<platform::NSWindow> window = std::make_shared<platform::NSWindow>(
        platform::CGRect{0, 0, 780, 560}, platform::NSWindowStyleMask::titled);
    std::shared_ptr<FixedScreens> screens = std::make_shared<FixedScreens>();
    std::shared_ptr<platform::SimulatedEventMonitors> monitors = platform::SimulatedEventMonitors::make();
    std::shared_ptr<platform::SimulatedWorkspace> workspace = platform::SimulatedWorkspace::make();
    std::shared_ptr<platform::ScriptedOpenPanel> panel = std::make_shared<platform::ScriptedOpenPanel>();
    // Declared last and so destroyed first, while the coordinator, the window and the other
    // objects it was given still exist.
    std::shared_ptr<DesktopUIBridge> bridge;
};

// --- Saving ------------------------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeShortcutsTest, ASaveAtTheCurrentRevisionPushesTheNextRevisionBeforeTheAnswer) {
    ready();
    PencilShortcuts edited = validShortcuts();
    ASSERT_FALSE(edited.scenarios.empty());
    // One flipped flag makes the configuration differ from the stored one, so the checks below can
    // tell the saved one from the old one.
    edited.scenarios.front().enabled = !edited.scenarios.front().enabled;
    JSON payload = JSON::object();
    payload["id"] = "s1";
    payload["revision"] = 3;
    payload["config"] = edited.toJSON();
    post("savePencilShortcuts", payload);

    // The executor has not moved, so this snapshot did not wait for the 80 ms push. Coming before
    // the answer, it gives the page revision 4 by the time it learns of the save.
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "stateSnapshot");
    EXPECT_EQ(events[0].data["settings"]["pencilRevision"], 4);
    EXPECT_EQ(events[0].data["settings"]["pencilShortcuts"], edited.toJSON());
    EXPECT_EQ(events[1].name, "pencilSaved");
    EXPECT_EQ(events[1].data, JSON::parse(R"({"saved": true, "id": "s1"})"));
    EXPECT_EQ(coordinator->value.pencilShortcuts, edited);

    // The same revision again is now stale: refused, nothing stored, and the coordinator not asked.
    coordinator->takeCalls();
    // The payload still says revision 3 while 4 is stored. The configuration is a valid one, so
    // the revision alone is the ground for the refusal.
    payload["id"] = "s2";
    payload["config"] = validShortcuts().toJSON();
    post("savePencilShortcuts", payload);
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, JSON::parse(R"({"saved": false, "id": "s2"})"));
    EXPECT_EQ(coordinator->value.pencilRevision, 4);
    EXPECT_EQ(coordinator->value.pencilShortcuts, edited);
    // An empty list of calls: the revision is compared before the coordinator is involved.
    EXPECT_EQ(coordinator->takeCalls(), Calls{});
}

TEST_F(DesktopUIBridgeShortcutsTest, TheRevisionIsANumberComparedAsANumber) {
    const std::string config = validShortcuts().toJSON().dump();
    struct Case {
        // Raw JSON text, pasted into the payload below, so that 3, 3.0 and "3" reach the bridge as
        // an integer, a float and a string.
        std::string revision;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"3", true},  {"3.0", true}, {"true", false}, {"\"3\"", false}, {"3.5", false},
        {"2", false}, {"-3", false}, {"null", false}, {"[3]", false},
    };
    for (const auto& c : cases) {
        // An accepted save moves the revision to 4, so it is put back to 3 for each case.
        coordinator->value.pencilRevision = 3;
        postJSON("savePencilShortcuts",
                 R"({"id": "r", "revision": )" + c.revision + R"(, "config": )" + config + "}");
        const auto answers = takeEvents("pencilSaved");
        ASSERT_EQ(answers.size(), 1u) << c.revision;
        EXPECT_EQ(answers[0].data["saved"], c.saved) << c.revision;
        EXPECT_EQ(coordinator->value.pencilRevision, c.saved ? 4 : 3) << c.revision;
    }
    // Without a revision at all.
    postJSON("savePencilShortcuts", R"({"id": "r", "config": )" + config + "}");
    // No revision counts as a mismatch and is still answered, so a waiting page is not left
    // without a reply.
    EXPECT_EQ(takeEvents("pencilSaved").at(0).data["saved"], false);
}

TEST_F(DesktopUIBridgeShortcutsTest, AConfigurationThatDoesNotDecodeOrIsRefusedStoresNothing) {
    JSON invalid = validShortcuts().toJSON();
    invalid["version"] = 7;  // decodes, fails validation in the coordinator
    // Each entry is the tail of the payload with its own leading comma; the first, empty one
    // leaves the configuration out. The second, for example, gives {"id": "c", "revision": 3,
    // "config": []}.
    const std::vector<std::string> configs = {
        "",
        R"(, "config": [])",
        R"(, "config": "x")",
        R"(, "config": {})",
        R"(, "config": {"version": 2})",
        ", \"config\": " + invalid.dump(),
    };
    for (const auto& config : configs) {
        postJSON("savePencilShortcuts", R"({"id": "c", "revision": 3)" + config + "}");
        const auto answers = takeEvents("pencilSaved");
        ASSERT_EQ(answers.size(), 1u) << config;
        EXPECT_EQ(answers[0].data, JSON::parse(R"({"saved": false, "id": "c"})")) << config;
    }
    // Still 3, so the revision matched in every round and the configuration was what got refused.
    // Had one been stored, the later ones would have failed for being stale.
    EXPECT_EQ(coordinator->value.pencilRevision, 3);

    // A valid configuration the coordinator refuses (the stored file failed to load).
    coordinator->value.pencilLoadFailed = true;
    // Revision and configuration are both good here, so the refusal can come only from the
    // coordinator.
    JSON payload = JSON::object();
    payload["id"] = "c";
    payload["revision"] = 3;
    payload["config"] = validShortcuts().toJSON();
    post("savePencilShortcuts", payload);
    EXPECT_EQ(takeEvents("pencilSaved").at(0).data["saved"], false);
    EXPECT_EQ(coordinator->value.pencilRevision, 3);
}

TEST_F(DesktopUIBridgeShortcutsTest, BeforeThePageIsReadyTheAnswerComesWithoutASnapshot) {
    JSON payload = JSON::object();
    payload["revision"] = 3;
    payload["config"] = validShortcuts().toJSON();
    post("savePencilShortcuts", payload);
    const auto events = takeEvents();
    // One event although the revision moved on: the snapshot is held back until the page is ready,
    // but an answer is not. A payload without an ID is answered with an empty one.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, JSON::parse(R"({"saved": true, "id": ""})"));
}

// --- Recording ---------------------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeShortcutsTest, ARecordedChordFillsTheRequest) {
    post("recordShortcut", JSON::parse(R"({"id": "k"})"));
    // A request that starts recording gets no reply of its own; the answer comes with the key or
    // when the recording ends.
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(bridge->shortcutRecorder().isRecording());
    const std::uint16_t keyE = PencilKeyCodes::keyCode("KeyE").value();
    EXPECT_FALSE(press(keyE, PencilChord::commandFlag | PencilChord::shiftFlag));  // kept from the window
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "shortcutRecorded");
    // The Command flag appears as "Primary". Flags in a bit mask have no order, so the order of
    // the labels is the recorder's: Shift comes first although Command was written first above.
    EXPECT_EQ(events[0].data,
              JSON::parse(R"({"id": "k", "chord": {"code": "KeyE", "mods": ["Shift", "Primary"]}})"));
}

TEST_F(DesktopUIBridgeShortcutsTest, ModifierLabelsKeepTheChordsOrder) {
    // Neither list is in alphabetical order, so labels that had been sorted on the way would fail
    // the comparison.
    bridge->sendShortcutRecorded(
        PencilChord{"KeyA", {PencilChord::Modifier::shift, PencilChord::Modifier::alt}}, "m");
    bridge->sendShortcutRecorded(
        PencilChord{"Digit1", {PencilChord::Modifier::meta, PencilChord::Modifier::control}}, "n");
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data["chord"]["mods"], JSON::parse(R"(["Shift", "Alt"])"));
    EXPECT_EQ(events[1].data["chord"]["mods"], JSON::parse(R"(["Meta", "Control"])"));
}

TEST_F(DesktopUIBridgeShortcutsTest, EveryRequestIsAnsweredOnceAndANewOneEndsTheOld) {
    post("recordShortcut", JSON::parse(R"({"id": "a"})"));
    // Starting "b" ends "a", which is answered at once with its ID alone. No request is left open
    // when another takes its place.
    post("recordShortcut", JSON::parse(R"({"id": "b"})"));
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, JSON::parse(R"({"id": "a"})"));
    // A key without modifiers is a full chord. Its "mods" is an empty list rather than absent,
    // unlike the chord itself when nothing was recorded.
    press(PencilKeyCodes::keyCode("KeyB").value(), 0);
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, JSON::parse(R"({"id": "b", "chord": {"code": "KeyB", "mods": []}})"));

    // Stopped before any key: one answer with the id alone, and stopping again says nothing more.
    post("recordShortcut", JSON::parse(R"({"id": "c"})"));
    post("stopRecording");
    post("stopRecording");
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, JSON::parse(R"({"id": "c"})"));
    EXPECT_FALSE(bridge->shortcutRecorder().isRecording());
}

TEST_F(DesktopUIBridgeShortcutsTest, AnEmptyIdIsIgnoredAndAWindowThatIsNotKeyAnswersAtOnce) {
    post("recordShortcut", JSON::parse(R"({"id": ""})"));
    // No ID at all is treated like the empty one. The answer carries nothing but the ID to tell
    // requests apart, so neither request is started or answered.
    post("recordShortcut");
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_FALSE(bridge->shortcutRecorder().isRecording());

    window->resignKey();
    post("recordShortcut", JSON::parse(R"({"id": "w"})"));
    // The request is refused with the same answer as a stopped recording, the ID alone, so the
    // page does not wait for a key that cannot come.
    EXPECT_EQ(takeEvents().at(0).data, JSON::parse(R"({"id": "w"})"));
    EXPECT_FALSE(bridge->shortcutRecorder().isRecording());

    // A web view outside the settings window has no window to record in.
    window->makeKeyAndOrderFront();
    // The window is key again, so the one thing wrong now is that the web view is no longer inside
    // it.
    window->setContentView(std::make_shared<platform::NSView>(platform::CGRect{0, 0, 10, 10}));
    post("recordShortcut", JSON::parse(R"({"id": "v"})"));
    EXPECT_EQ(takeEvents().at(0).data, JSON::parse(R"({"id": "v"})"));
}

// --- Running applications -------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeShortcutsTest, RunningAppsListsRegularNamedApplicationsButNotThisOne) {
    struct App {
        std::int32_t pid;
        std::optional<std::string> bundle;
        std::optional<std::string> name;
        Policy policy;
    };
    // Two applications qualify, the first and the last. Each of the others fails on one point: own
    // identifier, policy, no bundle identifier or no name.
    const std::vector<App> apps = {
        {10, "com.example.paint", "Paint", Policy::regular},
        {11, "com.quillcast.mac", "Quillcast", Policy::regular},       // this app
        {12, "com.example.menu-helper", "Helper", Policy::accessory},  // menu bar only
        {13, "com.example.agent", "Agent", Policy::prohibited},        // background agent
        {14, std::nullopt, "Unbundled", Policy::regular},
        {15, "com.example.nameless", std::nullopt, Policy::regular},
        {16, "com.example.notes", "Notes", Policy::regular},
    };
    for (const auto& app : apps)
        workspace->launch(app.pid, app.bundle, app.policy)->setLocalizedName(app.name);
    post("runningApps", JSON::parse(R"({"id": "q"})"));
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "runningApps");
    EXPECT_EQ(events[0].data, JSON::parse(R"({"id": "q", "apps": [
        {"name": "Paint", "macBundle": "com.example.paint"},
        {"name": "Notes", "macBundle": "com.example.notes"}]})"));

    // With nothing running the answer is still sent, with an empty list under "apps".
    for (const auto& app : apps) workspace->terminate(app.pid);
    post("runningApps", JSON::parse(R"({"id": "e"})"));
    EXPECT_EQ(takeEvents().at(0).data, JSON::parse(R"({"id": "e", "apps": []})"));
}

TEST_F(DesktopUIBridgeShortcutsTest, WithoutAnIdentifierOfItsOwnNothingIsLeftOutOnThatGround) {
    DesktopUIBridge::Dependencies d;
    d.coordinator = coordinator;
    // No identifier of its own: the comparison that leaves this application out has nothing to
    // compare with, so the same running application is listed by one bridge and left out by the
    // other.
    d.info = platform::BundleInfo();
    d.center = std::make_shared<platform::NotificationCenter>();
    d.workspace = workspace;
    auto other = DesktopUIBridge::make(std::move(d));
    const auto app = workspace->launch(11, "com.quillcast.mac", Policy::regular);
    app->setLocalizedName("Quillcast");
    EXPECT_TRUE(other->runningAppEntry(*app));
    EXPECT_FALSE(bridge->runningAppEntry(*app));
}

// --- Picking an application
// ---------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeShortcutsTest, PickingABundleAnswersItsNameAndIdentifier) {
    const std::string apps = root.path() + "/Applications/";
    // Writes the property list where a bundle keeps it and returns the URL of the bundle folder,
    // marked as a directory.
    const auto bundle = [&](const std::string& name, const std::string& plist) {
        writeFile(apps + name + "/Contents/Info.plist", bytesOf(plist));
        return URL::fileURL(apps + name, true);
    };
    const auto plistWith = [](const std::string& entries) {
        return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + entries +
               "</dict></plist>";
    };
    const std::string id = "<key>CFBundleIdentifier</key><string>com.example.paint</string>";
    struct Case {
        std::optional<URL> url;
        std::string answer;
    };
    // A folder without an Info.plist, so it is no bundle although it exists.
    fs::create_directories(apps + "Folder");
    // The name comes from the folder and not from the property list, with one ".app" taken off:
    // "Twice.app.app" gives "Twice.app" and "Sketch" stays as it is. Without a usable identifier
    // the answer is the ID alone.
    const std::vector<Case> cases = {
        {bundle("Paint.app", plistWith(id)),
         R"({"id": "p", "name": "Paint", "macBundle": "com.example.paint"})"},
        {bundle("Twice.app.app", plistWith(id)),
         R"({"id": "p", "name": "Twice.app", "macBundle": "com.example.paint"})"},
        {bundle("Sketch", plistWith(id)),
         R"({"id": "p", "name": "Sketch", "macBundle": "com.example.paint"})"},
        {bundle("Empty.app", plistWith("<key>CFBundleIdentifier</key><string></string>")), R"({"id": "p"})"},
        {bundle("NoID.app", plistWith("<key>CFBundleName</key><string>x</string>")), R"({"id": "p"})"},
        {bundle("Broken.app", "not a property list"), R"({"id": "p"})"},
        {URL::fileURL(apps + "Folder", true), R"({"id": "p"})"},
        {URL::fileURL(apps + "missing.app", true), R"({"id": "p"})"},
    };
    for (const auto& c : cases) {
        post("pickApp", JSON::parse(R"({"id": "p"})"));
        // Exactly one open sheet in each round, since finish() takes the sheet of the round before
        // off the list.
        ASSERT_EQ(panel->sheets.size(), 1u);
        EXPECT_EQ(panel->sheets[0].window.lock(), window);
        EXPECT_EQ(panel->sheets[0].request.allowedContentTypes,
                  std::vector<std::string>{"com.apple.application-bundle"});
        EXPECT_FALSE(panel->sheets[0].request.allowsMultipleSelection);
        // Opening the sheet sends nothing; the answer waits for the sheet to end.
        EXPECT_TRUE(takeEvents().empty());
        panel->finish(Response::OK, c.url);
        const auto events = takeEvents();
        ASSERT_EQ(events.size(), 1u) << c.answer;
        EXPECT_EQ(events[0].name, "pickedApp");
        EXPECT_EQ(events[0].data, JSON::parse(c.answer));
    }
}

TEST_F(DesktopUIBridgeShortcutsTest, ACancelledPickAWindowlessOneOrAGoneBridgeAnswerNothing) {
    post("pickApp", JSON::parse(R"({"id": "p"})"));
    // The result decides, not the URL: a cancelled sheet sends nothing even when it carries one.
    // The reverse, OK without a URL, follows below. Choosing something that is no application
    // differs from both, as it is answered with the ID.
    panel->finish(Response::cancel, URL::fileURL(root.path(), true));
    post("pickApp", JSON::parse(R"({"id": "p"})"));
    panel->finish(Response::OK, std::nullopt);
    EXPECT_TRUE(takeEvents().empty());

    // Released while the sheet is open: the sheet still ends, and nothing is sent.
    post("pickApp", JSON::parse(R"({"id": "p"})"));
    // The open sheet holds a callback into the bridge. It must not own the bridge, or the release
    // below would not destroy it.
    const std::weak_ptr<DesktopUIBridge> weak = bridge;
    bridge.reset();
    EXPECT_TRUE(weak.expired());
    panel->finish(Response::OK, URL::fileURL(root.path(), true));
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(DesktopUIBridgeShortcutsTest, NoWindowNoPanel) {
    // The window exists and is key, but the web view is not in it. The sheet has no window to hang
    // on, so the panel is never asked.
    window->setContentView(std::make_shared<platform::NSView>(platform::CGRect{0, 0, 10, 10}));
    post("pickApp", JSON::parse(R"({"id": "p"})"));
    EXPECT_TRUE(panel->sheets.empty());
}

// --- The desktop picture ---------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeShortcutsTest, OnlyPicturesInsideTheAllowedFoldersAreRead) {
    const std::string system = picture(systemFolder, "Dunes.jpg", pictureJPEG(8, 8));
    const std::string own = picture(pictures, "Cat.jpg", pictureJPEG(8, 8));
    const std::string private_ = picture(documents, "Passport.jpg", pictureJPEG(8, 8));
    const std::string other = picture(root.path() + "/other/Pictures/", "Theirs.jpg", pictureJPEG(8, 8));
    struct Case {
        std::string path;
        std::optional<std::string> reads;  // the resolved file; nothing: refused
    };
    // The path as given and the file it resolves to must both lie inside an allowed folder.
    // "../../../" climbs from Desktop Pictures past Library and System to the root, so that path
    // ends in home/Documents. The slash at the end of a folder keeps out the folder itself and
    // "Desktop PicturesX".
    const std::vector<Case> cases = {
        {system, system},
        {own, own},
        {link(pictures + "dunes-link.jpg", system), system},             // both paths allowed
        {link(pictures + "passport-link.jpg", private_), std::nullopt},  // leads into Documents
        {link(pictures + "folder-link", documents) + "/Passport.jpg", std::nullopt},
        {systemFolder + "../../../home/Documents/Passport.jpg", std::nullopt},  // ".." climbs out
        {systemFolder + "./Dunes.jpg", system},
        {other, std::nullopt},                                             // another user's Pictures
        {root.path() + "/System/Library/Desktop Pictures", std::nullopt},  // the folder itself
        {root.path() + "/System/Library/Desktop PicturesX/a.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto allowed = bridge->allowedDesktopPictureURL(URL::fileURL(c.path));
        // An assertion rather than an expectation, because the path is read from the result right
        // after it.
        ASSERT_EQ(allowed.has_value(), c.reads.has_value()) << c.path;
        if (c.reads) {
            EXPECT_EQ(allowed->path(), *c.reads) << c.path;
        }
    }
    // Refused for its scheme: the file name matches an allowed picture, but this is not a file
    // URL.
    EXPECT_FALSE(bridge->allowedDesktopPictureURL(*URL::parse("https://example.com/Dunes.jpg")));
    // The standard list: the two system folders, then the user's Pictures folder.
    const auto standard = DesktopWallpaper::standardFolders();
    // Two are certain to be there; a user's Pictures folder is not counted on.
    ASSERT_GE(standard.size(), 2u);
    EXPECT_EQ(standard[0], "/System/Library/Desktop Pictures/");
    EXPECT_EQ(standard[1], "/Library/Desktop Pictures/");
    // The slash at the end matters to the comparison of prefixes: without it "Desktop PicturesX"
    // would count as inside "Desktop Pictures".
    for (const auto& folder : standard) EXPECT_EQ(folder.back(), '/');
}

TEST_F(DesktopUIBridgeShortcutsTest, ASystemPictureArrivesAsA640PixelJPEGAfterTheClearing) {
    showPicture(7, picture(systemFolder, "Dunes.jpg", pictureJPEG(6000, 4000)));
    coordinator->value.settingsTab = SettingsTab::pencil;
    // Posted directly, because ready() would throw away the clearing that is checked next.
    post("ready");
    auto wallpapers = takeEvents("wallpaper");
    ASSERT_EQ(wallpapers.size(), 1u);
    EXPECT_EQ(wallpapers[0].data, JSON::parse(R"({"url": ""})"));
    // The load has been set up but not run. The clearing is therefore out before the picture is
    // read, and the page does not show the old one meanwhile.
    ASSERT_TRUE(bridge->wallpaperTask());
    executor.runUntilIdle();
    wallpapers = takeEvents("wallpaper");
    ASSERT_EQ(wallpapers.size(), 1u);
    const std::string url = wallpapers[0].data.at("url").get<std::string>();
    EXPECT_EQ(url.find('\n'), std::string::npos);
    // The longer side is brought to 640 and the other follows: 4000 * 640 / 6000 = 426.7, rounded
    // to 427.
    EXPECT_EQ(jpegSize(url), (std::pair{640, 427}));
    // The page has that display's picture: a second push sends nothing.
    bridge->pushWallpaper(mainDisplay);
    executor.runUntilIdle();
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(DesktopUIBridgeShortcutsTest, ALinkInThePicturesFolderLoadsAndOneLeadingOutDoesNot) {
    const std::string system = picture(systemFolder, "Dunes.jpg", pictureJPEG(320, 200));
    const std::string private_ = picture(documents, "Passport.jpg", pictureJPEG(320, 200));
    showPicture(7, link(pictures + "dunes.jpg", system));
    showPicture(9, link(pictures + "passport.jpg", private_));
    bridge->pushWallpaper(mainDisplay);
    executor.runUntilIdle();
    auto wallpapers = takeEvents("wallpaper");
    // Called directly, the push works without "ready". The first event is the clearing, the second
    // the picture.
    ASSERT_EQ(wallpapers.size(), 2u);
    // Both sides are below 640, so the picture keeps its size; it is not enlarged.
    EXPECT_EQ(jpegSize(wallpapers[1].data.at("url").get<std::string>()), (std::pair{320, 200}));

    coordinator->value.mappingTarget = sideDisplay;
    bridge->pushWallpaper(sideDisplay);
    // The link is refused before a load is set up, so the clearing is all that display 9 gets.
    EXPECT_FALSE(bridge->wallpaperTask());  // no load starts
    executor.runUntilIdle();
    wallpapers = takeEvents("wallpaper");
    ASSERT_EQ(wallpapers.size(), 1u);
    EXPECT_EQ(wallpapers[0].data, JSON::parse(R"({"url": ""})"));
}

TEST_F(DesktopUIBridgeShortcutsTest, TwoQuickDisplaySwitchesSendOnlyTheLastPicture) {
    showPicture(7, picture(systemFolder, "Wide.jpg", pictureJPEG(800, 600)));
    showPicture(9, picture(systemFolder, "Tall.jpg", pictureJPEG(600, 800)));
    bridge->pushWallpaper(mainDisplay);
    // Kept so that its cancelled flag can be read after the second push has put another task in
    // its place.
    const auto first = bridge->wallpaperTask();
    coordinator->value.mappingTarget = sideDisplay;
    bridge->pushWallpaper(sideDisplay);
    EXPECT_TRUE(first->cancelled);
    executor.runUntilIdle();
    const auto wallpapers = takeEvents("wallpaper");
    // Two clearings, one for each push, and a single picture.
    ASSERT_EQ(wallpapers.size(), 3u);
    EXPECT_EQ(wallpapers[0].data.at("url"), "");
    EXPECT_EQ(wallpapers[1].data.at("url"), "");
    // The tall picture: 800 becomes 640 and 600 becomes 480. The wide one would have come as 640
    // by 480, so the order of the sides tells them apart.
    EXPECT_EQ(jpegSize(wallpapers[2].data.at("url").get<std::string>()), (std::pair{480, 640}));
}

TEST_F(DesktopUIBridgeShortcutsTest, AResultForADisplayNoLongerMappedOrAGoneBridgeIsDropped) {
    showPicture(7, picture(systemFolder, "Wide.jpg", pictureJPEG(800, 600)));
    bridge->pushWallpaper(mainDisplay);
    // No push follows this change, so nothing cancels the load. It runs to its end, and the result
    // is dropped because display 7 is no longer the target.
    coordinator->value.mappingTarget = sideDisplay;  // changed while the picture loads
    executor.runUntilIdle();
    EXPECT_EQ(takeEvents("wallpaper").size(), 1u);  // the clearing only

    // Makes the bridge forget display 7. Otherwise the push below would count as a repeat for a
    // display already handled and start no load.
    bridge->pushWallpaper(std::nullopt);
    coordinator->value.mappingTarget = mainDisplay;
    bridge->pushWallpaper(mainDisplay);
    takeEvents();
    const std::weak_ptr<DesktopUIBridge> weak = bridge;
    bridge.reset();
    EXPECT_TRUE(weak.expired());
    // The load was still waiting when the bridge went. It must neither keep the bridge alive nor
    // send anything once it runs.
    executor.runUntilIdle();
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(DesktopUIBridgeShortcutsTest, ACorruptOrUnreadablePictureSendsAnEmptyURL) {
    Bytes corrupt = pictureJPEG(800, 600);
    // Two thirds of the data are cut off, so the file begins like a JPEG but ends too early.
    corrupt.resize(corrupt.size() / 3);
    showPicture(7, picture(systemFolder, "Corrupt.jpg", corrupt));
    // It lies inside an allowed folder, so it passes the check of the path and fails only when it
    // is read.
    fs::create_directories(systemFolder + "Folder.jpg");  // not a file: cannot be read as one
    showPicture(9, systemFolder + "Folder.jpg");
    for (const ActiveDisplay& display : {mainDisplay, sideDisplay}) {
        coordinator->value.mappingTarget = display;
        bridge->pushWallpaper(display);
        executor.runUntilIdle();
        const auto wallpapers = takeEvents("wallpaper");
        // The clearing and then a second empty URL from the failed load. A path refused beforehand
        // differs: no load starts and the clearing stands alone.
        ASSERT_EQ(wallpapers.size(), 2u) << display.id;
        EXPECT_EQ(wallpapers[1].data, JSON::parse(R"({"url": ""})"));
    }
}

TEST_F(DesktopUIBridgeShortcutsTest, WithoutAScreenOrAPictureOnlyTheClearingIsSent) {
    bridge->pushWallpaper(mainDisplay);  // the workspace names no picture (as on Linux)
    EXPECT_FALSE(bridge->wallpaperTask());
    // Display 9 has a picture this time but no screen to look it up with.
    screens->list.clear();
    showPicture(9, picture(systemFolder, "Tall.jpg", pictureJPEG(60, 80)));
    coordinator->value.mappingTarget = sideDisplay;
    bridge->pushWallpaper(sideDisplay);
    executor.runUntilIdle();
    // One clearing for each of the two displays and no picture for either. Nothing was taken in
    // between, so both are counted here.
    EXPECT_EQ(takeEvents("wallpaper").size(), 2u);
    EXPECT_FALSE(platform::SimulatedWorkspace::system()->desktopImageURL({7, "Built-in", {}}));
}

}  // namespace
}  // namespace quillcast
