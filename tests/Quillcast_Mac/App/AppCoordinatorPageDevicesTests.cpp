// The settings page's device and pairing actions against the real coordinator, through its page view
// and a real bridge, in virtual time: the rows the page is given, pairing, forgetting and confirming
// reach the recording Bluetooth transport, and stale or expired answers do not.
#include <gtest/gtest.h>

#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "platform/Security/SecRandom.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDevicesFixture.hpp"
#include "tests/Quillcast_Mac/DesktopUI/PageMessages.hpp"

namespace quillcast {
namespace {

using Calls = std::vector<std::string>;

struct PageDevicesTest : testing::CoordinatorDevicesFixture {
    PageDevicesTest() {
        DesktopUIBridge::Dependencies d;
        d.coordinator = coordinator->desktop();
        d.random = std::make_shared<platform::SeededSecRandom>(9);
        d.info = platform::BundleInfo();
        d.center = std::make_shared<platform::NotificationCenter>();
        bridge = DesktopUIBridge::make(std::move(d));
    }

    DesktopConnection snapshot() { return bridge->makeSnapshot().connection; }
    std::string rowOf(const std::string& name) {
        for (const auto& row : snapshot().devices)
            if (row.name == name) return row.id;
        ADD_FAILURE() << "no row " << name;
        return {};
    }
    Calls act(std::string_view action, const std::string& id) {
        bluetooth->controlCalls.clear();
        platform::JSON payload = platform::JSON::object();
        payload["id"] = id;
        bridge->handleScriptMessage(testing::pageMessage(action, std::move(payload)));
        return std::exchange(bluetooth->controlCalls, {});
    }
    BluetoothPairingPrompt prompt(const ManualAttempt& attempt, double expiresIn, std::uint8_t id) {
        return {Bytes(16, id),
                attempt.discovery,
                attempt.name,
                "123456",
                platform::Date::fromTimeIntervalSince1970(executor.clock().wallTime() + expiresIn),
                false};
    }

    std::shared_ptr<DesktopUIBridge> bridge;
};

TEST_F(PageDevicesTest, PairThenConfirmReachesBluetoothOnlyForTheShownLiveCode) {
    advertise({advertisement(peripheral(1), "Studio iPad", -50, std::nullopt)});
    EXPECT_EQ(act("pair", rowOf("Studio iPad")), Calls{"bluetooth.connectManually"});
    const ManualAttempt attempt = coordinator->manualAttempt.get().value();

    // A code that expired a second ago cannot be confirmed.
    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::prompt(prompt(attempt, -1, 1)));
    const std::string expired = snapshot().pairing.value().id;
    EXPECT_EQ(act("confirm", expired), Calls{});

    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::prompt(prompt(attempt, 60, 2)));
    const std::string live = snapshot().pairing.value().id;
    EXPECT_NE(live, expired);
    EXPECT_EQ(act("confirm", expired), Calls{});  // the previous attempt's id
    EXPECT_EQ(act("confirm", live), Calls{"bluetooth.confirmPairing"});
    EXPECT_EQ(act("cancel", live), Calls{"bluetooth.cancelManualConnection"});
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
}

TEST_F(PageDevicesTest, ForgetGoesToBluetoothWhenWiFiHasNoLinkForTheIPad) {
    const BluetoothTrustKey key = trustKey(0xab);
    pair({paired(key, peripheral(3), "Anna's iPad")});
    EXPECT_EQ(act("forget", rowOf("Anna's iPad")), Calls{"bluetooth.forget"});

    // Connected over Bluetooth: the row's forget waits, the connected iPad's forget names its session.
    bluetooth->connectedKey = key;
    bluetooth->connectedGeneration = 5;
    bluetooth->fireState(ConnectionState::connected("iPad"));
    ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::bluetooth);
    const DesktopConnection c = snapshot();
    ASSERT_EQ(c.generation, "5");
    EXPECT_EQ(act("forget", c.devices.at(0).id), Calls{});
    EXPECT_EQ(act("forgetConnected", "4"), Calls{});
    EXPECT_EQ(act("forgetConnected", "+5"), Calls{"bluetooth.forget(5)"});
}

TEST_F(PageDevicesTest, TheModelShownWhileNothingIsConnectedFallsBackInOrder) {
    advertise({advertisement(peripheral(1), "iPad14,1", -50, std::nullopt),
               advertisement(peripheral(2), "iPad13,4", -60, std::nullopt),
               advertisement(peripheral(2), "iPad14,3", -60, std::nullopt)});
    EXPECT_EQ(snapshot().model, "iPad mini 6");
    bluetooth->reports.onPendingManualConnectionChanged(peripheral(2));
    EXPECT_EQ(snapshot().model, "iPad Pro M1");  // the first entry for the pending peripheral
    // A pending connection towards a peripheral no longer listed: the first available iPad again.
    bluetooth->reports.onPendingManualConnectionChanged(peripheral(7));
    EXPECT_EQ(snapshot().model, "iPad mini 6");
}

TEST_F(PageDevicesTest, UntilAModelIsStoredTheTabletTakesTheConnectedIPadsProportions) {
    // Nothing stored, nothing connected: the 4:3 fallback.
    EXPECT_DOUBLE_EQ(bridge->makeSnapshot().aspect, 4.0 / 3.0);

    // The only paired iPad connects over Bluetooth and has not named its model yet (nothing is stored
    // for an unknown model): its screen gives the proportions, its paired name the model.
    const BluetoothTrustKey key = trustKey(0xab);
    pair({paired(key, peripheral(3), "iPad mini 6")});
    bluetooth->connectedKey = key;
    bluetooth->fireState(ConnectionState::connected("iPad"));
    ConnectedDevice device;
    device.ipadSize = {834, 1194};
    bluetooth->onDeviceConnected(device);
    ASSERT_FALSE(coordinator->lastMappingTablet.has_value());
    DesktopSnapshot shown = bridge->makeSnapshot();
    EXPECT_EQ(shown.tabletModel, "iPad mini 6");
    EXPECT_DOUBLE_EQ(shown.aspect, MappingTablet::miniAspect);

    // A paired name the model table does not know: the connected screen's long over short side.
    pair({paired(key, peripheral(3), "Studio iPad")});
    shown = bridge->makeSnapshot();
    EXPECT_EQ(shown.tabletModel, "iPad");
    EXPECT_DOUBLE_EQ(shown.aspect, 1194.0 / 834.0);

    // Once a listed model was stored, it holds.
    DeviceInfo info;
    info.modelIdentifier = "iPad14,1";
    bluetooth->onDeviceInfo(info);
    ASSERT_TRUE(coordinator->lastMappingTablet.has_value());
    EXPECT_EQ(bridge->makeSnapshot().tabletModel, "iPad mini 6");
    EXPECT_DOUBLE_EQ(bridge->makeSnapshot().aspect, MappingTablet::miniAspect);
}

TEST_F(PageDevicesTest, ThePairedIPadOnTheCableIsOneRowConnectedPausedAndConnectedAgain) {
    const BluetoothTrustKey key = trustKey(0xcd);
    pair({paired(key, peripheral(3), "iPad Pro M1")});
    ConnectedDevice device;
    device.ipadSize = {1194, 834};
    const auto connectByCable = [&] {
        usb->deviceKey = key;  // the iPad told the Mac its wireless identity over the cable
        listCables({});        // the connection stands for the cable
        usb->onState(ConnectionState::connected("iPad"));
        usb->onDeviceConnected(device);
        ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::usb);
    };

    // Connected by cable: the connection shows the iPad; no row repeats it.
    connectByCable();
    EXPECT_TRUE(snapshot().devices.empty());

    // Paused by the user: its cable row, nothing else.
    usb->onState(ConnectionState::disconnected());
    listCables({cable(1, USBPhysicalAttachment::State::disconnected, key)});
    auto rows = snapshot().devices;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].wired);
    EXPECT_TRUE(rows[0].paired);

    // Connected again: as before.
    connectByCable();
    EXPECT_TRUE(snapshot().devices.empty());
}

}  // namespace
}  // namespace quillcast
