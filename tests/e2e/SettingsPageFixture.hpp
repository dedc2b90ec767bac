// The settings page in the real engine: the page from resources/DesktopUI through the real scheme
// handler, bridge, web view and GTK window, with a scripted coordinator. Every message the engine
// hands over is recorded on its way to the bridge. Without a display, or when the web process does not
// start, the tests skip, and fail in CI; under ThreadSanitizer they skip (see GtkTestSupport).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quillcast_Mac/DesktopUI/LiveSettingsWindow.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/Foundation/Bundle.hpp"
#include "platform/Security/SecRandom.hpp"
#include "platform/WebKit/LiveWebKitHost.hpp"
#include "tests/Quillcast_Mac/DesktopUI/FakeDesktopCoordinator.hpp"
#include "tests/platform/Gtk/GtkTestSupport.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast::e2e {

using platform::JSON;

// Records each message, then hands it to the bridge.
class MessageTee final : public platform::WKScriptMessageHandler {
  public:
    explicit MessageTee(std::weak_ptr<platform::WKScriptMessageHandler> bridge)
        : bridge_(std::move(bridge)) {}
    void didReceiveScriptMessage(platform::WKUserContentController& controller,
                                 const platform::WKScriptMessage& message) override {
        messages.push_back(message.body);
        if (message.body.is_object() && held.contains(message.body.value("action", ""))) return;
        if (const auto target = bridge_.lock()) target->didReceiveScriptMessage(controller, message);
    }
    std::vector<JSON> messages;
    // Actions recorded but not handed on (one that would open a modal panel, say).
    std::set<std::string> held;

  private:
    std::weak_ptr<platform::WKScriptMessageHandler> bridge_;
};

class SettingsPageLiveTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The scripted state the page starts from: a connected iPad over USB, two displays.
    void scriptState();
    // Builds the window and loads the page; false (test skipped) when the engine does not start.
    bool openPage();
    // Lets a fixture give the window what it runs on (event monitors, workspace, screens, panels).
    virtual void prepareEnvironment(DesktopWindowController::Environment&) {}

    // Runs a script in the page and waits for its value.
    JSON evaluate(const std::string& script);
    // Runs the body of an async function in the page and waits for its value.
    JSON evaluateAsync(const std::string& body);
    bool waitFor(const std::function<bool()>& done, double seconds = quillcast::testing::liveWaitSeconds) {
        return gtktest::runUntil(executor, done, seconds);
    }
    bool waitForPage(const std::string& condition, double seconds = quillcast::testing::liveWaitSeconds) {
        return waitFor([&] { return evaluate(condition) == JSON(true); }, seconds);
    }
    // The messages with that action, in order.
    std::vector<JSON> posted(const std::string& action) const;
    // Once painted, keeps a PNG of the window as `name` in the build folder's snapshot folder; its path.
    std::string keepSnapshot(const std::string& name);
    // The next snapshot the page renders has arrived.
    int pushes() { return evaluate("window.__pushes").get<int>(); }

    platform::LiveExecutor& executor = platform::LiveExecutor::shared();
    platform::NSApplication application{std::make_shared<platform::NotificationCenter>()};
    std::shared_ptr<FakeDesktopCoordinator> coordinator = std::make_shared<FakeDesktopCoordinator>();
    std::shared_ptr<DesktopWindowController> controller;
    std::shared_ptr<MessageTee> tee;
    std::shared_ptr<platform::LiveWebKitHost> engine;
    std::string mainID, sideID;
};

inline void SettingsPageLiveTest::SetUp() {
    ::setenv("GSETTINGS_BACKEND", "memory", 0);  // the file chooser keeps its settings in the process
    if (auto unavailable = gtktest::startGtk(executor)) QC_GTK_UNAVAILABLE(*unavailable);
    scriptState();
    if (!openPage()) QC_GTK_UNAVAILABLE(gtktest::webProcessDidNotStart());
}

inline void SettingsPageLiveTest::TearDown() {
    engine.reset();
    controller.reset();
    gtktest::runFor(executor, 0.05);  // cancelled scripts come back and are dropped
}

inline void SettingsPageLiveTest::scriptState() {
    auto& v = coordinator->value;
    const ActiveDisplay main{7, std::nullopt, {0, 0, 1512, 982}, true, 0};
    const ActiveDisplay side{9, std::nullopt, {1512, 0, 1920, 1080}, false, 0};
    v.displaySnapshot = ActiveDisplaySnapshot({main, side}, 7);
    v.mappingTarget = main;
    v.iPadRegion = {0.1, 0.2, 0.5, 0.6};
    v.displayRegion = {0, 0, 1, 1};
    v.areaMode = DisplayMappingMode::custom;
    v.mappingTablet = {"iPad14,1", 1.4388489208633093};
    v.state = ConnectionState::connected("iPad");
    v.connectedDevice =
        ConnectedDevice{std::int64_t{5'000'000'000}, {1180, 820}, "iPad14,1", "17.2", 0.8f, true};
    v.activeTransportKind = TransportKind::usb;
    v.cursorControlGranted = true;
    v.hasInputMonitoring = false;
    v.isCheckEnabled = true;
    v.automaticallyChecks = true;
    coordinator->transport.set(TransportKind::usb);
}

inline bool SettingsPageLiveTest::openPage() {
    DesktopWindowController::Environment environment;
    environment.application = &application;
    environment.bridge.random = std::make_shared<platform::SeededSecRandom>(11);
    environment.bridge.center = std::make_shared<platform::NotificationCenter>();
    prepareEnvironment(environment);
    controller = LiveSettingsWindow::make(coordinator, {"en"}, false, environment);
    if (!controller) return false;
    engine = std::dynamic_pointer_cast<platform::LiveWebKitHost>(controller->webView()->host());
    if (!engine) return false;
    auto& contents = *controller->configuration()->userContentController;
    tee = std::make_shared<MessageTee>(controller->bridge());
    contents.removeScriptMessageHandler("quillCast");
    contents.addScriptMessageHandler(tee, "quillCast");
    controller->present();
    if (!waitFor([&] { return !posted("ready").empty(); })) return false;
    // The first snapshot has been rendered once the display ids are in the page.
    if (!waitForPage("document.querySelectorAll('select[data-setting=display] option').length === 2"))
        return false;
    const auto& ids = controller->bridge()->displayIDs();
    mainID = ids.at(0).first;
    sideID = ids.at(1).first;
    evaluate("window.__pushes = 0; QC.bridge.on('stateSnapshot', () => { window.__pushes += 1; }); 0");
    coordinator->takeCalls();
    return true;
}

inline JSON SettingsPageLiveTest::evaluate(const std::string& script) {
    std::optional<JSON> answer;
    bool done = false;
    controller->webView()->evaluateJavaScript(
        script, [&](std::optional<JSON> result, std::optional<platform::NSError> error) {
            done = true;
            if (error) {
                ADD_FAILURE() << "script failed: " << script;
            }
            answer = std::move(result);
        });
    EXPECT_TRUE(waitFor([&] { return done; })) << script;
    return answer.value_or(JSON());
}

inline JSON SettingsPageLiveTest::evaluateAsync(const std::string& body) {
    std::optional<JSON> answer;
    bool done = false;
    controller->webView()->callAsyncJavaScript(
        body, {}, platform::WKContentWorld::page,
        [&](std::optional<JSON> result, std::optional<platform::NSError> error) {
            done = true;
            if (error) ADD_FAILURE() << "script failed: " << body;
            answer = std::move(result);
        });
    EXPECT_TRUE(waitFor([&] { return done; })) << body;
    return answer.value_or(JSON());
}

inline std::string SettingsPageLiveTest::keepSnapshot(const std::string& name) {
    const std::filesystem::path folder(gtktest::snapshotFolder());
    std::filesystem::create_directories(folder);
    gtktest::runFor(executor, 0.1);  // painted
    const std::string path = (folder / name).string();
    std::optional<bool> written;
    engine->snapshotPNG(path, [&](bool ok) { written = ok; });
    EXPECT_TRUE(waitFor([&] { return written.has_value(); })) << name;
    EXPECT_TRUE(written.value_or(false)) << name;
    return path;
}

inline std::vector<JSON> SettingsPageLiveTest::posted(const std::string& action) const {
    std::vector<JSON> found;
    if (!tee) return found;
    for (const auto& message : tee->messages)
        if (message.is_object() && message.value("action", "") == action) found.push_back(message);
    return found;
}

}  // namespace quillcast::e2e
