// The connection pane's pairing code, connected iPad and device rows in the real engine: what the page
// shows of a scripted state, and that its buttons post the ids the snapshot gave them and the bridge
// carries those out on the coordinator.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/SettingsPageFixture.hpp"

namespace quillcast::e2e {
namespace {

// Sixteen zero bytes with n in the last place: equal n gives equal keys, different n different
// ones. The coordinator's recorded calls write trust(4) as "t4".
BluetoothTrustKey trust(std::uint8_t n) {
    Bytes peer(16, 0);
    peer.back() = n;
    return {BluetoothEndpoint::production, peer};
}

// Numbered in the same way as trust(); the recorded calls write peripheral(2) as "p2".
BluetoothDiscoveryKey peripheral(std::uint8_t n) {
    platform::UUID::ByteArray bytes{};
    bytes.back() = n;
    return {BluetoothEndpoint::production, platform::UUID(bytes)};
}

// The fixture starts with an iPad connected over USB, so tests that need an idle page call
// disconnect() first, add their own state, and then announce it with coordinator->changed().
class SettingsPageDevicesLiveTest : public SettingsPageLiveTest {
  protected:
    // Nothing connected; the pane shown.
    void disconnect() {
        auto& v = coordinator->value;
        v.state = ConnectionState::disconnected();
        v.connectedDevice.reset();
        v.activeTransportKind.reset();
        // The transport is held beside the value as well as in it, so both have to be cleared or
        // the two would contradict each other.
        coordinator->transport.set(std::nullopt);
        // The closing "; 0" gives the script a plain number to answer with, since click() returns
        // nothing.
        evaluate("document.querySelector('#sidebar [data-pane=connection]').click(); 0");
    }
    // Compares whole strings, so "forget t4" does not match a call that also carries a generation.
    // It sees the calls made since the last takeCalls().
    bool calledWith(const std::string& call) {
        return std::find(coordinator->calls.begin(), coordinator->calls.end(), call) !=
               coordinator->calls.end();
    }
};

TEST_F(SettingsPageDevicesLiveTest,
       APendingPairingShowsItsCodeAndConfirmReachesTheCoordinatorWithThatAttempt) {
    disconnect();
    auto& v = coordinator->value;
    // Sixteen bytes of 0x2A make the attempt that the recorded calls name 42. The date lies in
    // 2096, so it is ahead of the clock whenever the test runs, and the name carries tags to show
    // that the page does not interpret them.
    v.bluetoothPairingPrompt =
        BluetoothPairingPrompt{Bytes(16, 0x2A),
                               peripheral(1),
                               "<i>Ann's iPad</i>",
                               "482913",
                               platform::Date::fromTimeIntervalSince1970(4'000'000'000),
                               false};
    // The attempt names the same peripheral as the prompt, so both describe one pairing in
    // progress.
    v.manualAttempt = ManualAttempt{platform::UUID(), peripheral(1), "Ann's iPad", TransportKind::bluetooth};
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.getElementById('pairing-code').textContent === '482913'"));
    EXPECT_EQ(evaluate("document.getElementById('pairing').hidden"), false);
    EXPECT_EQ(evaluate("document.getElementById('pairing-name').textContent"), "Pair with <i>Ann's iPad</i>");
    // Had the name been inserted as HTML, its tags would have become an element here and vanished
    // from the text checked above.
    EXPECT_EQ(evaluate("document.querySelectorAll('#pairing i').length"), 0);
    EXPECT_EQ(evaluate("document.getElementById('pairing-confirm').disabled"), false);

    coordinator->takeCalls();
    evaluate("document.getElementById('pairing-confirm').click(); 0");
    // The message travels from the web process after the click has returned, so it has to be
    // waited for.
    ASSERT_TRUE(waitFor([&] { return !posted("confirm").empty(); }));
    // The page knows the attempt by the id the bridge gave it, not by its bytes. The bridge turns
    // that id back into attempt 42 for the coordinator.
    const std::string id = controller->bridge()->attempt()->id;
    EXPECT_EQ(posted("confirm")[0], JSON({{"version", 1}, {"action", "confirm"}, {"payload", {{"id", id}}}}));
    ASSERT_TRUE(waitFor([&] { return calledWith("confirmPrompt 42"); }));

    // Once the Mac confirmed, the page waits for the iPad and offers only cancel.
    v.bluetoothPairingPrompt->isConfirmedOnMac = true;
    // The prompt was altered in place, so this is a new stage of the same attempt, not a second
    // one.
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.getElementById('pairing-confirm').hidden"));
    EXPECT_EQ(evaluate("document.getElementById('pairing-note').textContent"),
              "Waiting for the iPad to confirm…");
    evaluate("document.getElementById('pairing-cancel').click(); 0");
    ASSERT_TRUE(waitFor([&] { return calledWith("cancelPrompt 42"); }));

    // The manual attempt stays set, so the section's disappearance depends on the prompt alone.
    v.bluetoothPairingPrompt.reset();
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.getElementById('pairing').hidden"));
}

TEST_F(SettingsPageDevicesLiveTest, ARowsReconnectAndForgetButtonsPostTheRowsId) {
    disconnect();
    auto& v = coordinator->value;
    const BluetoothTrustedDeviceSummary known{trust(4), peripheral(4), "<b>Known</b> iPad", 0, false};
    // The paired iPad is also listed as available under the same trust key. The page must merge
    // the two into one row, which with the unpaired iPad makes two rows and not three.
    v.uniquePairedDevices = v.pairedBluetoothDevices = {known};
    v.availableDevices = {{peripheral(4), "Known", -50, {trust(4)}, std::nullopt},
                          {peripheral(2), "iPad14,1", -60, {}, std::nullopt}};
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.querySelectorAll('#device-list [data-device]').length === 2"));
    // The unpaired iPad comes first and shows a name derived from its model identifier "iPad14,1".
    // The paired one comes second, under its stored name and not the advertised "Known".
    EXPECT_EQ(evaluate("document.querySelector('#device-list .device-name').textContent"), "iPad mini 6");
    EXPECT_EQ(evaluate("document.querySelectorAll('#device-list .device-name')[1].textContent"),
              "<b>Known</b> iPad");
    EXPECT_EQ(evaluate("document.querySelectorAll('#device-list b').length"), 0);

    std::string rowID;
    // Row ids are made by the bridge, so the test looks up the paired row's id by its trust key.
    // An empty id afterwards means that no such row was registered.
    for (const auto& [key, id] : controller->bridge()->deviceIDs())
        if (key.trust == trust(4)) rowID = id;
    ASSERT_FALSE(rowID.empty());
    // Deliberately left open inside the selector's quotes: each use below adds the button's
    // selector and then closes the quote and the call.
    const std::string row = "document.querySelector('[data-device=\"" + rowID + "\"]";
    coordinator->takeCalls();
    evaluate(row + " [data-action=reconnect]').click(); 0");
    evaluate(row + " [data-action=forget]').click(); 0");
    ASSERT_TRUE(waitFor([&] { return posted("reconnect").size() == 1 && posted("forget").size() == 1; }));
    EXPECT_EQ(posted("reconnect")[0],
              JSON({{"version", 1}, {"action", "reconnect"}, {"payload", {{"id", rowID}}}}));
    EXPECT_EQ(posted("forget")[0],
              JSON({{"version", 1}, {"action", "forget"}, {"payload", {{"id", rowID}}}}));
    // One row id resolves to different things: reconnecting needs the trust key and the
    // peripheral, forgetting only the trust key.
    ASSERT_TRUE(waitFor([&] { return calledWith("connectDevice t4 p4") && calledWith("forget t4"); }));

    // The unpaired iPad offers pairing.
    evaluate("document.querySelector('#device-list [data-action=pair]').click(); 0");
    ASSERT_TRUE(waitFor([&] { return calledWith("startManualConnection p2 - true"); }));
}

TEST_F(SettingsPageDevicesLiveTest, TheConnectedIPadsButtonsPostItsSessionGeneration) {
    auto& v = coordinator->value;
    v.state = ConnectionState::connected("iPad");
    v.activeTransportKind = TransportKind::bluetooth;
    v.activeWirelessTrustKey = trust(4);
    // The largest 64-bit value, which a JavaScript number cannot hold: it would round to
    // 18446744073709551616. The generation therefore has to travel as a string to come back
    // unchanged.
    v.activeWirelessSessionGeneration = 18446744073709551615ull;
    coordinator->transport.set(TransportKind::bluetooth);
    evaluate("document.querySelector('#sidebar [data-pane=connection]').click(); 0");
    ASSERT_TRUE(waitForPage("document.getElementById('connected-forget').hidden === false"));
    // The name comes from the model of the fixture's connected device, not from the "iPad" in the
    // connection state.
    EXPECT_EQ(evaluate("document.getElementById('connected-name').textContent"), "iPad mini 6 · Bluetooth");
    coordinator->takeCalls();
    evaluate("document.getElementById('connected-forget').click(); 0");
    evaluate("document.getElementById('connected-disconnect').click(); 0");
    // Forget was clicked first and messages arrive in order, so once the disconnect has been
    // carried out the forget can be checked without another wait.
    ASSERT_TRUE(waitFor([&] { return calledWith("disconnect 18446744073709551615"); }));
    EXPECT_TRUE(calledWith("forget t4 18446744073709551615"));
    EXPECT_EQ(posted("disconnect")[0].at("payload"), JSON({{"id", "18446744073709551615"}}));
}

TEST_F(SettingsPageDevicesLiveTest, TheListIsRefreshedWhenTheWindowIsShownAndWhenTheConnectionPaneIsChosen) {
    // The page opened on the connection pane in a shown window: one refresh, carried out.
    const JSON refresh = {{"version", 1}, {"action", "refreshDiscovery"}, {"payload", JSON::object()}};
    // The recorder was in place before the window was shown and keeps its messages for the whole
    // test, so the counts below add up: one, two, three.
    ASSERT_EQ(posted("refreshDiscovery").size(), 1u);
    EXPECT_EQ(posted("refreshDiscovery")[0], refresh);

    // Another pane asks for nothing; coming back to the connection pane refreshes again.
    evaluate("document.querySelector('#sidebar [data-pane=general]').click(); 0");
    // Waiting for the pane change to be carried out gives the count below its meaning: a refresh
    // posted by the same click would not be overlooked for being late.
    ASSERT_TRUE(waitFor([&] { return calledWith("settingsTab general"); }));
    EXPECT_EQ(posted("refreshDiscovery").size(), 1u);
    evaluate("document.querySelector('#sidebar [data-pane=connection]').click(); 0");
    ASSERT_TRUE(waitFor([&] { return posted("refreshDiscovery").size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return calledWith("refreshDiscovery"); }));

    // The window hidden and shown again, on the connection pane: once more.
    controller->window()->orderOut();
    // The page must have noticed that it is hidden before the window returns, or there would be no
    // change of visibility for it to react to.
    ASSERT_TRUE(waitForPage("document.visibilityState === 'hidden'"));
    EXPECT_EQ(posted("refreshDiscovery").size(), 2u);
    controller->present();
    ASSERT_TRUE(waitFor([&] { return posted("refreshDiscovery").size() == 3; }));
    EXPECT_EQ(posted("refreshDiscovery")[2], refresh);
}

TEST_F(SettingsPageDevicesLiveTest, AnAccessIssueOffersTheSettingsPaneThatMendsIt) {
    disconnect();
    auto& v = coordinator->value;
    // The code serves three times: as the scripted issue, as the banner's data-issue value and as
    // the action its button posts.
    const struct {
        const char* code;
        const char* button;
        const char* url;
    } cases[] = {
        {"localNetwork", "Open Local Network Settings",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"},
        {"firewall", "Open Firewall Settings",
         "x-apple.systempreferences:com.apple.Network-Settings.extension?Firewall"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        v.wifiAccessIssue = c.code;
        coordinator->changed();
        // Waits for this case's code and not just for a visible banner, because in the second
        // round the first round's banner is still showing.
        ASSERT_TRUE(waitForPage(std::string("document.getElementById('issue-banner').dataset.issue === '") +
                                c.code + "'"));
        EXPECT_EQ(evaluate("document.getElementById('issue-banner').hidden"), false);
        const std::string action = "document.querySelector('#issue-banner .banner-actions button')";
        EXPECT_EQ(evaluate(action + ".hidden"), false);
        EXPECT_EQ(evaluate(action + ".textContent"), c.button);
        coordinator->takeCalls();
        evaluate(action + ".click(); 0");
        ASSERT_TRUE(waitFor([&] { return calledWith(std::string("open ") + c.url); }));
        // The coordinator's call above shows that the message has arrived, so the list is not
        // empty and its last entry belongs to this click.
        EXPECT_EQ(posted(c.code).back(),
                  JSON({{"version", 1}, {"action", c.code}, {"payload", JSON::object()}}));
    }
}

TEST_F(SettingsPageDevicesLiveTest, WhileConnectedAnEmptyListSaysNoOtherIPadWasFound) {
    // The fixture's iPad is connected by cable and no other iPad is listed.
    ASSERT_TRUE(
        waitForPage("document.getElementById('connection-state').textContent.startsWith('Connected')"));
    // The connected iPad gets no row of its own, which is why the empty text speaks of another
    // iPad.
    EXPECT_EQ(evaluate("document.querySelectorAll('#device-list .device').length"), 0);
    EXPECT_EQ(evaluate("document.getElementById('devices-empty').textContent"), "No other iPad found.");

    disconnect();
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.getElementById('connection-state').textContent === 'Not connected'"));
    EXPECT_EQ(evaluate("document.getElementById('devices-empty').textContent"),
              "No iPad found. Open Quillcast on your iPad nearby or attach it by cable.");
}

TEST_F(SettingsPageDevicesLiveTest, AfterTheUsersDisconnectThePageShowsThePause) {
    disconnect();
    auto& v = coordinator->value;
    // Set from the start so that two notes compete: while the cable's iPad is paused, the pause is
    // explained and the missing Bluetooth is not mentioned.
    v.bluetoothAvailability = BluetoothAvailability::unsupported;
    platform::UUID::ByteArray token{};
    token[0] = 1;
    // An attachment in the disconnected state is what turns "Not connected" into "Connection
    // paused". It also supplies the only row, since no paired or available device is scripted.
    v.usbAttachments = {
        {platform::UUID(token), "iPad Pro M1", trust(4), USBPhysicalAttachment::State::disconnected}};
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.querySelectorAll('#device-list .device').length === 1"));
    EXPECT_EQ(evaluate("document.getElementById('connection-state').textContent"), "Connection paused");
    EXPECT_EQ(evaluate("document.getElementById('header-status').textContent"), "Connection paused");
    EXPECT_EQ(evaluate("document.getElementById('connection-note').textContent"),
              "The iPad on the USB-C cable stays disconnected until you connect it again.");

    // Unplugged: nothing is paused, and what Bluetooth lacks is the note again.
    v.usbAttachments.clear();
    coordinator->changed();
    ASSERT_TRUE(waitForPage("document.querySelectorAll('#device-list .device').length === 0"));
    EXPECT_EQ(evaluate("document.getElementById('connection-state').textContent"), "Not connected");
    EXPECT_EQ(evaluate("document.getElementById('connection-note').textContent"),
              "Bluetooth is not available on this Mac.");
}

}  // namespace
}  // namespace quillcast::e2e
