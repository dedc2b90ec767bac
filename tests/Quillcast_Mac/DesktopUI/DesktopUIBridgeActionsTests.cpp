// The page's actions as the bridge carries them out: the update gate, the small handlers, the settings
// keys and the region drags. The page is a recording engine, the coordinator a fake that records each
// call; time is the manual executor's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/DesktopLinks.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopWindowController.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Security/SecRandom.hpp"
#include "platform/WebKit/RecordingJavaScriptHost.hpp"
#include "shared/ProductLinks.hpp"
#include "tests/Quillcast_Mac/DesktopUI/FakeDesktopCoordinator.hpp"
#include "tests/Quillcast_Mac/DesktopUI/PageMessages.hpp"

namespace quillcast {
namespace {

using platform::JSON;
using Calls = std::vector<std::string>;

using Event = testing::PageEvent;

// Posts page messages to a DesktopUIBridge and checks what comes out: the calls the coordinator
// fake recorded, the events that reached the JavaScript host, and the state of the web view,
// pasteboard and save panel. A message goes through post into handleScriptMessage; takeEvents and
// the fake's takeCalls then read the results. Both empty their list as they read it, so a later
// check sees just what happened since the last one. Tests steer the bridge by changing
// coordinator->value or the scripted objects between two messages. The constructor takes one
// snapshot first, because payloads that name a display need the ids a snapshot hands out.
class DesktopUIBridgeActionsTest : public ::testing::Test {
  protected:
    DesktopUIBridgeActionsTest() {
        DesktopUIBridge::Dependencies d;
        d.coordinator = coordinator;
        d.languages = {"en"};
        d.random = std::make_shared<platform::SeededSecRandom>(5);
        d.info = platform::BundleInfo();
        d.center = std::make_shared<platform::NotificationCenter>();
        d.pasteboard = pasteboard;
        d.savePanel = savePanel;
        bridge = DesktopUIBridge::make(std::move(d));
        bridge->setWebView(webView);

        // The side display starts at x = 1512, the right edge of the main one, so the two lie next
        // to each other without overlap. Their ids, 7 and 9, are what the recorded calls show.
        const ActiveDisplay main{7, std::nullopt, {0, 0, 1512, 982}, true, 0};
        const ActiveDisplay side{9, std::nullopt, {1512, 0, 1920, 1080}, false, 0};
        coordinator->value.displaySnapshot = ActiveDisplaySnapshot({main, side}, 7);
        // The mapping target is the main display. The orientation test relies on this: there the
        // side display is known to the bridge but is not the target.
        coordinator->value.mappingTarget = main;
        bridge->makeSnapshot();  // gives the page its display ids
        // The ids come in the order of the snapshot's displays: first the main one (7), then the
        // side one (9).
        mainID = bridge->displayIDs().at(0).first;
        sideID = bridge->displayIDs().at(1).first;
        // Drops whatever the setup recorded, so the first takeCalls in a test shows that test's
        // own actions.
        coordinator->takeCalls();
    }

    // Without an argument the payload is an empty object, not a missing one. A test for a message
    // without a payload has to build the body itself.
    void post(std::string_view action, JSON payload = JSON::object()) {
        bridge->handleScriptMessage(testing::pageMessage(action, std::move(payload)));
    }
    void postJSON(std::string_view action, std::string_view payload) { post(action, JSON::parse(payload)); }

    // Takes the events out of the host, so calling it twice in a row gives an empty second list.
    std::vector<Event> takeEvents() { return testing::takePageEvents(*host); }

    platform::ManualExecutor executor;
    // Shared with the bridge, so a test can change the state, the permissions or the report here
    // and the next action works with it.
    std::shared_ptr<FakeDesktopCoordinator> coordinator = std::make_shared<FakeDesktopCoordinator>();
    std::shared_ptr<platform::RecordingJavaScriptHost> host =
        std::make_shared<platform::RecordingJavaScriptHost>();
    // Built from host, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::shared_ptr<DesktopWebView> webView = std::make_shared<DesktopWebView>(
        platform::CGRect{0, 0, 780, 560}, std::make_shared<platform::WKWebViewConfiguration>(), host);
    std::shared_ptr<platform::RecordingPasteboard> pasteboard =
        std::make_shared<platform::RecordingPasteboard>();
    // Behaves as a cancelled panel until a test sets an answer, and keeps a record of the requests
    // in both cases.
    std::shared_ptr<platform::ScriptedSavePanel> savePanel = std::make_shared<platform::ScriptedSavePanel>();
    std::shared_ptr<DesktopUIBridge> bridge;
    // The page's names for the two displays. Payloads carry these strings; the display's own
    // number, such as 7, is refused.
    std::string mainID;
    std::string sideID;
};

// --- The envelope and the gate ------------------------------------------------------------------------

TEST_F(DesktopUIBridgeActionsTest, ReadyNeedsAPayloadAndEveryReadySendsEverythingAgain) {
    // Built by hand because post would add an empty payload, and the missing member is the case
    // under test.
    JSON body = JSON::object();
    body["version"] = 1;
    body["action"] = "ready";
    bridge->handleScriptMessage(body);
    EXPECT_FALSE(bridge->isReady());
    EXPECT_TRUE(takeEvents().empty());

    // Switched on beforehand, so the check at the end shows that ready turns pencil editing off
    // again.
    webView->setEditingPencil(true);
    // The second round shows that ready is not a one-time step: a page that loads again gets the
    // state and the pane once more, in the same order.
    for (int round = 0; round < 2; ++round) {
        post("ready");
        const auto events = takeEvents();
        ASSERT_EQ(events.size(), 2u) << round;
        EXPECT_EQ(events[0].name, "stateSnapshot");
        EXPECT_EQ(events[1].name, "navigatePane");
    }
    EXPECT_TRUE(bridge->isReady());
    EXPECT_FALSE(webView->isEditingPencil());
}

TEST_F(DesktopUIBridgeActionsTest, WhilePreparingForAnUpdateOnlyTheWaitingAnswersAreGiven) {
    coordinator->value.isPreparingForUpdate = true;
    struct Case {
        std::string action;
        std::string payload;
        std::string event;  // empty: nothing is sent
        std::string data;
    };
    // A save is answered with saved false and the id it came with, so the page is not left
    // waiting. An id that is missing or is not text comes back as "": {"id": 4} gives {"saved":
    // false, "id": ""}. Recording gets its id back without a result. The other four are dropped
    // without an answer.
    const std::vector<Case> cases = {
        {"savePencilShortcuts", R"({"id": "s1", "revision": 3, "config": {}})", "pencilSaved",
         R"({"saved": false, "id": "s1"})"},
        {"savePencilShortcuts", R"({"revision": 3})", "pencilSaved", R"({"saved": false, "id": ""})"},
        {"savePencilShortcuts", R"({"id": 4})", "pencilSaved", R"({"saved": false, "id": ""})"},
        {"recordShortcut", R"({"id": "r2"})", "shortcutRecorded", R"({"id": "r2"})"},
        {"set", R"({"key": "gamma", "value": 1.5})", "", ""},
        {"pair", R"({"id": "device"})", "", ""},
        {"check", "{}", "", ""},
        {"copy", "{}", "", ""},
    };
    for (const auto& c : cases) {
        postJSON(c.action, c.payload);
        const auto events = takeEvents();
        if (c.event.empty()) {
            EXPECT_TRUE(events.empty()) << c.action;
        } else {
            ASSERT_EQ(events.size(), 1u) << c.action;
            EXPECT_EQ(events[0].name, c.event);
            EXPECT_EQ(events[0].data, JSON::parse(c.data)) << c.payload;
        }
        // Holds for the answered actions too: the answer is given without asking the coordinator
        // for anything.
        EXPECT_EQ(coordinator->takeCalls(), Calls{}) << c.action;
    }
    // The recordShortcut row was answered, yet it must not have left the recorder listening.
    EXPECT_FALSE(bridge->shortcutRecorder().isRecording());

    // The three actions before the gate still run.
    post("ready");
    EXPECT_EQ(takeEvents().size(), 2u);
}

TEST_F(DesktopUIBridgeActionsTest, UnknownAndIllFormedActionsDoNothing) {
    // Action names are matched with their case, so "Check" is not "check".
    post("Check");
    post("nothing");
    // The action is a known one here; the array in place of an object as payload is what makes it
    // fail.
    JSON body = JSON::parse(R"({"version": 1, "action": "check", "payload": []})");
    bridge->handleScriptMessage(body);
    EXPECT_EQ(coordinator->takeCalls(), Calls{});
    EXPECT_TRUE(takeEvents().empty());
}

// --- The small handlers -----------------------------------------------------------------------------

TEST_F(DesktopUIBridgeActionsTest, DragExclusionsPassTheCompleteRectangles) {
    int calls = 0;
    double width = 0;
    std::vector<platform::CGRect> rects;
    bridge->onDragRegions = [&](double w, std::vector<platform::CGRect> r) {
        ++calls;
        width = w;
        rects = std::move(r);
    };
    // The second rectangle lacks three members and is left out alone, while the first still gets
    // through. That differs from the refused payloads further down, where one value of the wrong
    // type stops the whole message.
    postJSON("syncDragExclusions",
             R"({"width": 220, "rects": [{"x": 0, "y": 0, "width": 10, "height": 10}, {"x": 5}]})");
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(width, 220);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0], (platform::CGRect{0, 0, 10, 10}));

    // The count stays at 1, so the hook is not even called with an empty list. A Bool does not
    // pass as a number, an entry must be an object, and a non-number refuses the message even in a
    // member the rectangle does not use, such as z.
    for (const char* refused : {R"({"width": 220})", R"({"rects": []})", R"({"width": true, "rects": []})",
                                R"({"width": 220, "rects": {}})", R"({"width": 220, "rects": [3]})",
                                R"({"width": 220, "rects": [{"x": 0, "y": 0, "width": 1, "height": "1"}]})",
                                R"({"width": 220, "rects": [{"x": 0, "y": 0, "width": 1, "height": 1,
                                                            "z": false}]})"}) {
        postJSON("syncDragExclusions", refused);
        EXPECT_EQ(calls, 1) << refused;
    }
}

TEST_F(DesktopUIBridgeActionsTest, AHookThatReleasesTheBridgeLeavesTheActionSound) {
    std::weak_ptr<DesktopUIBridge> weak = bridge;
    // Drops the fixture's reference while the bridge is still inside its own handler. The handler
    // therefore has to keep the bridge alive until it returns, and must not hold on to it
    // afterwards, which the expired weak pointer shows.
    bridge->onDragRegions = [this](double, std::vector<platform::CGRect>) { bridge.reset(); };
    postJSON("syncDragExclusions", R"({"width": 1, "rects": []})");
    EXPECT_TRUE(weak.expired());

    DesktopUIBridge::Dependencies d;
    d.coordinator = coordinator;
    d.random = std::make_shared<platform::SeededSecRandom>(5);
    d.center = std::make_shared<platform::NotificationCenter>();
    bridge = DesktopUIBridge::make(std::move(d));
    // The new bridge gets the same web view, so its events arrive in the same host and takeEvents
    // can still read them.
    bridge->setWebView(webView);
    weak = bridge;
    bridge->onReady = [this] { bridge.reset(); };
    JSON body = JSON::parse(R"({"version": 1, "action": "ready", "payload": {}})");
    // The temporary from lock() owns the bridge until the end of this statement. The reset in
    // onReady is therefore not the last release, and the weak pointer has expired by the next
    // line.
    weak.lock()->handleScriptMessage(body);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(takeEvents().size(), 2u);  // the ready handler finished on the released bridge
}

TEST_F(DesktopUIBridgeActionsTest, PencilDialogTurnsWindowDraggingOffWhileOpen) {
    postJSON("pencilDialog", R"({"open": true})");
    EXPECT_TRUE(webView->isEditingPencil());
    postJSON("pencilDialog", R"({"open": 1})");  // not a Bool: closed
    EXPECT_FALSE(webView->isEditingPencil());
}

TEST_F(DesktopUIBridgeActionsTest, PaneTakesTheMappingAliasAndRefusesUnknownNames) {
    // "mapping" is another name for the pencil pane: the coordinator is told "pencil".
    postJSON("pane", R"({"id": "mapping"})");
    EXPECT_EQ(coordinator->takeCalls(), Calls{"settingsTab pencil"});
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);  // the wallpaper, no navigatePane
    EXPECT_EQ(events[0].name, "wallpaper");

    postJSON("pane", R"({"id": "pencil"})");  // the current tab: not set again
    // Names are matched with their case, "status" is not accepted here although it is a settings
    // tab, and a missing id is refused as well. None of them moves the tab.
    postJSON("pane", R"({"id": "Pencil"})");
    postJSON("pane", R"({"id": "status"})");
    postJSON("pane", "{}");
    EXPECT_EQ(coordinator->takeCalls(), Calls{});

    // A valid other name still works, so the silence above came from the names and not from a
    // bridge that had stopped reacting.
    postJSON("pane", R"({"id": "general"})");
    EXPECT_EQ(coordinator->takeCalls(), Calls{"settingsTab general"});
}

TEST_F(DesktopUIBridgeActionsTest, RefreshDiscoveryOnlyWhileTheConnectionPaneIsOnScreen) {
    // The conditions are met one at a time: a window, a visible window, the right tab. The call
    // list is first read after the third miss, so it covers all three.
    post("refreshDiscovery");  // no window
    platform::NSWindow window({0, 0, 780, 560}, platform::NSWindowStyleMask::titled);
    window.setContentView(webView);
    post("refreshDiscovery");  // hidden
    window.makeKeyAndOrderFront();
    // The window is on screen now, so the tab alone holds the refresh back.
    coordinator->value.settingsTab = SettingsTab::touch;
    post("refreshDiscovery");
    EXPECT_EQ(coordinator->takeCalls(), Calls{});
    coordinator->value.settingsTab = SettingsTab::status;
    post("refreshDiscovery");
    EXPECT_EQ(coordinator->takeCalls(), Calls{"refreshDiscovery"});
}

TEST_F(DesktopUIBridgeActionsTest, RescanFollowsTheRoute) {
    // Makes the fake refuse prepareRescan. The bridge asks it first and stops at a refusal, so no
    // scan is started.
    coordinator->rescanAllowed = false;  // a USB route
    post("rescan");
    EXPECT_EQ(coordinator->takeCalls(), Calls{"prepareRescan"});

    coordinator->rescanAllowed = true;
    // With Wi-Fi carrying the input the rescan stays on Wi-Fi; Bluetooth is left alone.
    coordinator->value.activeTransportKind = TransportKind::wifi;
    post("rescan");
    EXPECT_EQ(coordinator->takeCalls(), (Calls{"prepareRescan", "rescanWiFi"}));

    // With no route both searches run, Wi-Fi before Bluetooth. The comparison covers the order as
    // well as the calls.
    coordinator->value.activeTransportKind.reset();
    post("rescan");
    EXPECT_EQ(coordinator->takeCalls(), (Calls{"prepareRescan", "rescanWiFi", "refreshBluetooth false"}));
}

TEST_F(DesktopUIBridgeActionsTest, ReminderChecksOrShowsTheGeneralPane) {
    // No update is available in the initial state, so the reminder has nothing to act on.
    post("reminder");
    EXPECT_EQ(coordinator->takeCalls(), Calls{});

    coordinator->value.updateState = UpdateChecker::State::available("2.0");
    // The general pane is already showing, so the reminder goes straight to the check and the page
    // needs no event.
    coordinator->value.settingsTab = SettingsTab::general;
    post("reminder");
    EXPECT_EQ(coordinator->takeCalls(), Calls{"check"});
    EXPECT_TRUE(takeEvents().empty());

    // From another tab the same reminder only leads the user there: the tab changes and the page
    // is pointed at the updates part, but no check is started.
    coordinator->value.settingsTab = SettingsTab::touch;
    post("reminder");
    EXPECT_EQ(coordinator->takeCalls(), Calls{"settingsTab general"});
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "navigatePane");
    EXPECT_EQ(events[0].data, JSON::parse(R"({"pane": "general", "target": "updates"})"));
}

TEST_F(DesktopUIBridgeActionsTest, EachActionCallsItsOperationOnce) {
    // The link rows build their expected text from the same functions the app takes its links
    // from, so a changed address needs no change here. The settings panes are spelled out and have
    // to match to the letter.
    const std::vector<std::pair<std::string, Calls>> cases = {
        {"retry", {"retry"}},
        {"dismissIssue", {"dismissIssue"}},
        {"accessibility", {"accessibility"}},
        {"restart", {"relaunch"}},
        {"bluetooth", {"bluetoothSettings"}},
        {"loginItems", {"loginItems"}},
        {"check", {"check"}},
        {"installUpdate", {"install"}},
        {"bluetoothPrivacy",
         {"open x-apple.systempreferences:com.apple.preference.security?Privacy_Bluetooth"}},
        {"localNetwork",
         {"open x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"}},
        {"firewall", {"open x-apple.systempreferences:com.apple.Network-Settings.extension?Firewall"}},
        {"website", {"open " + ProductLinks::website()}},
        {"privacy", {"open " + ProductLinks::privacyPolicy()}},
        {"support", {"open " + supportMailURL().absoluteString()}},
        {"releases", {"open " + releasesPageURL().absoluteString()}},
    };
    for (const auto& [action, calls] : cases) {
        post(action);
        // Compares the whole list, so an operation called twice or an extra call fails as well as
        // a missing one.
        EXPECT_EQ(coordinator->takeCalls(), calls) << action;
    }
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(DesktopUIBridgeActionsTest, MonitoringAsksOpensAndRefreshes) {
    post("monitoring");
    EXPECT_EQ(coordinator->takeCalls(), Calls{"requestInputMonitoring"});
    // The fake counts the refreshes apart from its call list, so the comparison above would not
    // notice a missing or doubled one.
    EXPECT_EQ(coordinator->inputMonitoringRefreshes, 1);
}

// --- Diagnostics -------------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeActionsTest, CopyPutsThePlainTextOnThePasteboardAndAnswers) {
    coordinator->report = "Quillcast 1.0\nroute=usb\n";
    post("copy");
    // AppKit wants the pasteboard cleared before new content is written, and one copy does this
    // once. The text arrives unchanged, with its final line break.
    EXPECT_EQ(pasteboard->clears, 1);
    EXPECT_EQ(pasteboard->text, "Quillcast 1.0\nroute=usb\n");
    EXPECT_EQ(pasteboard->type, platform::NSPasteboard::stringType);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "diagnostics");
    EXPECT_EQ(events[0].data, JSON::parse(R"({"result": "copied"})"));
}

TEST_F(DesktopUIBridgeActionsTest, ExportWritesWhereTheUserChoseAndReportsOnlyFailures) {
    // No answer is scripted yet, so the panel reports a cancel. That counts as neither success nor
    // failure, and the page hears nothing.
    post("export");  // cancelled
    ASSERT_EQ(savePanel->requests.size(), 1u);
    EXPECT_EQ(savePanel->requests[0].title, "Export Quillcast Diagnostics");
    EXPECT_EQ(savePanel->requests[0].nameFieldStringValue, "Quillcast-Diagnostics.txt");
    EXPECT_EQ(savePanel->requests[0].allowedContentTypes, std::vector<std::string>{"public.plain-text"});
    EXPECT_TRUE(takeEvents().empty());

    const auto folder =
        std::filesystem::temp_directory_path() /
        ("quillcast-export-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "chosen.txt";
    // The ü takes two bytes in UTF-8. Together with the binary read below it shows that the report
    // is written byte for byte.
    coordinator->report = "report text ü\n";
    savePanel->answer = file.string();
    post("export");
    // Success is silent; the page gets an event for a failure alone.
    EXPECT_TRUE(takeEvents().empty());
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "report text ü\n");

    // The folder "missing" is not created, so the file cannot be opened and the export has to
    // fail.
    savePanel->answer = (folder / "missing" / "x.txt").string();
    post("export");
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.at("result"), "exportError");
    // The wording of the detail is left open; the page just needs some text to show.
    EXPECT_FALSE(events[0].data.at("detail").get<std::string>().empty());
    std::filesystem::remove_all(folder);
}

// The chooser opens where a user keeps documents, never in whatever folder the process runs in.
TEST_F(DesktopUIBridgeActionsTest, ExportStartsInTheDocumentsFolderElseTheHomeFolder) {
    // Copied into a string before the variable is changed, because setenv may invalidate the
    // pointer getenv returned.
    const std::string previous = std::getenv("HOME") ? std::getenv("HOME") : "";
    const auto home =
        std::filesystem::temp_directory_path() /
        ("quillcast-export-home-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // Creates the home folder without Documents, so the first export has to fall back to the home
    // folder.
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    post("export");
    // The folder is looked up for each export: once Documents exists, the second request starts
    // there. Both exports are cancelled, but the panel still records them.
    std::filesystem::create_directories(home / "Documents");
    post("export");
    ::setenv("HOME", previous.c_str(), 1);
    std::filesystem::remove_all(home);
    // Checked after HOME is restored and the folder is gone, since a failing ASSERT leaves the
    // test at once and would skip the clean-up.
    ASSERT_EQ(savePanel->requests.size(), 2u);
    EXPECT_EQ(savePanel->requests[0].directory, home.string());
    EXPECT_EQ(savePanel->requests[1].directory, (home / "Documents").string());
}

// --- Settings ------------------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeActionsTest, EachSettingTakesItsRuleAndRefusesTheRest) {
    struct Case {
        std::string payload;
        Calls calls;  // empty: refused
    };
    // The id with its quotes, ready to be joined into the raw JSON texts below.
    const std::string main = "\"" + mainID + "\"";
    // Limits belong to the range: gamma takes 0.5 and 2 but neither 0.49 nor 2.01. A value outside
    // is refused, not moved to the limit, so 2.5 makes no call at all. Switches need a real Bool;
    // 1, 0, 1.0, "false" and null do not count. Names of choices are matched with their case, and
    // areaMode also needs the id of a known display.
    const std::vector<Case> cases = {
        {R"({"key": "gamma", "value": 0.5})", {"gamma 0.5"}},
        {R"({"key": "gamma", "value": 2})", {"gamma 2"}},
        {R"({"key": "gamma", "value": 0.49})", {}},
        {R"({"key": "gamma", "value": 2.01})", {}},
        {R"({"key": "gamma", "value": 2.5})", {}},
        {R"({"key": "gamma", "value": true})", {}},
        {R"({"key": "gamma", "value": "1"})", {}},
        {R"({"key": "pencilSpeed", "value": 3})", {"pencilSpeed 3"}},
        {R"({"key": "pencilSpeed", "value": 0.25})", {}},
        {R"({"key": "fingerSpeed", "value": 0.5})", {"fingerSpeed 0.5"}},
        {R"({"key": "fingerSpeed", "value": 3.01})", {}},
        {R"({"key": "pencilMappingMode", "value": "relative"})", {"pencilMappingMode relative"}},
        {R"({"key": "pencilMappingMode", "value": "Absolute"})", {}},
        {R"({"key": "display", "value": )" + main + "}", {"selectDisplay 7"}},
        {R"({"key": "display", "value": "old-id"})", {}},
        {R"({"key": "areaMode", "value": "custom", "display": )" + main + "}", {"areaMode custom 7"}},
        {R"({"key": "areaMode", "value": "custom"})", {}},
        {R"({"key": "areaMode", "value": "Full", "display": )" + main + "}", {}},
        {R"({"key": "squeeze", "value": "undo"})", {"squeeze undo"}},
        {R"({"key": "squeeze", "value": "Undo"})", {}},
        {R"({"key": "doubleTap", "value": "disabled"})", {"doubleTap disabled"}},
        {R"({"key": "doubleTap", "value": 1})", {}},
        {R"({"key": "drawKey", "value": "rightOption"})", {"drawKey rightOption"}},
        {R"({"key": "drawKey", "value": "shift"})", {}},
        {R"({"key": "tap", "value": true})", {"tap true"}},
        {R"({"key": "tap", "value": 1})", {}},
        {R"({"key": "scroll", "value": false})", {"scroll false"}},
        {R"({"key": "scroll", "value": "false"})", {}},
        {R"({"key": "naturalScroll", "value": true})", {"naturalScroll true"}},
        {R"({"key": "naturalScroll", "value": 0})", {}},
        {R"({"key": "clutch", "value": false})", {"clutch false"}},
        {R"({"key": "clutch"})", {}},
        {R"({"key": "activation", "value": true})", {"activation true"}},
        {R"({"key": "activation", "value": null})", {}},
        {R"({"key": "automatic", "value": false})", {"automatic false"}},
        {R"({"key": "automatic", "value": []})", {}},
        {R"({"key": "login", "value": true})", {"login true"}},
        {R"({"key": "login", "value": 1.0})", {}},
        {R"({"key": "Gamma", "value": 1})", {}},
        {R"({"key": 1, "value": 1})", {}},
        {R"({"value": 1})", {}},
    };
    for (const auto& c : cases) {
        postJSON("set", c.payload);
        // An empty list here means refused: the coordinator must not be called with a corrected or
        // default value.
        EXPECT_EQ(coordinator->takeCalls(), c.calls) << c.payload;
    }
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(DesktopUIBridgeActionsTest, OrientationNeedsTheTargetDisplayOnlyInAbsoluteMode) {
    // In relative mode no display is involved, so the payload without one is accepted.
    coordinator->value.pencilMappingMode = PencilMappingMode::relative;
    postJSON("set", R"({"key": "orientation", "value": "portrait"})");
    EXPECT_EQ(coordinator->takeCalls(), Calls{"orientation portrait"});
    postJSON("set", R"({"key": "orientation", "value": "Portrait"})");
    EXPECT_EQ(coordinator->takeCalls(), Calls{});

    coordinator->value.pencilMappingMode = PencilMappingMode::absolute;
    // The payload that just worked in relative mode is refused now, since it does not say which
    // display it is meant for.
    postJSON("set", R"({"key": "orientation", "value": "portrait"})");
    EXPECT_EQ(coordinator->takeCalls(), Calls{});

    const JSON side = JSON{{"key", "orientation"}, {"value", "portrait"}, {"display", sideID}};
    post("set", side);  // not the target now: the mapping is refreshed, the orientation kept
    EXPECT_EQ(coordinator->takeCalls(), Calls{"snapshotIfTargeting 9"});

    // Now the fake has a snapshot to give when asked about the target. The bridge passes it on
    // with the orientation, as the second call shows.
    coordinator->targetSnapshot = coordinator->value.displaySnapshot;
    post("set", JSON{{"key", "orientation"}, {"value", "landscape"}, {"display", mainID}});
    EXPECT_EQ(coordinator->takeCalls(),
              (Calls{"snapshotIfTargeting 7", "orientation landscape with snapshot"}));
}

// --- Region drags --------------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeActionsTest, CropComputesTheRectangleFromTheStart) {
    struct Case {
        NormalizedRect start;
        std::string handle;
        double dx, dy;
        NormalizedRect expected;
    };
    // The result stays inside the unit square and no side drops below 0.1. A move keeps its size:
    // x = 0.2 + 0.5 = 0.7 stops at 1 - 0.5 = 0.5, and y = -0.3 stops at 0. A corner keeps the
    // opposite corner fixed: bottomRight with dx -0.6 would give width -0.1 and gets 0.1, and
    // height 1.1 becomes 0.8. For topLeft the edges at 0.7 stay, so y = 0.9 stops at 0.6, leaving
    // height 0.1.
    const std::vector<Case> cases = {
        {{0, 0, 1, 1}, "move", 0.2, 0, {0, 0, 1, 1}},
        {{0.2, 0.2, 0.5, 0.5}, "move", 0.5, -0.5, {0.5, 0, 0.5, 0.5}},
        {{0.2, 0.2, 0.5, 0.5}, "bottomRight", -0.6, 0.6, {0.2, 0.2, 0.1, 0.8}},
        {{0.2, 0.2, 0.5, 0.5}, "topLeft", -0.5, 0.7, {0, 0.6, 0.7, 0.1}},
        {{0.2, 0.2, 0.5, 0.5}, "topRight", 0.1, -0.1, {0.2, 0.1, 0.6, 0.6}},
        {{0.2, 0.2, 0.5, 0.5}, "bottomLeft", 0.1, 0.1, {0.3, 0.2, 0.4, 0.6}},
    };
    for (const auto& c : cases) {
        JSON payload = {
            {"display", mainID}, {"region", "displayRegion"}, {"start", c.start.toJSON()}, {"dx", c.dx},
            {"dy", c.dy},        {"handle", c.handle}};
        // dx and dy count from the start rectangle in the payload, so no row depends on the result
        // of the one before.
        post("crop", payload);
        ASSERT_EQ(coordinator->takeCalls(), Calls{"customRegion 7"}) << c.handle;
        EXPECT_EQ(coordinator->lastRegion, DesktopCoordinator::Region::displayRegion);
        const platform::CGRect& r = coordinator->lastRect;
        EXPECT_NEAR(r.origin.x, c.expected.x, 1e-12) << c.handle;
        EXPECT_NEAR(r.origin.y, c.expected.y, 1e-12) << c.handle;
        EXPECT_NEAR(r.size.width, c.expected.width, 1e-12) << c.handle;
        EXPECT_NEAR(r.size.height, c.expected.height, 1e-12) << c.handle;
        // Checked without a tolerance, unlike the values above: a sum such as 0.2 + 0.8 must not
        // end up a rounding step beyond 1.
        EXPECT_LE(r.origin.x + r.size.width, 1.0);
        EXPECT_LE(r.origin.y + r.size.height, 1.0);
    }
    // A drag by nothing on the full rectangle is still a valid edit, here for the other region.
    post("crop", JSON{{"display", mainID},
                      {"region", "iPadRegion"},
                      {"start", NormalizedRect::full.toJSON()},
                      {"dx", 0},
                      {"dy", 0},
                      {"handle", "move"}});
    EXPECT_EQ(coordinator->lastRegion, DesktopCoordinator::Region::iPadRegion);
    coordinator->takeCalls();
}

TEST_F(DesktopUIBridgeActionsTest, CropRefusesWhatDoesNotRead) {
    // Returns a new payload at each call, so a change made for one case does not carry over to the
    // next.
    const auto base = [&] {
        return JSON{{"display", mainID},
                    {"region", "iPadRegion"},
                    {"start", JSON{{"x", 0.2}, {"y", 0.2}, {"width", 0.5}, {"height", 0.5}}},
                    {"dx", 0.1},
                    {"dy", 0.1},
                    {"handle", "move"}};
    };
    // Shows that the unchanged payload is accepted; a refusal below is then due to the one member
    // that was changed.
    post("crop", base());
    EXPECT_EQ(coordinator->takeCalls(), Calls{"customRegion 7"});

    // The first start reaches 0.5 + 0.6 = 1.1 and leaves the unit square; the next ones have no
    // width, a negative x, no height, a Bool and the wrong shape. The display's own number 7 is no
    // substitute for its id. Infinity and NaN are put in as values because JSON text cannot
    // express them.
    std::vector<std::pair<std::string, JSON>> changes = {
        {"display", "gone"},
        {"display", 7},
        {"region", "ipadRegion"},
        {"start", JSON{{"x", 0.5}, {"y", 0.5}, {"width", 0.6}, {"height", 0.3}}},
        {"start", JSON{{"x", 0.2}, {"y", 0.2}, {"width", 0}, {"height", 0.3}}},
        {"start", JSON{{"x", -0.1}, {"y", 0.2}, {"width", 0.5}, {"height", 0.3}}},
        {"start", JSON{{"x", 0.2}, {"y", 0.2}, {"width", 0.5}}},
        {"start", JSON{{"x", true}, {"y", 0.2}, {"width", 0.5}, {"height", 0.3}}},
        {"start", JSON::array({0.2, 0.2, 0.5, 0.5})},
        {"dx", std::numeric_limits<double>::infinity()},
        {"dx", std::numeric_limits<double>::quiet_NaN()},
        {"dy", "0.1"},
        {"dy", false},
        {"handle", "center"},
        {"handle", "TopLeft"},
    };
    for (const auto& [key, value] : changes) {
        JSON payload = base();
        payload[key] = value;
        post("crop", payload);
        EXPECT_EQ(coordinator->takeCalls(), Calls{}) << key << " " << value.dump();
    }
    JSON missing = base();
    missing.erase("handle");
    post("crop", missing);
    // The one edit is the accepted payload at the start; none of the refused ones reached the
    // coordinator.
    EXPECT_EQ(coordinator->regionEdits, 1);
}

}  // namespace
}  // namespace quillcast
