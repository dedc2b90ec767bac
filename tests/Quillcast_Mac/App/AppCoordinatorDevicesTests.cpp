// The coordinator's device lists: the match of an iPad to an advertisement by its wireless hint, the
// merged list of iPads offered for connection, the paired iPads one per peripheral, the pending cable
// key and the transports' list reports.
#include <gtest/gtest.h>

#include "shared/IPadModelDB.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDevicesFixture.hpp"
#include "tests/support/TransportModelPrinters.hpp"

namespace quillcast {
namespace {

using State = USBPhysicalAttachment::State;

struct DevicesTest : testing::CoordinatorDevicesFixture {
    std::vector<BluetoothDiscoveryKey> availableIDs() const {
        std::vector<BluetoothDiscoveryKey> out;
        for (const auto& row : coordinator->availableDevices()) out.push_back(row.id);
        return out;
    }
    std::vector<BluetoothTrustKey> pairedIDs() const {
        std::vector<BluetoothTrustKey> out;
        for (const auto& row : coordinator->pairedDevices()) out.push_back(row.id);
        return out;
    }
};

// The iPad's peer id starts ab cd; its hex text "abcd1111...".
const BluetoothTrustKey ipad = testing::CoordinatorDevicesFixture::trustKey(0xab, 0xcd);

TEST_F(DevicesTest, TwoHintsThatBothPrefixOneIPadMatchNothingAndStayUnmerged) {
    pair({paired(ipad, peripheral(9), "Anna's iPad")});
    advertise(
        {advertisement(peripheral(1), "iPad", -50, "ab"), advertisement(peripheral(2), "iPad", -60, "abcd")});
    EXPECT_EQ(coordinator->matchBluetoothSummary(ipad), std::nullopt);
    EXPECT_EQ(availableIDs(), (std::vector{peripheral(1), peripheral(2)}));

    // One of them alone names the iPad, which then takes its advertisement's place.
    advertise({advertisement(peripheral(2), "iPad", -60, "abcd")});
    ASSERT_TRUE(coordinator->matchBluetoothSummary(ipad));
    EXPECT_EQ(coordinator->matchBluetoothSummary(ipad)->id, peripheral(2));
    EXPECT_EQ(availableIDs(), std::vector{peripheral(9)});
}

TEST_F(DevicesTest, AHintThatPrefixesTwoKnownIPadsOfOneEndpointMatchesNeither) {
    const auto other = trustKey(0xab, 0xef);
    pair({paired(ipad, peripheral(8), "A"), paired(other, peripheral(9), "B")});
    advertise({advertisement(peripheral(1), "iPad", -50, "ab")});
    EXPECT_EQ(coordinator->matchBluetoothSummary(ipad), std::nullopt);
    EXPECT_EQ(coordinator->matchBluetoothSummary(other), std::nullopt);

    // The same iPad paired under the lab endpoint is not a rival for a production hint.
    const auto labOther = trustKey(0xab, 0xef, BluetoothEndpoint::lab);
    pair({paired(ipad, peripheral(8), "A"), paired(labOther, peripheral(9, BluetoothEndpoint::lab), "B")});
    ASSERT_TRUE(coordinator->matchBluetoothSummary(ipad));
    EXPECT_EQ(coordinator->matchBluetoothSummary(ipad)->id, peripheral(1));
    EXPECT_EQ(coordinator->matchBluetoothSummary(labOther), std::nullopt);  // the hint is production's
}

TEST_F(DevicesTest, MergedRowsMoveToTheEndAndAWiFiIPadIsListedOnceUnderItsModelName) {
    const auto seenOnly = trustKey(0x42, 0x42);
    pair({paired(seenOnly, peripheral(7), "Paired iPad"), paired(ipad, peripheral(9), "Anna's iPad")});
    advertise({advertisement(peripheral(2), "iPad", -60, "abcd"),
               advertisement(peripheral(1), "Other", -70, "ff"),
               advertisement(peripheral(3), "iPad", -55, "4242")});
    listWiFi({wifiDevice(ipad, "iPad13,4")});

    const auto rows = coordinator->availableDevices();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], advertisement(peripheral(1), "Other", -70, "ff"));
    // Paired and advertised: the paired name and key, the advertisement's signal.
    EXPECT_EQ(rows[1], (BluetoothDeviceSummary{peripheral(7), "Paired iPad", -55, {seenOnly}, std::nullopt}));
    // Paired, advertised and on Wi-Fi: one row, the model's short name, no signal, one key.
    EXPECT_EQ(rows[2], (BluetoothDeviceSummary{
                           peripheral(9), IPadModelDB::shortName("iPad13,4"), 0, {ipad}, std::nullopt}));
    EXPECT_NE(rows[2].name, "Anna's iPad");

    // The Wi-Fi iPad resolves by its trust key, and by the row key its advertisement gave it.
    ASSERT_TRUE(coordinator->resolveDevice(peripheral(1), ipad));
    EXPECT_EQ(coordinator->resolveDevice(peripheral(1), ipad)->key, ipad);
    EXPECT_TRUE(coordinator->resolveDevice(peripheral(2), std::nullopt));
    EXPECT_FALSE(coordinator->resolveDevice(peripheral(1), std::nullopt));
}

TEST_F(DevicesTest, AnUnpairedUnadvertisedWiFiIPadGetsTheDerivedDiscoveryKey) {
    const auto lab = trustKey(0x10, 0x20, BluetoothEndpoint::lab);
    listWiFi({wifiDevice(lab, "iPad14,3")});
    platform::UUID::ByteArray bytes{};
    std::copy(lab.peerID.begin(), lab.peerID.end(), bytes.begin());
    const BluetoothDiscoveryKey derived{BluetoothEndpoint::lab, platform::UUID(bytes)};
    EXPECT_EQ(coordinator->availableDevices(),
              std::vector{(
                  BluetoothDeviceSummary{derived, IPadModelDB::shortName("iPad14,3"), 0, {}, std::nullopt})});
    EXPECT_TRUE(coordinator->resolveDevice(derived, std::nullopt));
}

TEST_F(DevicesTest, PairedEntriesOfOnePeripheralCollapseToTheConnectedOneElseTheEarlier) {
    const auto first = trustKey(0x01);
    const auto second = trustKey(0x02);
    const auto elsewhere = trustKey(0x03);
    pair({paired(first, peripheral(5), "Old pairing"), paired(elsewhere, peripheral(6), "Other"),
          paired(second, peripheral(5), "New pairing")});
    EXPECT_EQ(pairedIDs(), (std::vector{first, elsewhere}));

    bluetooth->connectedKey = second;
    bluetooth->fireState(ConnectionState::connected("iPad"));
    ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::bluetooth);
    EXPECT_EQ(pairedIDs(), (std::vector{elsewhere, second}));

    // A pairing that must be made again loses to a usable one.
    bluetooth->fireState(ConnectionState::disconnected());
    pair({paired(first, peripheral(5), "Old pairing", true), paired(second, peripheral(5), "New pairing")});
    EXPECT_EQ(pairedIDs(), std::vector{second});

    // The iPad that authenticated last beats one on a cable and loses to one listed on Wi-Fi.
    bluetooth->lastAuthenticatedKey = second;
    listCables({cable(1, State::disconnected, first)});
    pair({paired(first, peripheral(5), "On the cable"), paired(second, peripheral(5), "Last authenticated")});
    EXPECT_EQ(pairedIDs(), std::vector{second});
    listCables({});
    listWiFi({wifiDevice(elsewhere)});
    pair({paired(second, peripheral(5), "Last authenticated"), paired(elsewhere, peripheral(5), "On Wi-Fi")});
    EXPECT_EQ(pairedIDs(), std::vector{elsewhere});
}

TEST_F(DevicesTest, ThePendingConnectionKeyComesFromTheFirstCableOnly) {
    const auto trusted = trustKey(0x07);
    pair({paired(trusted, peripheral(4), "Cable iPad")});
    listCables({cable(1, State::connecting), cable(2, State::disconnected, trusted)});
    EXPECT_EQ(coordinator->pendingConnectionKey(), std::nullopt);

    listCables({cable(2, State::disconnected, trusted)});
    EXPECT_EQ(coordinator->pendingConnectionKey(), peripheral(4));

    // Not paired (or no trust at all): the cable's own token under the trust's endpoint, else production.
    const auto labTrust = trustKey(0x08, 0x11, BluetoothEndpoint::lab);
    listCables({cable(3, State::disconnected, labTrust)});
    EXPECT_EQ(coordinator->pendingConnectionKey(),
              (BluetoothDiscoveryKey{BluetoothEndpoint::lab, cable(3, State::disconnected).token}));
    listCables({cable(3, State::disconnected)});
    EXPECT_EQ(coordinator->pendingConnectionKey(),
              (BluetoothDiscoveryKey{BluetoothEndpoint::production, cable(3, State::disconnected).token}));
}

TEST_F(DevicesTest, AChangedTrustedListForgetsRemovedKeysOnTheCableThenReevaluatesWiFi) {
    const auto a = trustKey(0x0a);
    const auto b = trustKey(0x0b);
    pair({paired(a, peripheral(1), "A"), paired(b, peripheral(2), "B")});
    usb->deviceKey = b;
    const auto before = coordinator->wifi()->reevaluateCount;

    pair({paired(a, peripheral(1), "A"), paired(b, peripheral(2), "B")});  // equal: nothing
    EXPECT_EQ(coordinator->wifi()->reevaluateCount, before);

    pair({paired(b, peripheral(2), "B"), paired(a, peripheral(1), "A")});  // reordered: changed, none removed
    EXPECT_EQ(coordinator->wifi()->reevaluateCount, before + 1);
    EXPECT_EQ(usb->deviceKey, b);

    pair({paired(a, peripheral(1), "A")});
    EXPECT_EQ(coordinator->pairedBluetoothDevices.get().size(), 1u);
    EXPECT_EQ(usb->deviceKey, std::nullopt);  // the cable forgot the removed iPad
    EXPECT_EQ(coordinator->wifi()->reevaluateCount, before + 2);
}

TEST_F(DevicesTest, TheOtherListReportsPublishAndTheWiFiMatchUsesTheAdvertisements) {
    advertise({advertisement(peripheral(2), "iPad", -60, "abcd")});
    EXPECT_EQ(coordinator->wifi()->matchBLE(ipad), peripheral(2));
    EXPECT_EQ(coordinator->wifi()->matchBLE(trustKey(0x01)), std::nullopt);

    bluetooth->reports.onTrustError("Pairing data unavailable");
    EXPECT_EQ(coordinator->connectionIssue.get(),
              (ConnectionIssue{TransportKind::bluetooth, "Pairing data unavailable"}));
    // The retry policy's pause takes the place of a Bluetooth issue; not of another transport's.
    bluetooth->reports.onAvailabilityChanged(BluetoothAvailability::reconnectPaused);
    EXPECT_EQ(coordinator->bluetoothAvailability.get(), BluetoothAvailability::reconnectPaused);
    EXPECT_EQ(coordinator->connectionIssue.get(), std::nullopt);
    coordinator->connectionIssue = ConnectionIssue{TransportKind::usb, "Cable error"};
    bluetooth->reports.onAvailabilityChanged(BluetoothAvailability::available);
    bluetooth->reports.onAvailabilityChanged(BluetoothAvailability::reconnectPaused);
    EXPECT_TRUE(coordinator->connectionIssue.get());

    bluetooth->reports.onEndpointChanged(BluetoothEndpoint::lab);
    EXPECT_EQ(coordinator->bluetoothEndpoint.get(), BluetoothEndpoint::lab);
    coordinator->wifi()->onAccessIssue(std::string("Local network access denied"));
    EXPECT_EQ(coordinator->wifiAccessIssue.get(), "Local network access denied");
}

TEST_F(DevicesTest, ListReportsAfterTheCoordinatorIsGoneDoNothing) {
    auto wifi = coordinator->wifi();
    coordinator.reset();
    advertise({advertisement(peripheral(2), "iPad", -60, "abcd")});
    pair({paired(ipad, peripheral(9), "A")});
    wifi->onDevices({wifiDevice(ipad)});
    EXPECT_EQ(wifi->matchBLE(ipad), std::nullopt);
    EXPECT_TRUE(wifi->mayStartAutomatic());
}

TEST_F(DevicesTest, ACableTheUserPausedIsThePauseNotAnotherTransportsError) {
    bluetooth->fireState(ConnectionState::error("Bluetooth is not supported"));
    usb->onState(ConnectionState::connected("iPad"));
    ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::usb);

    // The user disconnects: the cable row turns paused, then the transport reports disconnected.
    listCables({cable(1, State::disconnected)});
    usb->onState(ConnectionState::disconnected());
    EXPECT_EQ(coordinator->state.get(), ConnectionState::disconnected());

    // The iPad is unplugged: nothing is paused any more, and the other transport's error shows.
    listCables({});
    usb->onState(ConnectionState::discovering());
    usb->onState(ConnectionState::disconnected());
    EXPECT_EQ(coordinator->state.get(), ConnectionState::error("Bluetooth is not supported"));
}

}  // namespace
}  // namespace quillcast
