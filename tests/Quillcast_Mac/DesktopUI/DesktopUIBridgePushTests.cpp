// The bridge's traffic with the page: which messages it takes, when it pushes the state, and what it
// sends. The page is a recording engine; time is the manual executor's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Security/SecRandom.hpp"
#include "platform/WebKit/RecordingJavaScriptHost.hpp"
#include "tests/Quillcast_Mac/DesktopUI/FakeDesktopCoordinator.hpp"

namespace quillcast {
namespace {

using platform::JSON;
using Kind = platform::RecordingJavaScriptHost::Kind;

// One call to the page's receive function, cut down to its two arguments. takeEvents() has checked
// the script and the content world by then, so tests compare just name and data.
struct Event {
    std::string name;
    JSON data;
};

// Version and payload are JSON rather than an integer and an object, so the same helper can build
// envelopes with a text, a bool, a fraction or a list in those places.
JSON envelope(JSON version, std::string action, JSON payload) {
    JSON body = JSON::object();
    body["version"] = std::move(version);
    body["action"] = std::move(action);
    body["payload"] = std::move(payload);
    return body;
}

// The defaults describe the main frame showing the bridge's own page, which the bridge accepts.
// Tests for refused messages change the URL or the frame flag and leave the rest alone.
platform::WKScriptMessage message(JSON body, std::string_view url = DesktopUIBridge::pageURL,
                                  bool mainFrame = true) {
    return {"quillCast", std::move(body), {mainFrame, platform::URLRequest{platform::URL::parse(url)}}};
}

// The argument becomes the first byte of the attempt ID and nothing else varies: prompt(1) and
// prompt(9) are two attempts with the same device name, code and expiry.
BluetoothPairingPrompt prompt(std::uint8_t attempt) {
    BluetoothPairingPrompt p;
    p.attemptID = {attempt, 2, 3};
    p.deviceName = "Studio iPad";
    p.code = "123456";
    // Half a second is exact in binary, so the expiry in milliseconds can be compared without
    // rounding.
    p.expiresAt = platform::Date::fromTimeIntervalSince1970(1'700'000'000.5);
    return p;
}

class DesktopUIBridgePushTest : public ::testing::Test {
  protected:
    DesktopUIBridgePushTest() {
        DesktopUIBridge::Dependencies d;
        d.coordinator = coordinator;
        d.languages = {"en"};
        d.random = std::make_shared<platform::SeededSecRandom>(3);
        d.info = platform::BundleInfo();
        d.center = center;
        bridge = DesktopUIBridge::make(std::move(d));
        bridge->setWebView(webView);
    }

    // Messages enter through acceptScriptMessage, so the checks of frame, URL and envelope run for
    // these posts too.
    void post(JSON body) { bridge->acceptScriptMessage(message(std::move(body))); }
    void ready() { post(envelope(1, "ready", JSON::object())); }

    // The events sent since the last call.
    std::vector<Event> takeEvents() {
        std::vector<Event> events;
        for (const auto& call : host->calls()) {
            if (call.kind != Kind::callAsyncJavaScript) continue;
            EXPECT_EQ(call.script, "window.__quillCastReceive(event, data)");
            EXPECT_EQ(call.world, platform::WKContentWorld::page);
            events.push_back({call.arguments.at("event").get<std::string>(), call.arguments.at("data")});
        }
        // Clearing also drops the calls of other kinds that the loop skipped. A test that counts
        // those has to read the host before it takes the events.
        host->clear();
        return events;
    }
    std::vector<std::string> takeNames() {
        std::vector<std::string> names;
        for (auto& event : takeEvents()) names.push_back(event.name);
        return names;
    }

    // Declared first, so it is built before the other members and destroyed after them. Work the
    // bridge scheduled still has its executor while the bridge is torn down.
    platform::ManualExecutor executor;
    std::shared_ptr<FakeDesktopCoordinator> coordinator = std::make_shared<FakeDesktopCoordinator>();
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<platform::RecordingJavaScriptHost> host =
        std::make_shared<platform::RecordingJavaScriptHost>();
    // The bridge is not expected to keep the web view alive: when a test resets this pointer,
    // sending stops. The fixture therefore has to hold it for as long as events are wanted.
    std::shared_ptr<platform::WKWebView> webView = std::make_shared<platform::WKWebView>(
        platform::CGRect{0, 0, 780, 560}, std::make_shared<platform::WKWebViewConfiguration>(), host);
    std::shared_ptr<DesktopUIBridge> bridge;
};

TEST_F(DesktopUIBridgePushTest, ReadySendsTheWholeStateAndThePane) {
    // Before "ready" a change sends nothing, even after a full second, which is far longer than
    // the 80 ms delay of a push.
    coordinator->changed();
    executor.advance(1);
    EXPECT_TRUE(takeEvents().empty());

    coordinator->value.settingsTab = SettingsTab::touch;
    ready();
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "stateSnapshot");
    // The expected value is a fresh snapshot made after the push. The two agree because nothing in
    // the coordinator changed in between.
    EXPECT_EQ(events[0].data, JSON::parse(*bridge->makeSnapshotText()));  // an object, not a text
    EXPECT_EQ(events[1].name, "navigatePane");
    EXPECT_EQ(events[1].data, JSON::parse(R"({"pane":"touch"})"));
}

TEST_F(DesktopUIBridgePushTest, ABurstOfChangesGivesOnePushAfter80Milliseconds) {
    ready();
    takeEvents();
    const double start = executor.now();
    // Changes come at 0, 5, ... 45 ms and the loop ends at 50 ms. The push is due 80 ms after the
    // first change, not after the last one: a delay restarted by each change would end at 125 ms
    // and fail the check at 80 ms.
    for (int i = 0; i < 10; ++i) {
        coordinator->value.gamma = 1.0f + 0.1f * static_cast<float>(i);
        coordinator->changed();
        executor.advance(0.005);
    }
    executor.runUntil(start + 0.0799);
    EXPECT_TRUE(takeEvents().empty());
    executor.runUntil(start + 0.08);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "stateSnapshot");
    // 1.9 is the gamma of the tenth change (1.0 + 0.1 * 9), though the first change scheduled the
    // push. The snapshot is thus taken when the push runs, not when it is scheduled.
    EXPECT_FLOAT_EQ(events[0].data["settings"]["gamma"].get<float>(), 1.9f);
    executor.advance(1);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(DesktopUIBridgePushTest, TheLoginItemAndUpdateNoticesSchedulePushesToo) {
    ready();
    takeEvents();
    // The value has to change along with the notice, since a push whose snapshot equals the last
    // one sends nothing. The login item and the updates are separate publishers, so each gets its
    // own round.
    coordinator->value.loginStatus = platform::SMAppService::Status::enabled;
    coordinator->loginItem.sendObjectWillChange();
    executor.advance(0.08);
    EXPECT_EQ(takeNames(), std::vector<std::string>{"stateSnapshot"});
    coordinator->value.automaticallyChecks = true;
    coordinator->updates.sendObjectWillChange();
    executor.advance(0.08);
    EXPECT_EQ(takeNames(), std::vector<std::string>{"stateSnapshot"});
}

TEST_F(DesktopUIBridgePushTest, AnUnseenChangeSendsNothing) {
    ready();
    takeEvents();
    coordinator->changed();  // nothing the snapshot shows changed
    executor.advance(1);
    EXPECT_TRUE(takeEvents().empty());
    // The push ran, found no difference and is no longer pending, so a later change can schedule a
    // new one.
    EXPECT_FALSE(bridge->isPushScheduled());
}

TEST_F(DesktopUIBridgePushTest, ReadyAgainResendsTheSameState) {
    ready();
    takeEvents();
    // The repeated "ready" has to get past the comparison with the last state sent. If it did not,
    // a reloaded page would stay empty until something changed.
    ready();  // a page reloaded after its content process ended
    EXPECT_EQ(takeNames(), (std::vector<std::string>{"stateSnapshot", "navigatePane"}));
}

TEST_F(DesktopUIBridgePushTest, ATransportChangePushesAtOnceAndOnlyOnChange) {
    coordinator->transport = TransportKind::usb;  // before ready: nothing
    executor.runUntilIdle();
    EXPECT_TRUE(takeEvents().empty());
    ready();
    takeEvents();

    // Two members are set: value feeds the snapshot, and transport gives the signal. Value goes
    // first, so a push started by the signal already finds the new kind.
    coordinator->value.activeTransportKind = TransportKind::wifi;
    coordinator->transport = TransportKind::wifi;
    // The clock stands still here, so a push delayed by 80 ms cannot be due. A snapshot that
    // arrives now must have come by the immediate way.
    executor.runUntilIdle();  // no time passes
    auto names = takeNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "stateSnapshot");

    // A repeat of the same value is no change; the write's will-change notice schedules the usual push,
    // which finds nothing new.
    coordinator->transport = TransportKind::wifi;
    executor.advance(1);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(DesktopUIBridgePushTest, MessagesOutsideThePageOrWithABadEnvelopeAreIgnored) {
    struct Case {
        const char* what;
        platform::WKScriptMessage message;
    };
    // A message that would be accepted as it stands. Each case below departs from it in one
    // respect, so a refusal can be put down to that respect.
    const JSON good = envelope(1, "ready", JSON::object());
    const std::vector<Case> cases = {
        {"version 2", message(envelope(2, "ready", JSON::object()))},
        {"version text", message(envelope("1", "ready", JSON::object()))},
        {"version true", message(envelope(true, "ready", JSON::object()))},
        {"version 1.5", message(envelope(1.5, "ready", JSON::object()))},
        {"no version", message(JSON::parse(R"({"action":"ready","payload":{}})"))},
        {"no payload", message(JSON::parse(R"({"version":1,"action":"ready"})"))},
        {"list payload", message(envelope(1, "ready", JSON::array()))},
        {"action number", message(JSON::parse(R"({"version":1,"action":7,"payload":{}})"))},
        {"list body", message(JSON::array({good}))},
        {"sub-frame", message(good, DesktopUIBridge::pageURL, false)},
        {"other page", message(good, "quillcast://ui/other.html")},
        {"fragment", message(good, "quillcast://ui/index.html#x")},
        {"other scheme", message(good, "https://quillcast.example/index.html")},
        {"no URL", message(good, "")},
    };
    // The cases share one bridge and none may make it ready. Once one was accepted, isReady()
    // would stay true and the cases after it would fail as well.
    for (const auto& c : cases) {
        bridge->acceptScriptMessage(c.message);
        EXPECT_FALSE(bridge->isReady()) << c.what;
        EXPECT_TRUE(takeEvents().empty()) << c.what;
    }
    // Counterpart of the refused 1.5, true and "1": the version is compared as a number, so 1.0
    // equals 1. It also shows that this bridge could have become ready all along.
    bridge->acceptScriptMessage(message(envelope(1.0, "ready", JSON::object())));  // an integral float
    EXPECT_TRUE(bridge->isReady());
}

TEST_F(DesktopUIBridgePushTest, EnvelopeReadsItsMembers) {
    // The additional member "extra" does not make the envelope unreadable; it is simply passed
    // over.
    const auto read = DesktopUIBridge::Envelope::read(
        JSON::parse(R"({"version":1,"action":"setGamma","payload":{"id":"a","value":2},"extra":0})"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->action, "setGamma");
    EXPECT_EQ(read->payload, JSON::parse(R"({"id":"a","value":2})"));
}

TEST_F(DesktopUIBridgePushTest, APairingPromptShowsTheConnectionPane) {
    ready();
    takeEvents();
    coordinator->value.settingsTab = SettingsTab::general;
    bridge->sendNavigatePane();
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, JSON::parse(R"({"pane":"general"})"));

    // The tab is still "general": the pending prompt takes precedence over it when the pane is
    // chosen.
    coordinator->value.bluetoothPairingPrompt = prompt(1);
    bridge->sendNavigatePane();
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, JSON::parse(R"({"pane":"connection"})"));
}

TEST_F(DesktopUIBridgePushTest, NavigateWaitsForReady) {
    // The readiness check belongs to sendNavigatePane() itself. sendShortcutRecorded() differs: it
    // sends before "ready" too.
    bridge->sendNavigatePane();
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(DesktopUIBridgePushTest, APairingAttemptKeepsItsPageID) {
    EXPECT_FALSE(bridge->makeSnapshot().connection.pairing.has_value());
    coordinator->value.bluetoothPairingPrompt = prompt(1);
    const auto first = bridge->makeSnapshot().connection.pairing;
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->name, "Studio iPad");
    EXPECT_EQ(first->code, "123456");
    // Seconds become milliseconds: 1'700'000'000.5 * 1000 = 1'700'000'000'500.
    EXPECT_DOUBLE_EQ(first->expires, 1'700'000'000'500.0);
    // The page's ID is a UUID in the form uuidString() writes, since parsing and writing it again
    // gives the same text.
    EXPECT_EQ(platform::UUID::parse(first->id).value().uuidString(), first->id);

    // Edited in place, so the attempt ID stays {1, 2, 3}. The page's ID follows that attempt and
    // not the prompt's other members, so it outlives the confirmation.
    coordinator->value.bluetoothPairingPrompt->isConfirmedOnMac = true;  // same attempt
    const auto again = bridge->makeSnapshot().connection.pairing;
    EXPECT_EQ(again->id, first->id);
    EXPECT_TRUE(again->confirmed);

    coordinator->value.bluetoothPairingPrompt = prompt(9);
    const auto next = bridge->makeSnapshot().connection.pairing;
    EXPECT_NE(next->id, first->id);

    coordinator->value.bluetoothPairingPrompt.reset();
    EXPECT_FALSE(bridge->makeSnapshot().connection.pairing.has_value());
    // With the prompt gone, the remembered attempt is gone too once a snapshot has been made.
    EXPECT_FALSE(bridge->attempt().has_value());
}

// Displays made here differ in their ID alone, so that is what tells a switch from a repeat.
ActiveDisplay display(platform::CGDirectDisplayID id) {
    return {id, std::nullopt, {0, 0, 1920, 1080}, false, 0};
}

TEST_F(DesktopUIBridgePushTest, ANewMappedDisplayOnThePencilPaneClearsTheWallpaperFirst) {
    coordinator->value.displaySnapshot = ActiveDisplaySnapshot({display(1), display(2), display(3)}, 1);
    coordinator->value.settingsTab = SettingsTab::pencil;
    coordinator->value.mappingTarget = display(1);
    ready();
    EXPECT_EQ(takeNames(), (std::vector<std::string>{"stateSnapshot", "wallpaper", "navigatePane"}));

    // A new target counts once the change notice leads to a push; the state goes out first, then
    // the clearing for the new display.
    coordinator->value.mappingTarget = display(2);
    coordinator->changed();
    executor.advance(0.08);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "stateSnapshot");
    EXPECT_EQ(events[1].name, "wallpaper");
    EXPECT_EQ(events[1].data, JSON::parse(R"({"url":""})"));
    ASSERT_TRUE(bridge->wallpaperDisplay().has_value());
    EXPECT_EQ(bridge->wallpaperDisplay()->id, 2u);

    // The same display again sends no wallpaper; neither does another pane.
    coordinator->value.gamma = 2;
    coordinator->changed();
    executor.advance(0.08);
    EXPECT_EQ(takeNames(), std::vector<std::string>{"stateSnapshot"});
    // Display 3 has not been sent before, so the pane alone is what holds the wallpaper back here.
    // The state still goes out because the tab and the target changed.
    coordinator->value.settingsTab = SettingsTab::touch;
    coordinator->value.mappingTarget = display(3);
    coordinator->changed();
    executor.advance(0.08);
    EXPECT_EQ(takeNames(), std::vector<std::string>{"stateSnapshot"});
}

TEST_F(DesktopUIBridgePushTest, ComingToTheFrontAfterTheGrantStartsTheServices) {
    struct Case {
        std::string message;
        bool granted;
        int starts;
    };
    // Both conditions are needed: the exact error text and the grant. One more full stop in the
    // text is enough to keep the services from starting.
    const std::vector<Case> cases = {
        {"Cursor control permission required", true, 1},
        {"Cursor control permission required", false, 0},
        {"Cursor control permission required.", true, 0},
        {"USB unavailable", true, 0},
    };
    ready();
    for (const auto& c : cases) {
        coordinator->systemServiceStarts = 0;
        coordinator->value.state = ConnectionState::error(c.message);
        coordinator->value.cursorControlGranted = c.granted;
        takeEvents();
        center->post(std::string(platform::NSApplication::didBecomeActiveNotification));
        // Checked before the executor moves, so the start happens while the notification is being
        // delivered.
        EXPECT_EQ(coordinator->systemServiceStarts, c.starts) << c.message << " " << c.granted;
        EXPECT_TRUE(bridge->isPushScheduled());
        // Lets the scheduled push run out; otherwise the next round's isPushScheduled() could be
        // true because of this one.
        executor.advance(0.08);
    }
    // One refresh of each kind for each of the four rounds, whatever the error text or the grant.
    // "ready" adds none.
    EXPECT_EQ(coordinator->loginRefreshes, 4);
    EXPECT_EQ(coordinator->inputMonitoringRefreshes, 4);
}

TEST_F(DesktopUIBridgePushTest, AShortcutResultGoesToThePage) {
    // No "ready" was posted, yet the answer is sent. An absent chord leaves the member out
    // altogether instead of sending null.
    bridge->sendShortcutRecorded(std::nullopt, "r1");
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "shortcutRecorded");
    EXPECT_EQ(events[0].data, JSON::parse(R"({"id":"r1"})"));
}

TEST_F(DesktopUIBridgePushTest, PageTextsTravelAsArgumentsNeverAsScript) {
    ready();
    takeEvents();
    // Pasted into a script, this text would close the string and the call around it. As an
    // argument it stays plain data.
    coordinator->value.availableVersion = "\"); alert(1); (\"";
    coordinator->value.updateState.kind = UpdateChecker::State::Kind::available;
    bridge->pushState();
    // The host is read directly, because takeEvents() would clear the calls that the count below
    // needs.
    for (const auto& call : host->calls()) EXPECT_EQ(call.script, DesktopUIBridge::receiveFunction);
    EXPECT_EQ(host->count(Kind::evaluateJavaScript), 0u);
}

TEST_F(DesktopUIBridgePushTest, NothingIsSentWithoutAWebView) {
    webView.reset();
    ready();
    // The message is handled to its end without a web view; just the sending falls away.
    EXPECT_TRUE(bridge->isReady());
    EXPECT_TRUE(host->calls().empty());
}

TEST_F(DesktopUIBridgePushTest, AReleasedBridgeLeavesNothingThatRuns) {
    ready();
    coordinator->value.gamma = 3;
    coordinator->changed();                       // a coalesced push on its way
    coordinator->transport = TransportKind::usb;  // and an immediate one
    // Two pushes are pending at this point. The weak pointer shows that neither they nor the
    // subscriptions own the bridge.
    const std::weak_ptr<DesktopUIBridge> weak = bridge;
    takeEvents();
    bridge.reset();
    EXPECT_TRUE(weak.expired());
    executor.advance(1);
    EXPECT_TRUE(takeEvents().empty());
    // Its subscriptions are gone too.
    EXPECT_EQ(coordinator->transport.subscriberCount(), 0u);
    // The notification center belongs to the fixture and outlives the bridge, so an observer left
    // behind would still raise the count.
    center->post(std::string(platform::NSApplication::didBecomeActiveNotification));
    EXPECT_EQ(coordinator->loginRefreshes, 0);
}

TEST_F(DesktopUIBridgePushTest, TheReadyHookMayReleaseTheBridge) {
    // This drops the fixture's pointer while the bridge is still handling the message. Without
    // another owner for the call, the bridge and this very hook would be destroyed while they run.
    bridge->onReady = [this] { bridge.reset(); };
    ready();  // runs on with the bridge kept for the call
    EXPECT_EQ(bridge, nullptr);
    EXPECT_EQ(takeNames(), (std::vector<std::string>{"stateSnapshot", "navigatePane"}));
}

}  // namespace
}  // namespace quillcast
