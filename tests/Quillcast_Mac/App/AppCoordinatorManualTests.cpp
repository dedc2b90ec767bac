// Connections the user starts by hand, in virtual time on the manual executor: the single attempt and
// its refusals, the Wi-Fi fallback to Bluetooth, the 15 s time-out and the pairing prompt that extends
// it, the cancel answers, the user's disconnect, the retry, the rescan gate and the discovery refresh.
#include <gtest/gtest.h>

#include <cctype>

#include "Quillcast_Mac/App/DesktopCoordinator.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDevicesFixture.hpp"
#include "tests/support/TransportModelPrinters.hpp"

namespace quillcast {
namespace {

using State = USBPhysicalAttachment::State;

// Adds two iPads with different ways to connect, and helpers that build prompts and read the
// running attempt. The tests look at the coordinator's published attempt and issue, and at the
// control calls recorded by the fake Bluetooth transport.
struct ManualTest : testing::CoordinatorDevicesFixture {
    // An advertised iPad with no Wi-Fi side: its attempts run over Bluetooth.
    const BluetoothDiscoveryKey advertised = peripheral(1);
    // A paired iPad on Wi-Fi, also advertised over Bluetooth under peripheral(2).
    const BluetoothTrustKey both = trustKey(0xab, 0xcd);
    // Deliberately different from peripheral(2), the key the same iPad advertises under, so a test
    // can tell whether the coordinator connected the row's key or looked up the advertised one.
    const BluetoothDiscoveryKey bothRow = peripheral(9);

    // The advertisement with "abcd" belongs to the paired iPad, whose trust key is made from 0xab
    // and 0xcd; the one with "99" stays a device of its own. The flag marks the paired iPad's
    // Wi-Fi route as busy.
    void listBoth(bool busy) {
        WirelessDiscovery::Route route;
        route.busy = busy;
        advertise({advertisement(advertised, "Studio iPad", -50, "99"),
                   advertisement(peripheral(2), "iPad", -60, "abcd")});
        pair({paired(both, bothRow, "Anna's iPad")});
        listWiFi({wifiDevice(both, "iPad13,4", route)});
    }
    // The expiry is counted from the current wall clock, so a negative expiresIn gives a prompt
    // that is already over. The id fills all 16 bytes, which is why answers written as Bytes(16,
    // 1) match the default.
    BluetoothPairingPrompt prompt(const ManualAttempt& attempt, double expiresIn, std::uint8_t id = 1) {
        return BluetoothPairingPrompt{
            Bytes(16, id),
            attempt.discovery,
            attempt.name,
            "123456",
            platform::Date::fromTimeIntervalSince1970(executor.clock().wallTime() + expiresIn),
            false};
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If no attempt
    // runs, it reports the failure and returns an empty attempt instead of reading an empty
    // optional.
    ManualAttempt current() const {
        const auto& attempt = coordinator->manualAttempt.get();
        EXPECT_TRUE(attempt);
        return attempt.value_or(ManualAttempt{});
    }
    std::optional<ConnectionIssue> issue() const { return coordinator->connectionIssue.get(); }
    static ConnectionIssue timedOut(TransportKind kind) { return {kind, "Connection timed out"}; }
};

TEST_F(ManualTest, ASecondPairWhileAnAttemptRunsIsIgnored) {
    listBoth(false);
    coordinator->startManualConnection(advertised, std::nullopt, true);
    const ManualAttempt first = current();
    EXPECT_EQ(first.transport, TransportKind::bluetooth);
    EXPECT_EQ(first.name, "Studio iPad");
    // One control call only. The checks after the second and third request build on this count.
    EXPECT_EQ(bluetooth->controlCalls, std::vector<std::string>{"bluetooth.connectManually"});

    executor.advance(10);
    coordinator->startManualConnection(advertised, std::nullopt, true);
    // Even a request for another device is refused while an attempt runs; it neither replaces the
    // first one nor waits behind it.
    coordinator->startManualConnection(bothRow, both, true);
    EXPECT_EQ(current(), first);
    EXPECT_EQ(bluetooth->controlCalls.size(), 1u);

    // The first attempt keeps its own 15 s.
    executor.advance(4.999);
    EXPECT_EQ(current(), first);
    // 10 s, 4.999 s and 0.001 s make exactly 15 s from the first request. Had the ignored requests
    // restarted the window, the attempt would still be running now.
    executor.advance(0.001);
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    EXPECT_EQ(issue(), timedOut(TransportKind::bluetooth));
    EXPECT_EQ(bluetooth->controlCalls.back(), "bluetooth.cancelManualConnection");
    // The cancel names the attempt that timed out, so the transport can tell it from a later one.
    EXPECT_EQ(bluetooth->manualAttempts.back(), first);
}

TEST_F(ManualTest, PairIsRefusedOnABusyRouteWhileReconnectStarts) {
    // The busy flag is the only difference from the other lists here. It turns down a first
    // pairing but not a reconnection to a known iPad.
    listBoth(true);
    coordinator->startManualConnection(bothRow, both, true);
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    EXPECT_TRUE(bluetooth->controlCalls.empty());

    // Wi-Fi cannot start here, so the attempt falls back to the iPad's advertisement over Bluetooth.
    coordinator->connectDevice(both, bothRow);
    const ManualAttempt attempt = current();
    EXPECT_EQ(attempt.discovery, bothRow);
    EXPECT_EQ(attempt.transport, TransportKind::bluetooth);
    // The reconnection uses the replacing variant of the call, unlike the plain connectManually
    // that a pairing makes.
    EXPECT_EQ(bluetooth->controlCalls, std::vector<std::string>{"bluetooth.connectManuallyReplacing"});
}

TEST_F(ManualTest, AWiFiStartFailureWithoutABluetoothMatchEndsWithHandshakeFailed) {
    // An older issue from another transport is already showing; the failed attempt must replace it
    // and not leave it standing.
    coordinator->connectionIssue = ConnectionIssue{TransportKind::usb, "older"};
    // This iPad has neither a pairing nor an advertisement, so there is no Bluetooth peripheral to
    // fall back to when Wi-Fi fails to start.
    const auto unpaired = trustKey(0x31);
    listWiFi({wifiDevice(unpaired)});
    const auto row = coordinator->availableDevices().at(0).id;
    coordinator->startManualConnection(row, std::nullopt, true);
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    // The attempt ended within the call and must leave no timer behind, which could later replace
    // the issue with a time-out.
    EXPECT_FALSE(coordinator->manualTimeout);
    EXPECT_EQ(issue(), (ConnectionIssue{TransportKind::wifi, "Handshake failed"}));
    EXPECT_TRUE(bluetooth->controlCalls.empty());
}

TEST_F(ManualTest, TheFallbackStartsANewWindowOverBluetoothAndLateWiFiEventsAreIgnored) {
    listBoth(false);
    coordinator->startManualConnection(bothRow, both, true);
    const ManualAttempt attempt = current();
    EXPECT_EQ(attempt.transport, TransportKind::bluetooth);
    // The peripheral the iPad advertises on, not the row's key, is the one Bluetooth connects.
    ASSERT_EQ(bluetooth->manualDiscoveries.size(), 1u);
    EXPECT_EQ(bluetooth->manualDiscoveries[0], peripheral(2));

    // A copy that differs only in its transport. The coordinator must compare that as well, or the
    // Wi-Fi try that was given up could end the Bluetooth attempt that followed it.
    ManualAttempt overWiFi = attempt;
    overWiFi.transport = TransportKind::wifi;
    coordinator->wifi()->onManualEvent(overWiFi, ManualConnectionEvent::ended("Wi-Fi gave up"));
    // Arrives through Bluetooth but names the Wi-Fi attempt, so it is the attempt in the event
    // that decides and not the transport that reports it.
    bluetooth->reports.onManualEvent(overWiFi, ManualConnectionEvent::ended("wrong radio"));
    EXPECT_EQ(current(), attempt);
    EXPECT_EQ(issue(), std::nullopt);

    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::ended("Pairing was declined"));
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    EXPECT_EQ(issue(), (ConnectionIssue{TransportKind::bluetooth, "Pairing was declined"}));
}

TEST_F(ManualTest, APromptShownTenSecondsInKeepsTheAttemptUntilItExpires) {
    listBoth(false);
    // Starts on another tab, so the change to the status tab can be seen when the prompt arrives.
    coordinator->settingsTab = SettingsTab::general;
    coordinator->startManualConnection(advertised, std::nullopt, true);
    const ManualAttempt attempt = current();
    executor.advance(10);
    // At 10 s the prompt still has 120 s to live, which moves the end of the attempt from 15 s to
    // 130 s.
    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::prompt(prompt(attempt, 120)));
    EXPECT_EQ(coordinator->settingsTab.get(), SettingsTab::status);
    ASSERT_TRUE(coordinator->bluetoothPairingPrompt.get());

    // 10 s plus 119.999 s is just short of the prompt's expiry. The original 15 s passed long ago
    // without effect.
    executor.advance(119.999);
    EXPECT_EQ(current(), attempt);
    EXPECT_EQ(issue(), std::nullopt);
    executor.advance(0.001);
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    // The prompt goes together with its attempt, so no code stays on screen that can no longer be
    // answered.
    EXPECT_EQ(coordinator->bluetoothPairingPrompt.get(), std::nullopt);
    EXPECT_EQ(issue(), timedOut(TransportKind::bluetooth));
}

TEST_F(ManualTest, StoppingInputEndsARunningAttemptSoNoTimeOutFollows) {
    listBoth(false);
    coordinator->startManualConnection(advertised, std::nullopt, true);
    // Called only for its check that an attempt is running; otherwise the expectations after the
    // stop would hold trivially.
    current();
    executor.advance(5);
    coordinator->stopInput();
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    EXPECT_FALSE(coordinator->manualTimeout);
    // 25 s after the start, well past the 15 s at which the attempt would have timed out.
    executor.advance(20);
    EXPECT_EQ(issue(), std::nullopt) << "no time-out after the stop";
}

TEST_F(ManualTest, ATimeOutThatFindsThePromptStillLiveWaitsForItsExpiry) {
    listBoth(false);
    coordinator->startManualConnection(advertised, std::nullopt, true);
    const ManualAttempt attempt = current();
    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::prompt(prompt(attempt, 60)));
    // The wall clock is set back 30 s: at the armed moment the code still has 30 s to go.
    executor.manualClock().setWallTimeAtStart(executor.clock().wallTime() - 30);  // no time has passed yet
    // The timer fires after 60 s, but the wall clock shows only 30 s of the prompt's 60 gone. The
    // coordinator compares with the expiry again and waits for the remaining 30 s.
    executor.advance(60);
    EXPECT_EQ(current(), attempt);
    // 90 s have now passed on the timer and the wall clock has reached the prompt's expiry, so
    // this time the attempt ends.
    executor.advance(30);
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    EXPECT_EQ(issue(), timedOut(TransportKind::bluetooth));
}

TEST_F(ManualTest, AnAlreadyExpiredPromptRearmsTheTimeOutAtOnce) {
    listBoth(false);
    coordinator->startManualConnection(advertised, std::nullopt, true);
    const ManualAttempt attempt = current();
    executor.advance(2);
    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::prompt(prompt(attempt, -5)));
    // The expired prompt does not end the attempt within the call; the re-armed time-out does so
    // when the queue next runs, long before the original 15 s.
    EXPECT_EQ(current(), attempt);
    executor.runUntilIdle();  // delay 0: no virtual time passes
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    EXPECT_EQ(issue(), timedOut(TransportKind::bluetooth));
}

TEST_F(ManualTest, TheCancelAnswerEndsOnlyTheShownPromptsAttempt) {
    listBoth(false);
    coordinator->startManualConnection(advertised, std::nullopt, true);
    ManualAttempt attempt = current();
    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::prompt(prompt(attempt, 60, 1)));
    // Neither another prompt's id nor a missing id may end the attempt while a prompt is showing.
    // Such an answer may come from a page that shows an older state.
    coordinator->respondToPairingPrompt(Bytes(16, 2));
    coordinator->respondToPairingPrompt(std::nullopt);
    EXPECT_EQ(current(), attempt);
    coordinator->respondToPairingPrompt(Bytes(16, 1));
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    EXPECT_EQ(bluetooth->controlCalls.back(), "bluetooth.cancelManualConnection");
    // A cancel by the user is not an error, so no issue is published.
    EXPECT_EQ(issue(), std::nullopt);

    // Without a prompt, a cancel without an id ends the attempt; one with an id does nothing.
    coordinator->startManualConnection(advertised, std::nullopt, true);
    attempt = current();
    coordinator->respondToPairingPrompt(Bytes(16, 1));
    EXPECT_EQ(current(), attempt);
    coordinator->respondToPairingPrompt(std::nullopt);
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);

    // The page's "cancelPending" names the attempt's device; another device's is stale.
    coordinator->startManualConnection(advertised, std::nullopt, true);
    coordinator->endManualAttempt(bothRow);
    EXPECT_TRUE(coordinator->manualAttempt.get());
    coordinator->endManualAttempt(advertised);
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    // 30 s is twice the normal window, enough for a forgotten timer of any attempt above to fire.
    executor.advance(30);
    EXPECT_EQ(issue(), std::nullopt);  // the cancelled attempts' time-outs never fire
}

TEST_F(ManualTest, SuccessClearsTheUserDisconnectAndAReconnectWithoutTrustWaitsForItsTimeOut) {
    listBoth(false);
    coordinator->startManualConnection(advertised, std::nullopt, true);
    const ManualAttempt attempt = current();
    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::connected(both));
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    // A successful connection by hand cancels an earlier disconnect by the user, so that the
    // transport is not held back by it afterwards.
    EXPECT_EQ(bluetooth->controlCalls.back(), "bluetooth.setUserDisconnected(false)");
    EXPECT_EQ(issue(), std::nullopt);

    bluetooth->controlCalls.clear();
    // Without a trust key there is nothing to reconnect with, so the attempt exists but makes no
    // Bluetooth call. While it lasts it also keeps Wi-Fi from starting a connection on its own,
    // and only the 15 s time-out ends it.
    coordinator->connectDevice(std::nullopt, advertised);
    EXPECT_TRUE(coordinator->manualAttempt.get());
    EXPECT_TRUE(bluetooth->controlCalls.empty());
    EXPECT_FALSE(coordinator->wifi()->mayStartAutomatic());
    executor.advance(15);
    EXPECT_EQ(issue(), timedOut(TransportKind::bluetooth));
    EXPECT_TRUE(coordinator->wifi()->mayStartAutomatic());
}

TEST_F(ManualTest, RequestsAreRefusedWhileRoutedWaitingForUSBOrForAnUnlistedKey) {
    listBoth(false);
    // No list contains this key, so the request has no device to connect.
    coordinator->startManualConnection(peripheral(77), std::nullopt, true);
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    coordinator->bluetoothDeferredForUSB = true;
    coordinator->startManualConnection(advertised, std::nullopt, true);
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    // Cleared again so that the last refusal can come only from the routed transport. Each
    // condition is tested on its own.
    coordinator->bluetoothDeferredForUSB = false;
    bluetooth->fireState(ConnectionState::connected("iPad"));
    ASSERT_TRUE(coordinator->activeTransportKind.get());
    coordinator->startManualConnection(advertised, std::nullopt, true);
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    EXPECT_TRUE(bluetooth->controlCalls.empty());
}

TEST_F(ManualTest, ADisconnectNamingAnOlderSessionIsIgnored) {
    bluetooth->connectedKey = both;
    // The generation identifies one session. A disconnect for generation 6 was meant for the
    // session before this one and must not end number 7.
    bluetooth->connectedGeneration = 7;
    bluetooth->fireState(ConnectionState::connected("iPad"));
    ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::bluetooth);
    coordinator->disconnectActiveDevice(6);
    EXPECT_TRUE(bluetooth->controlCalls.empty());
    coordinator->disconnectActiveDevice(7);
    EXPECT_EQ(bluetooth->controlCalls, std::vector<std::string>{"bluetooth.disconnectSession(7)"});
}

TEST_F(ManualTest, RetryResumesAPausedCableAloneAfterAUSBIssue) {
    std::vector<std::string> log;
    bluetooth->log = &log;
    const auto cableKey = trustKey(0x55);
    pair({paired(cableKey, peripheral(4), "Cable iPad")});
    // A cable that is plugged in but disconnected, together with userDisconnected, is what the
    // retry treats as a paused cable.
    listCables({cable(1, State::disconnected, cableKey)});
    usb->userDisconnected = true;
    usb->connectingDeviceID = 3;
    // The connecting device, the handshake count and the version mismatch are leftovers from the
    // failed connection. The retry has to clear them, or the new handshake would start from the
    // old state.
    usb->handshakeAttempt = 2;
    usb->versionMismatch = true;
    coordinator->connectionIssue = ConnectionIssue{TransportKind::usb, "Cable error"};
    const int stops = coordinator->stopInputCount;

    coordinator->retryConnection();
    // The log holds only the reload of the trust data. A full restart would have added a stop and
    // raised stopInputCount.
    EXPECT_EQ(log, std::vector<std::string>{"bluetooth.reloadTrust"});
    EXPECT_EQ(coordinator->stopInputCount, stops);
    const ManualAttempt attempt = current();
    EXPECT_EQ(attempt.transport, TransportKind::usb);
    // The cable itself has no Bluetooth key; it is found through the pairing that shares the
    // cable's trust key.
    EXPECT_EQ(attempt.discovery, peripheral(4));
    EXPECT_EQ(attempt.name, "Cable iPad");
    EXPECT_EQ(issue(), std::nullopt);
    EXPECT_FALSE(usb->userDisconnected);
    EXPECT_FALSE(usb->versionMismatch);
    EXPECT_EQ(usb->handshakeAttempt, 0);
    EXPECT_EQ(coordinator->pendingConnectionKey(), peripheral(4));  // the USB attempt's own key

    // The cable leaves during the attempt: it ends without an issue.
    usb->onDetach();
    EXPECT_EQ(coordinator->manualAttempt.get(), std::nullopt);
    EXPECT_EQ(issue(), std::nullopt);
}

TEST_F(ManualTest, RetryWithoutAPausedCableRestartsEverything) {
    std::vector<std::string> log;
    bluetooth->log = &log;
    // The same USB issue as with the paused cable, but no cable is listed. That alone turns the
    // retry into a full restart.
    coordinator->connectionIssue = ConnectionIssue{TransportKind::usb, "Cable error"};
    coordinator->wifiAccessIssue = std::string("Local network access denied");
    const int stops = coordinator->stopInputCount;
    coordinator->retryConnection();
    EXPECT_EQ(coordinator->stopInputCount, stops + 1);
    // Bluetooth is stopped before its availability is published again, and input is stopped
    // exactly once.
    EXPECT_EQ(log, (std::vector<std::string>{"bluetooth.stop", "bluetooth.publishAvailability"}));
    EXPECT_EQ(issue(), std::nullopt);
    EXPECT_EQ(coordinator->wifiAccessIssue.get(), std::nullopt);
}

TEST_F(ManualTest, RescanAndRefreshUnderBluetoothAndWiFiRoutes) {
    EXPECT_TRUE(coordinator->prepareRescan());
    coordinator->refreshDiscovery();
    EXPECT_EQ(bluetooth->controlCalls, std::vector<std::string>{"bluetooth.refreshDiscovery(stale)"});

    bluetooth->controlCalls.clear();
    bluetooth->fireState(ConnectionState::connected("iPad"));
    ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::bluetooth);
    // The Bluetooth route closes the rescan gate, and the refresh after it makes no call either,
    // as the empty log further down confirms.
    EXPECT_FALSE(coordinator->prepareRescan());
    coordinator->refreshDiscovery();

    // Wi-Fi takes over the route while Bluetooth is still connected. The gate opens again, but a
    // refresh still must not reach Bluetooth.
    coordinator->wifi()->onState(ConnectionState::connected("iPad"));
    ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::wifi);
    EXPECT_TRUE(coordinator->prepareRescan());
    coordinator->refreshDiscovery();
    EXPECT_TRUE(bluetooth->controlCalls.empty());

    // Nothing routed: an attempt, a prompt or the wait for USB closes the gate as well.
    coordinator->wifi()->onState(ConnectionState::disconnected());
    // Both transports have to report the disconnection: with Wi-Fi gone, the Bluetooth connection
    // could otherwise hold the route.
    bluetooth->fireState(ConnectionState::disconnected());
    ASSERT_EQ(coordinator->activeTransportKind.get(), std::nullopt);
    EXPECT_TRUE(coordinator->prepareRescan());
    coordinator->bluetoothDeferredForUSB = true;
    EXPECT_FALSE(coordinator->prepareRescan());
    // Cleared before the attempt starts, since the wait for USB would refuse the attempt itself.
    coordinator->bluetoothDeferredForUSB = false;
    listBoth(false);
    coordinator->startManualConnection(advertised, std::nullopt, false);
    EXPECT_FALSE(coordinator->prepareRescan());
}

TEST_F(ManualTest, TheAcceptAnswerGoesToBluetoothOnlyForTheShownLivePrompt) {
    listBoth(false);
    coordinator->startManualConnection(advertised, std::nullopt, true);
    const ManualAttempt attempt = current();
    bluetooth->controlCalls.clear();
    coordinator->confirmPairingPrompt(Bytes(16, 1));  // no prompt yet
    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::prompt(prompt(attempt, 60, 1)));
    // A wrong id is dropped although a prompt is showing, so an answer can never confirm a code
    // the user did not see.
    coordinator->confirmPairingPrompt(Bytes(16, 2));
    EXPECT_TRUE(bluetooth->controlCalls.empty());
    // No Wi-Fi link owns the attempt, so Bluetooth takes the answer.
    coordinator->confirmPairingPrompt(Bytes(16, 1));
    EXPECT_EQ(bluetooth->controlCalls, std::vector<std::string>{"bluetooth.confirmPairing"});

    auto confirmed = prompt(attempt, 60, 1);
    // The same prompt is reported again as already confirmed. A second click must not send a
    // second confirmation.
    confirmed.isConfirmedOnMac = true;
    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::prompt(confirmed));
    coordinator->confirmPairingPrompt(Bytes(16, 1));
    // An expiry equal to the current time already counts as expired, so the answer is dropped and
    // the count stays at 1.
    bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::prompt(prompt(attempt, 0, 1)));
    coordinator->confirmPairingPrompt(Bytes(16, 1));  // expired this instant
    EXPECT_EQ(bluetooth->controlCalls.size(), 1u);
}

TEST_F(ManualTest, ThePagesRetryRescanAndRefreshAreTheCoordinators) {
    // The page goes through the same coordinator, so its answers must change with the
    // coordinator's state without being refreshed by hand.
    const auto page = coordinator->desktop();
    EXPECT_TRUE(page->reading().canRescan);
    page->refreshDiscovery();
    EXPECT_EQ(bluetooth->controlCalls, std::vector<std::string>{"bluetooth.refreshDiscovery(stale)"});
    bluetooth->fireState(ConnectionState::connected("iPad"));
    EXPECT_FALSE(page->prepareRescan());
    EXPECT_FALSE(page->reading().canRescan);
    const int stops = coordinator->stopInputCount;
    // No cable is paused here, so the page's retry takes the path of the full restart.
    page->retryConnection();
    EXPECT_EQ(coordinator->stopInputCount, stops + 1);

    // The name shown while nothing is connected: the pending Bluetooth connection's device first.
    advertise({advertisement(peripheral(1), "First iPad", -50, std::nullopt),
               advertisement(peripheral(2), "Pending iPad", -60, std::nullopt)});
    // With nothing pending the name comes from the first listed device. Once Bluetooth reports
    // peripheral(2) as pending, that device's name wins although it is second in the list.
    EXPECT_EQ(page->reading().pendingDeviceName, "First iPad");
    bluetooth->reports.onPendingManualConnectionChanged(peripheral(2));
    EXPECT_EQ(page->reading().pendingDeviceName, "Pending iPad");
}

TEST_F(ManualTest, RefreshWaitsWhileAHandshakeRuns) {
    bluetooth->fireState(ConnectionState::handshaking());
    ASSERT_EQ(coordinator->state.get(), ConnectionState::handshaking());
    // The rescan gate is open during a handshake, so the refresh needs its own check of the state;
    // the gate alone would not hold it back.
    ASSERT_TRUE(coordinator->prepareRescan());
    coordinator->refreshDiscovery();
    EXPECT_TRUE(bluetooth->controlCalls.empty());
    // An error ends the handshake, and the next refresh goes through again.
    bluetooth->fireState(ConnectionState::error("Bluetooth is turned off"));
    coordinator->refreshDiscovery();
    EXPECT_EQ(bluetooth->controlCalls, std::vector<std::string>{"bluetooth.refreshDiscovery(stale)"});
}

// A transport call may drop the last reference to the coordinator; what follows must not touch it.
struct ReleasingCallTest : testing::CoordinatorDevicesFixture, ::testing::WithParamInterface<std::string> {};

TEST_P(ReleasingCallTest, EndsCleanly) {
    const std::string trigger = GetParam();
    // Releases the coordinator from inside the transport call, while the coordinator's own method
    // is still on the stack. The fake transport belongs to the fixture and survives, so the call
    // can return.
    bluetooth->whenControlled = [this, trigger](const std::string& call) {
        if (call == trigger) coordinator.reset();
    };
    advertise({advertisement(peripheral(1), "iPad", -50, std::nullopt)});
    coordinator->startManualConnection(peripheral(1), std::nullopt, true);
    const ManualAttempt attempt = coordinator->manualAttempt.get().value();
    if (trigger == "bluetooth.cancelManualConnection") {
        executor.advance(15);  // the time-out cancels, then publishes its issue
    } else if (trigger == "bluetooth.reloadTrust") {
        // Ends the attempt begun above first, because the retry needs a free coordinator. The USB
        // issue and the paused cable then lead it to the trust reload.
        coordinator->finishManualAttempt();
        coordinator->connectionIssue = ConnectionIssue{TransportKind::usb, "Cable error"};
        listCables({cable(1, State::disconnected)});
        usb->userDisconnected = true;
        coordinator->retryConnection();
    } else if (trigger == "bluetooth.setUserDisconnected(false)") {
        bluetooth->reports.onManualEvent(attempt, ManualConnectionEvent::connected(trustKey(0x01)));
    } else {
        // Here too the attempt is ended first, so that the Bluetooth route and its session 7 are
        // what the disconnect acts on.
        coordinator->finishManualAttempt();
        bluetooth->connectedGeneration = 7;
        bluetooth->fireState(ConnectionState::connected("iPad"));
        coordinator->disconnectActiveDevice(7);
    }
    // Shows that the trigger really occurred. If the expected call were never made, the
    // coordinator would still exist and the test would fail here.
    EXPECT_FALSE(coordinator);
    // Runs any timer left from the attempt, so a time-out that still used the released coordinator
    // would come to light.
    executor.advance(30);
}

INSTANTIATE_TEST_SUITE_P(ManualTest, ReleasingCallTest,
                         ::testing::Values("bluetooth.cancelManualConnection", "bluetooth.reloadTrust",
                                           "bluetooth.disconnectSession(7)",
                                           "bluetooth.setUserDisconnected(false)"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. For example, "bluetooth.disconnectSession(7)" becomes
                             // "bluetoothdisconnectSession7", and the four results stay distinct.
                             std::string name;
                             for (char c : info.param)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

TEST_F(ManualTest, ATimeOutAfterTheCoordinatorIsGoneDoesNothing) {
    listBoth(false);
    coordinator->startManualConnection(advertised, std::nullopt, true);
    // Released with the time-out still armed. 20 s later the log holds just the first connect
    // call, so neither the release nor the late timer sent a cancel.
    coordinator.reset();
    executor.advance(20);
    EXPECT_EQ(bluetooth->controlCalls, std::vector<std::string>{"bluetooth.connectManually"});
}

}  // namespace
}  // namespace quillcast
