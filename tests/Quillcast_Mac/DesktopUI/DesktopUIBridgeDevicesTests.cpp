// The connection pane's rows and the page's device and pairing actions as the bridge builds and
// carries them out, against a coordinator fake that records every call. Keys are small: peripheral n
// and trust key n differ only in their last byte (the fake names them "pn" and "tn").
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Security/SecRandom.hpp"
#include "tests/Quillcast_Mac/DesktopUI/FakeDesktopCoordinator.hpp"
#include "tests/Quillcast_Mac/DesktopUI/PageMessages.hpp"

namespace quillcast {
namespace {

using platform::JSON;
using Calls = std::vector<std::string>;
using State = USBPhysicalAttachment::State;

// Sets up a coordinator state, has the bridge build a snapshot of it, checks the connection rows,
// and then posts device actions that name a row by its id. The helpers below use one number for
// everything about one iPad, so peripheral(4), trust(4) and paired(4) belong together. Ids come
// from a snapshot, so a test has to take one through rows, idOf or connection before it can act on
// a row. Many tests change the state between taking the id and calling act, which shows that an
// action is checked against the present state and not against what the page was last shown.
BluetoothDiscoveryKey peripheral(std::uint8_t n, BluetoothEndpoint endpoint = BluetoothEndpoint::production) {
    platform::UUID::ByteArray bytes{};
    bytes.back() = n;
    return {endpoint, platform::UUID(bytes)};
}

BluetoothTrustKey trust(std::uint8_t n, BluetoothEndpoint endpoint = BluetoothEndpoint::production) {
    Bytes peer(16, 0);
    peer.back() = n;
    return {endpoint, peer};
}

// The first byte 0xC0 keeps cable tokens apart from peripherals: token(1) and peripheral(1) are
// different ids.
platform::UUID token(std::uint8_t n) {
    platform::UUID::ByteArray bytes{};
    bytes.front() = 0xC0;
    bytes.back() = n;
    return platform::UUID(bytes);
}

// With no keys the iPad counts as unpaired. Passing trust(n) links the advertisement to paired(n),
// and the two then share one row.
BluetoothDeviceSummary seen(std::uint8_t n, std::string name, int rssi,
                            std::vector<BluetoothTrustKey> keys = {}) {
    return {peripheral(n), std::move(name), rssi, std::move(keys), std::nullopt};
}

// Carries trust key n and peripheral n, so it matches both seen(n, ...) with that key and an
// attempt on peripheral(n). requiresPairing marks a pairing that can no longer be used to
// reconnect.
BluetoothTrustedDeviceSummary paired(std::uint8_t n, std::string name, bool requiresPairing = false) {
    return {trust(n), peripheral(n), std::move(name), 0, requiresPairing};
}

// The service's peer id is that of trust(n), which ties the Wi-Fi device to paired(n). Apart from
// n and busy, all devices look alike.
WiFiDevice wifiDevice(std::uint8_t n, bool busy) {
    WirelessDiscovery::Device service{platform::NWEndpoint::service("QC-ipad", "_quillcast._udp"),
                                      trust(n).peerID,
                                      "iPad14,1",
                                      std::nullopt,
                                      WirelessDiscovery::Route{busy, std::nullopt, 0},
                                      std::uint16_t{7000}};
    return WiFiDevice{trust(n), std::move(service), false};
}

// The attempt number fills all 16 bytes and is what sets two prompts apart; iPad, name and code
// stay the same. The name has spaces and a line break around it so that a test can see them
// trimmed.
BluetoothPairingPrompt prompt(std::uint8_t attempt, double expiresAt = 2'000'000'000) {
    return {Bytes(16, attempt),
            peripheral(1),
            "  Ann's iPad\n",
            "123456",
            platform::Date::fromTimeIntervalSince1970(expiresAt),
            false};
}

// Has no web view: these tests look at the snapshot and the coordinator's calls, not at events
// sent to the page.
class DesktopUIBridgeDevicesTest : public ::testing::Test {
  protected:
    DesktopUIBridgeDevicesTest() {
        DesktopUIBridge::Dependencies d;
        d.coordinator = coordinator;
        d.random = std::make_shared<platform::SeededSecRandom>(3);
        d.info = platform::BundleInfo();
        d.center = std::make_shared<platform::NotificationCenter>();
        bridge = DesktopUIBridge::make(std::move(d));
    }

    // Builds a new snapshot at each call, which also renews the bridge's tables of row and pairing
    // ids. Some tests call it, or rows, just for that.
    DesktopConnection connection() { return bridge->makeSnapshot().connection; }
    std::vector<DesktopDevice> rows() { return connection().devices; }
    // The id of the row named `name` in a fresh snapshot.
    std::string idOf(const std::string& name) {
        // Compares with the name as shown, after trimming and model lookup, and takes the first
        // match. An iPad seen as "iPad14,1" has to be looked up as "iPad mini 6".
        for (const DesktopDevice& row : rows())
            if (row.name == name) return row.id;
        // Records the failure without ending the test; the empty id returned then names no row.
        ADD_FAILURE() << "no row " << name;
        return {};
    }
    // Posts the action with {"id": id} and returns the coordinator calls it made (reads left out).
    Calls act(std::string_view action, JSON id) {
        // Snapshots taken before may have recorded calls of their own; they must not be counted as
        // the action's.
        coordinator->takeCalls();
        JSON payload = JSON::object();
        // Any JSON value is allowed, so a test can also send an id of the wrong type.
        payload["id"] = std::move(id);
        bridge->handleScriptMessage(testing::pageMessage(action, std::move(payload)));
        Calls calls;
        // prepareRescan is a question to the coordinator, not an operation on a device. Leaving it
        // out lets the expected lists name the operations alone.
        for (auto& call : coordinator->takeCalls())
            if (call != "prepareRescan") calls.push_back(std::move(call));
        return calls;
    }

    std::shared_ptr<FakeDesktopCoordinator> coordinator = std::make_shared<FakeDesktopCoordinator>();
    // A short name for the fake's state. It must stay declared after coordinator, which it refers
    // to from its initialisation on.
    DesktopCoordinator::Reading& r = coordinator->value;
    std::shared_ptr<DesktopUIBridge> bridge;
};

// --- Rows -------------------------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeDevicesTest, NothingAttachedOrFoundGivesNoRowsAndNoOptionalMembers) {
    // An issue is set although there are no devices, to show that it does not depend on a row.
    r.wifiAccessIssue = "localNetwork";
    const JSON c = connection().toJSON();
    EXPECT_EQ(c.at("devices"), JSON::array());
    // Members without a value are left out of the JSON altogether and not written as null.
    for (const char* absent : {"usbAttached", "pairing", "transport", "speed", "battery", "generation"})
        EXPECT_FALSE(c.contains(absent)) << absent;
    EXPECT_EQ(c.at("issue"), "localNetwork");
    EXPECT_TRUE(bridge->deviceIDs().empty());
}

TEST_F(DesktopUIBridgeDevicesTest, BatteryIsShownOnlyForLevelsFromZeroToOne) {
    // The level becomes a whole percentage: 0.005 is half a percent and is rounded up to 1. Levels
    // outside the range are not moved to the nearest limit but hidden, and so is NaN, which fails
    // any comparison with the limits.
    const struct {
        float level;
        std::optional<std::int64_t> shown;
    } cases[] = {{1.0f, 100}, {0.25f, 25},  {0.0f, 0},          {0.005f, 1},
                 {1.01f, {}}, {-0.01f, {}}, {std::nanf(""), {}}};
    r.state = ConnectionState::connected("iPad");
    for (const auto& c : cases) {
        r.connectedDevice = ConnectedDevice{std::nullopt, {1180, 820}, "iPad14,1", "17.2", c.level, false};
        EXPECT_EQ(connection().battery, c.shown) << c.level;
    }
}

TEST_F(DesktopUIBridgeDevicesTest, RowsComeCableDiscoveredManualPairedWithTheirMembers) {
    r.usbAttachments = {{token(9), "Cable iPad", trust(5), State::connecting}};
    // The first two signals lie on either side of the limit for a weak one. The third
    // advertisement carries trust(4), so it gets no row of its own: it makes the paired row of
    // iPad 4 available, and the paired name "Known iPad" is shown instead of "Paired".
    r.availableDevices = {seen(2, "iPad14,1", -70), seen(3, "Bea's iPad", -71),
                          seen(4, "Paired", -40, {trust(4)})};
    // paired(5) has the same trust key as the cable, so its row is dropped in favour of the
    // cable's.
    r.uniquePairedDevices = {paired(5, "On the cable"), paired(4, "Known iPad"), paired(6, "Away", true)};
    // Peripheral 8 appears in no list, so this attempt has to bring its own row.
    r.manualAttempt = ManualAttempt{platform::UUID(), peripheral(8), "Gone iPad", TransportKind::bluetooth};

    const auto list = rows();
    std::vector<std::string> names;
    for (const auto& row : list) names.push_back(row.name);
    // The trusted iPad on the cable is listed once, as the cable row.
    EXPECT_EQ(names, (std::vector<std::string>{"Cable iPad", "iPad mini 6", "Bea's iPad", "Gone iPad",
                                               "Known iPad", "Away"}));
    ASSERT_EQ(list.size(), 6u);

    const DesktopDevice& cable = list[0];
    // A cable row uses the attachment's token as its id, so the id stays the same for as long as
    // that attachment exists.
    EXPECT_EQ(cable.id, token(9).uuidString());
    EXPECT_TRUE(cable.wired && cable.paired);
    EXPECT_FALSE(cable.available);
    EXPECT_EQ(cable.transport, "usb");
    EXPECT_EQ(cable.wiredState, "connecting");
    EXPECT_EQ(cable.canConnect, false);
    EXPECT_EQ(cable.canForget, true);
    EXPECT_EQ(cable.current, false);

    EXPECT_FALSE(list[1].weakSignal);  // -70 is not weak
    EXPECT_TRUE(list[2].weakSignal);   // -71 is
    EXPECT_TRUE(list[1].available && !list[1].paired);
    // For an unpaired iPad these members have no value, which is not the same as false: the paired
    // row below has current set to false.
    EXPECT_EQ(list[1].transport, std::nullopt);
    EXPECT_EQ(list[1].canForget, std::nullopt);
    EXPECT_EQ(list[1].current, std::nullopt);
    EXPECT_EQ(list[1].canConnect, false);

    // The attempt's own row, for an iPad no list has.
    EXPECT_FALSE(list[3].available);
    EXPECT_TRUE(list[3].pending);

    EXPECT_TRUE(list[4].paired && list[4].available);
    EXPECT_EQ(list[4].current, false);
    EXPECT_FALSE(list[5].available);
    // Comes from requiresPairing in the paired list.
    EXPECT_TRUE(list[5].repair);

    const JSON wire = list[1].toJSON();
    EXPECT_EQ(wire.size(), 11u) << wire.dump();  // the ten members always written, and canConnect
}

TEST_F(DesktopUIBridgeDevicesTest, ACableWaitingForTheAppShowsItsAvailableIPadsWirelessRow) {
    // Cable and advertisement share trust(5), and the app on the iPad has not answered over the
    // cable. The iPad can be reached by wireless, so that row stands for both.
    r.usbAttachments = {{token(9), "Cable iPad", trust(5), State::waitingForApp}};
    r.availableDevices = {seen(5, "Merged", -50, {trust(5)})};
    r.uniquePairedDevices = {paired(5, "Ann's iPad")};
    auto list = rows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].wired);
    EXPECT_EQ(list[0].name, "Ann's iPad");
    EXPECT_TRUE(list[0].available && list[0].paired);
    EXPECT_NE(list[0].id, token(9).uuidString());
    ASSERT_EQ(bridge->deviceIDs().size(), 1u);
    // The row's key names no cable, so an action on it is carried out for the wireless iPad.
    EXPECT_EQ(bridge->deviceIDs()[0].first.cable, std::nullopt);
    EXPECT_EQ(bridge->deviceIDs()[0].first.trust, trust(5));

    // Once a transport carries input the cable keeps its own row.
    r.activeTransportKind = TransportKind::bluetooth;
    list = rows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].wired);
}

TEST_F(DesktopUIBridgeDevicesTest, AUSBAttemptMarksTheFirstCablePendingUnderTheAttemptsKey) {
    r.usbAttachments = {{token(1), "First", trust(5), State::disconnected},
                        {token(2), "Second", std::nullopt, State::disconnected}};
    r.uniquePairedDevices = {paired(5, "Ann's iPad")};
    // The attempt runs over USB and its key, peripheral(7), matches neither token. It is assigned
    // to the first attachment, whose row takes over that key.
    r.manualAttempt = ManualAttempt{platform::UUID(), peripheral(7), "First", TransportKind::usb};
    const auto list = rows();
    ASSERT_EQ(list.size(), 2u);  // the attempt's key is in the table: no row of its own
    EXPECT_TRUE(list[0].pending);
    // The iPad is trusted and paired, but it cannot be forgotten while its attempt runs.
    EXPECT_EQ(list[0].canForget, false);
    EXPECT_FALSE(list[1].pending);
    EXPECT_EQ(list[1].canConnect, true);
    EXPECT_EQ(list[1].current, std::nullopt);
    EXPECT_EQ(bridge->deviceIDs()[0].first.discovery, peripheral(7));
    // The second cable has no attempt and no trust key, so its own token serves as the peripheral
    // id.
    EXPECT_EQ(bridge->deviceIDs()[1].first.discovery.peripheralID, token(2));
}

TEST_F(DesktopUIBridgeDevicesTest, WiFiRowsShowBusyRoutesAndOfferSwitchingToAnotherPairedIPad) {
    r.uniquePairedDevices = {paired(4, "A"), paired(5, "B")};
    coordinator->wifiDevices = {wifiDevice(4, true), wifiDevice(5, true)};
    auto list = rows();
    EXPECT_TRUE(list[0].busy);  // nothing carries input
    EXPECT_EQ(list[0].canConnect, false);

    r.activeTransportKind = TransportKind::wifi;
    r.activeWirelessTrustKey = trust(4);
    // Switching to another iPad is offered only while a rescan is allowed. The last check turns
    // this off, and row B loses its offer with nothing else changed.
    r.canRescan = true;
    list = rows();
    EXPECT_FALSE(list[0].busy);
    EXPECT_EQ(list[0].current, true);
    EXPECT_EQ(list[0].canConnect, false);  // the connected iPad itself
    EXPECT_EQ(list[1].canConnect, true);
    r.canRescan = false;
    EXPECT_EQ(rows()[1].canConnect, false);
}

TEST_F(DesktopUIBridgeDevicesTest, WirelessIdsStayWhileTheKeyAndWiFiSessionStay) {
    r.availableDevices = {seen(2, "A", -50)};
    const std::string first = idOf("A");
    EXPECT_EQ(idOf("A"), first);
    // The id is tied to the Wi-Fi session as well as the key. A page that still holds the earlier
    // id can then no longer act on the row of the new session.
    r.wifiSession = 4;
    const std::string second = idOf("A");
    EXPECT_NE(second, first);
    EXPECT_EQ(idOf("A"), second);
    // A snapshot without the iPad removes its entry, so the table does not keep ids for rows that
    // are gone.
    r.availableDevices.clear();
    rows();
    EXPECT_TRUE(bridge->deviceIDs().empty());
}

TEST_F(DesktopUIBridgeDevicesTest, ThePairingIdStaysWithItsAttempt) {
    r.bluetoothPairingPrompt = prompt(1);
    const auto shown = connection().pairing;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, "Ann's iPad");
    EXPECT_EQ(shown->code, "123456");
    // The page gets milliseconds: 2,000,000,000 seconds since 1970 become 2e12.
    EXPECT_EQ(shown->expires, 2e12);
    EXPECT_EQ(connection().pairing->id, shown->id);
    // Another attempt by the same iPad with the same code still gets a new id, so an answer to the
    // first prompt cannot count for the second.
    r.bluetoothPairingPrompt = prompt(2);
    const std::string next = connection().pairing->id;
    EXPECT_NE(next, shown->id);
    r.bluetoothPairingPrompt.reset();
    EXPECT_EQ(connection().pairing, std::nullopt);
    EXPECT_EQ(bridge->attempt(), std::nullopt);
}

TEST(DeviceDisplayNameTest, ModelIdentifiersShowTheirModelAndOtherNamesAsTyped) {
    // White space is trimmed before the lookup, so a model identifier with a tab in front is still
    // found. A name with nothing left becomes "iPad". Markup comes back unchanged; this function
    // does not escape it.
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {{"iPad14,1", "iPad mini 6"},
                 {" \tiPad14,1\n", "iPad mini 6"},
                 {"  Ann's iPad \n", "Ann's iPad"},
                 {"", "iPad"},
                 {" \n ", "iPad"},
                 {"<b>iPad</b>", "<b>iPad</b>"}};
    for (const auto& c : cases) EXPECT_EQ(deviceDisplayName(c.name), c.shown) << c.name;
}

// --- Device actions -------------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeDevicesTest, PairStartsAPairingForAnUnpairedListedIPadWhenNothingRuns) {
    r.availableDevices = {seen(2, "New", -50)};
    const std::string id = idOf("New");
    // In the recorded text p2 is the iPad and the dash stands for the missing trust key. A paired
    // iPad has its key in that place.
    EXPECT_EQ(act("pair", id), Calls{"startManualConnection p2 - true"});
    EXPECT_EQ(act("reconnect", id), Calls{});  // nothing to reconnect without a pairing
    EXPECT_EQ(act("pair", "NOT-AN-ID"), Calls{});
    EXPECT_EQ(act("pair", 7), Calls{});  // an ill-typed id reads as ""
    // An attempt on another iPad is enough to block this one, since one attempt runs at a time.
    r.manualAttempt = ManualAttempt{platform::UUID(), peripheral(8), "Other", TransportKind::bluetooth};
    EXPECT_EQ(act("pair", id), Calls{});
    r.manualAttempt.reset();
    // The attempt is cleared first, so the refusal that follows is due to Bluetooth waiting for
    // USB.
    r.bluetoothDeferredForUSB = true;
    EXPECT_EQ(act("pair", id), Calls{});
}

TEST_F(DesktopUIBridgeDevicesTest, PairWhileWiFiIsConnectedDoesNothing) {
    r.availableDevices = {seen(2, "New", -50)};
    r.activeTransportKind = TransportKind::wifi;
    r.wifiSession = 3;
    // The id is fetched again for each call because it changes with the Wi-Fi session. With an old
    // id the action would fail for that reason and prove nothing about the route.
    EXPECT_EQ(act("pair", idOf("New")), Calls{});
    r.wifiSession.reset();
    EXPECT_EQ(act("pair", idOf("New")), Calls{});
}

TEST_F(DesktopUIBridgeDevicesTest, APairedIPadReconnectsAndPairsOnlyWhenItsTrustIsSpent) {
    r.availableDevices = {seen(4, "Known", -50, {trust(4)})};
    // The rows are built from the first list, while an action looks its iPad up in the second.
    // Tests that act on a paired row therefore have to fill both.
    r.uniquePairedDevices = r.pairedBluetoothDevices = {paired(4, "Known")};
    const std::string id = idOf("Known");
    EXPECT_EQ(act("pair", id), Calls{});
    EXPECT_EQ(act("reconnect", id), Calls{"connectDevice t4 p4"});

    r.uniquePairedDevices = r.pairedBluetoothDevices = {paired(4, "Known", true)};
    const std::string spent = idOf("Known");
    EXPECT_EQ(act("reconnect", spent), Calls{});
    // The old trust key goes along with the new pairing, unlike for an iPad that was never paired.
    EXPECT_EQ(act("pair", spent), Calls{"startManualConnection p4 t4 true"});

    // Forgotten meanwhile: the row's key no longer names a paired iPad.
    r.pairedBluetoothDevices.clear();
    EXPECT_EQ(act("pair", spent), Calls{});
}

TEST_F(DesktopUIBridgeDevicesTest, ForgetWorksWithoutARouteOrUnderUSBButNotUnderBluetooth) {
    r.uniquePairedDevices = r.pairedBluetoothDevices = {paired(4, "Known")};
    const std::string id = idOf("Known");
    // The id stays the same through the route changes below, so the different results come from
    // the route alone.
    r.activeTransportKind = TransportKind::bluetooth;
    EXPECT_EQ(act("forget", id), Calls{});
    r.activeTransportKind = TransportKind::usb;
    EXPECT_EQ(act("forget", id), Calls{"forget t4"});
    r.activeTransportKind.reset();
    EXPECT_EQ(act("forget", id), Calls{"forget t4"});
}

TEST_F(DesktopUIBridgeDevicesTest, TheAttemptsOwnIPadCannotBeForgottenButItsAttemptCanBeCancelled) {
    r.uniquePairedDevices = r.pairedBluetoothDevices = {paired(4, "Known")};
    // The attempt's peripheral 4 is that of the paired iPad, so the attempt is shown on its row
    // and not on one of its own.
    r.manualAttempt = ManualAttempt{platform::UUID(), peripheral(4), "Known", TransportKind::bluetooth};
    const std::string id = idOf("Known");
    EXPECT_EQ(act("forget", id), Calls{});
    EXPECT_EQ(act("reconnect", id), Calls{});
    EXPECT_EQ(act("cancelPending", id), Calls{"endManualAttempt p4"});

    // The attempt's own row for an unlisted iPad cancels the same way.
    r.manualAttempt = ManualAttempt{platform::UUID(), peripheral(8), "Gone", TransportKind::bluetooth};
    EXPECT_EQ(act("cancelPending", idOf("Gone")), Calls{"endManualAttempt p8"});
    EXPECT_EQ(act("cancelPending", id), Calls{});  // not this row's attempt
}

TEST_F(DesktopUIBridgeDevicesTest, ACableRowReconnectsOnlyAsTheFirstAttachmentAndNeverPairs) {
    r.usbAttachments = {{token(1), "First", std::nullopt, State::disconnected},
                        {token(2), "Second", std::nullopt, State::disconnected}};
    const std::string first = token(1).uuidString();
    const std::string second = token(2).uuidString();
    // Taken for its effect: the snapshot enters the two cable rows, without which their ids would
    // be unknown to the bridge.
    rows();
    EXPECT_EQ(act("reconnect", second), Calls{});
    EXPECT_EQ(act("pair", first), Calls{});
    // Token 1 begins with 0xC0 and so has no short name like "p1"; the fake's own function gives
    // the text it records.
    const std::string key =
        FakeDesktopCoordinator::name(BluetoothDiscoveryKey{BluetoothEndpoint::production, token(1)});
    EXPECT_EQ(act("reconnect", first), Calls{"resumePendingConnection " + key});
    // Unplugged since the snapshot.
    r.usbAttachments.erase(r.usbAttachments.begin());
    // The second cable has moved to the front by now. The old id must not be applied to it just
    // because it is the first attachment.
    EXPECT_EQ(act("reconnect", first), Calls{});
}

TEST_F(DesktopUIBridgeDevicesTest, ReconnectSwitchesAWiFiSessionFromOnePairedIPadToAnother) {
    r.uniquePairedDevices = r.pairedBluetoothDevices = {paired(4, "A"), paired(5, "B")};
    coordinator->wifiDevices = {wifiDevice(4, false), wifiDevice(5, false)};
    r.activeTransportKind = TransportKind::wifi;
    r.activeWirelessTrustKey = trust(4);
    // The row remembers the Wi-Fi session it was built in, and the action compares it with the
    // generation now active. Both are 12, so the rows count as current.
    r.wifiSession = r.activeWirelessSessionGeneration = 12;
    const std::string a = idOf("A");
    const std::string b = idOf("B");
    EXPECT_EQ(act("reconnect", a), Calls{});
    EXPECT_EQ(act("forget", b), Calls{});  // a Wi-Fi row takes only reconnect
    // The order matters: the new iPad must be found on the local network before the running
    // session is ended, and that session ends before the next connection starts.
    EXPECT_EQ(act("reconnect", b), (Calls{"isOnLocalNetwork t5 12", "disconnect 12", "connectDevice t5 p5"}));

    coordinator->onLocalNetwork = false;
    // The question is asked and nothing follows it, so a switch that cannot succeed leaves the
    // running session alone.
    EXPECT_EQ(act("reconnect", b), Calls{"isOnLocalNetwork t5 12"});
    coordinator->onLocalNetwork = true;
    coordinator->rescanAllowed = false;
    // Not even the network question is recorded: a refused rescan stops the action before that
    // point.
    EXPECT_EQ(act("reconnect", b), Calls{});
    coordinator->rescanAllowed = true;
    // A row of an earlier Wi-Fi session.
    r.activeWirelessSessionGeneration = 13;
    EXPECT_EQ(act("reconnect", b), Calls{});
}

TEST_F(DesktopUIBridgeDevicesTest, NoDeviceActionRunsWhileACodeShowsButItsAnswersDo) {
    r.availableDevices = {seen(2, "New", -50)};
    r.uniquePairedDevices = r.pairedBluetoothDevices = {paired(4, "Known")};
    // Both ids are taken before the prompt appears, so they name valid rows and the code on screen
    // is the one reason for the refusals.
    const std::string fresh = idOf("New");
    const std::string known = idOf("Known");
    r.bluetoothPairingPrompt = prompt(1);
    const std::string code = connection().pairing->id;
    for (const char* action : {"pair", "reconnect", "forget", "cancelPending"}) {
        EXPECT_EQ(act(action, fresh), Calls{}) << action;
        EXPECT_EQ(act(action, known), Calls{}) << action;
    }
    EXPECT_EQ(act("confirm", code), Calls{"confirmPrompt 1"});
    // Confirming in the fake does not mark the prompt as confirmed or remove it, so the same id
    // can be used again here.
    EXPECT_EQ(act("cancel", code), Calls{"cancelPrompt 1"});
}

TEST_F(DesktopUIBridgeDevicesTest, AnswersToAnOlderOrConfirmedCodeDoNothing) {
    r.bluetoothPairingPrompt = prompt(1);
    const std::string previous = connection().pairing->id;
    r.bluetoothPairingPrompt = prompt(2);
    // This snapshot replaces the stored attempt, and with it the id of the first prompt goes out
    // of use.
    const std::string current = connection().pairing->id;
    EXPECT_EQ(act("confirm", previous), Calls{});
    EXPECT_EQ(act("cancel", previous), Calls{});
    // The coordinator moved to a new attempt the page has not been shown yet.
    r.bluetoothPairingPrompt = prompt(3);
    EXPECT_EQ(act("confirm", current), Calls{});
    r.bluetoothPairingPrompt = prompt(2);
    // A confirmed prompt cannot be confirmed a second time, but it can still be cancelled.
    r.bluetoothPairingPrompt->isConfirmedOnMac = true;
    EXPECT_EQ(act("confirm", current), Calls{});
    EXPECT_EQ(act("cancel", current), Calls{"cancelPrompt 2"});
}

// --- The connected iPad ---------------------------------------------------------------------------------

TEST_F(DesktopUIBridgeDevicesTest, DisconnectTakesOnlyTheCurrentGenerationsDecimalText) {
    r.activeTransportKind = TransportKind::bluetooth;
    r.activeWirelessSessionGeneration = 42;
    // The text is read as a whole unsigned number: a plus sign and leading zeros are allowed,
    // while spaces, a minus sign and hexadecimal digits are not. The last entry is 2^64 + 42 and
    // would wrap round to 42 if overflow were not noticed.
    const struct {
        const char* id;
        bool disconnects;
    } cases[] = {{"42", true},   {"+42", true},  {"042", true},   {"42 ", false},
                 {" 42", false}, {"-42", false}, {"", false},     {"+", false},
                 {"41", false},  {"4 2", false}, {"0x2a", false}, {"18446744073709551658", false}};
    for (const auto& c : cases)
        EXPECT_EQ(act("disconnect", c.id), c.disconnects ? Calls{"disconnect 42"} : Calls{}) << c.id;
    EXPECT_EQ(act("disconnect", 42), Calls{});  // a number, not the text

    // The largest 64-bit value has to come through exactly; a detour through a double would round
    // it.
    r.activeWirelessSessionGeneration = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(act("disconnect", "18446744073709551615"), Calls{"disconnect 18446744073709551615"});
    r.activeWirelessSessionGeneration = 0;
    // The value would equal generation 0, but the minus sign alone refuses it.
    EXPECT_EQ(act("disconnect", "-0"), Calls{});
    r.activeWirelessSessionGeneration.reset();
    // Without a generation nothing matches, so a missing one is not taken for 0.
    EXPECT_EQ(act("disconnect", "0"), Calls{});
}

TEST_F(DesktopUIBridgeDevicesTest, ForgetConnectedForgetsTheWirelessIPadButNeverTheCable) {
    r.activeTransportKind = TransportKind::usb;
    // Under USB the number to match is the cable's generation, not the wireless one.
    r.usbGeneration = 7;
    EXPECT_EQ(act("disconnect", "7"), Calls{"disconnect 7"});
    EXPECT_EQ(act("forgetConnected", "7"), Calls{});

    r.activeTransportKind = TransportKind::bluetooth;
    r.activeWirelessTrustKey = trust(4);
    r.activeWirelessSessionGeneration = 9;
    // 7 is still the cable's generation, but Bluetooth is the active transport now and its
    // generation is 9.
    EXPECT_EQ(act("forgetConnected", "7"), Calls{});
    // The generation goes along with the trust key, so the coordinator is told which session the
    // request was meant for.
    EXPECT_EQ(act("forgetConnected", "9"), Calls{"forget t4 9"});
}

}  // namespace
}  // namespace quillcast
