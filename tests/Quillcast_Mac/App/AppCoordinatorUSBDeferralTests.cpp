// The coordinator's wait for a USB connection while an iPad is being plugged in, and its arbitration
// of the wireless transports (Wi-Fi's connect and peer-browse gates, the Bluetooth nudges, the cable
// hold), in virtual time on the manual executor with recording transports and the captured log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/App/DesktopCoordinator.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Log/Logger.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDependencies.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"
#include "tests/Quillcast_Mac/Transports/WiFi/WiFiTransportTestSupport.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeWiFiBluetooth.hpp"
#include "tests/support/ProximityRecorder.hpp"

namespace quillcast {
namespace {

using testing::FakeBluetoothTransport;
using testing::FakeBrowser;
using testing::FakeWiFiBluetooth;
using State = USBWiredAttachment::State;

// A cable transport that reports wired attachments as the test tells it.
class WiredFake final : public Transport, public USBWiredAttachmentReporting {
  public:
    // Takes the USB kind and priority, so the coordinator treats its states as the cable's. The
    // overrides below do nothing, which leaves wired and fireState as the way a test makes
    // something happen here.
    WiredFake() : Transport(TransportKind::usb, usbPriority) {}
    void start() override {}
    void stop() override {}
    void sendActiveArea(const ActiveAreaOverlay&) override {}
    void suspend() override {}
    void resume() override {}
    // The callback is copied before the call, so it stays alive even if the receiver replaces or
    // clears onWiredAttachment while it runs. With none installed the report is dropped.
    void wired(std::uint64_t generation, State state) {
        if (auto callback = onWiredAttachment) callback(USBWiredAttachment{generation, state});
    }
    void fireState(const ConnectionState& state) { reportState(state); }
};

// The peer id is one byte repeated 16 times, so different n give different keys on the same
// endpoint.
BluetoothTrustKey keyOf(std::uint8_t n) {
    return {BluetoothEndpoint::production, Bytes(16, n)};
}

// The collaborators of a coordinator under test, on the executor's clock, with cursor access.
AppCoordinator::Dependencies dependencies(platform::ManualExecutor& executor, std::shared_ptr<Transport> usb,
                                          std::shared_ptr<BluetoothTransportPort> bluetooth,
                                          WiFiTransport::Environment wifi) {
    auto d = testing::coordinatorDependencies(executor, std::move(usb), std::move(bluetooth));
    d.injector = std::make_shared<testing::ProximityRecorder>();
    d.displays = std::make_shared<platform::SimulatedDisplays>();
    d.wifi = std::move(wifi);
    return d;
}

// Runs a whole coordinator on virtual time: a wait ends when a test advances the executor. The
// coordinator is declared last and so destroyed first, while the executor, the fakes and the
// browserLog used by its browser factory still exist.
struct USBDeferralTest : ::testing::Test {
    platform::ManualExecutor executor;
    platform::LogCapture capture;
    std::shared_ptr<WiredFake> usb = std::make_shared<WiredFake>();
    std::shared_ptr<FakeBluetoothTransport> bluetooth = FakeBluetoothTransport::make();
    std::shared_ptr<FakeWiFiBluetooth> side = FakeWiFiBluetooth::make();
    std::vector<std::string> browserLog;
    std::shared_ptr<AppCoordinator> coordinator;

    USBDeferralTest() {
        WiFiTransport::Environment wifi;
        wifi.bluetooth = side;
        wifi.makeBrowser = [this](const std::string& type, bool p2p) {
            return std::make_shared<FakeBrowser>(type, p2p, browserLog);
        };
        coordinator = AppCoordinator::make(dependencies(executor, usb, bluetooth, std::move(wifi)));
        // Runs what construction queued, so that each test starts from a settled coordinator.
        // BluetoothNudgesReachTheWiFiBrowser, for one, expects a peer start to be pending from the
        // outset.
        executor.runUntilIdle();
    }
    WiFiTransport& wifi() { return *coordinator->wifi(); }
    // Keeps the deferral lines in the order they were logged and leaves out the rest, so tests can
    // compare the exact sequence.
    std::vector<std::string> deferralLines() const {
        std::vector<std::string> out;
        for (const auto& line : capture.lines())
            if (line.message.starts_with("ble_deferral_")) out.push_back(line.message);
        return out;
    }
    bool deferred() const { return coordinator->bluetoothDeferredForUSB.get(); }
};

TEST_F(USBDeferralTest, AnAttachedReportAfterEnumeratingWaitsFiveSecondsFromItself) {
    // The enumerating report at 0 s grants 2.5 s. The attached report at 1 s replaces that with 5
    // s of its own, so the wait must still hold at 5.999 s and end at 6 s.
    usb->wired(1, State::enumerating);
    EXPECT_TRUE(deferred());
    EXPECT_EQ(bluetooth->deferrals, std::vector<bool>{true});
    executor.advance(1);
    usb->wired(2, State::attached);
    EXPECT_EQ(bluetooth->deferrals, (std::vector<bool>{true, true})) << "every accepted report tells again";

    executor.advance(4.999);
    EXPECT_TRUE(deferred()) << "the enumerating grace would have ended 3.5 s ago";
    executor.advance(0.001);
    EXPECT_FALSE(deferred());
    // The second enter line has no exit before it: a newer report takes over the running wait
    // instead of ending it, and the expiry names the newer generation.
    EXPECT_EQ(deferralLines(), (std::vector<std::string>{"ble_deferral_enter generation=1 reason=enumerating",
                                                         "ble_deferral_enter generation=2 reason=attached",
                                                         "ble_deferral_exit generation=2 reason=expired"}));
    EXPECT_EQ(bluetooth->deferrals, (std::vector<bool>{true, true, false}));
}

TEST_F(USBDeferralTest, AnAttachedCableThatNeverConnectsLetsBothRadiosGoAfterFiveSeconds) {
    // At an uptime where the deadline in seconds lies a hair past its dispatch time in nanoseconds.
    executor.advance(22.356125312);
    // Sets up a fresh pending start with two windows in hand, so that its loss further down can be
    // put down to the cable report.
    wifi().stopPeerBrowsing();
    wifi().remainingPeerWindows = 2;
    wifi().schedulePeerBrowse();
    ASSERT_TRUE(wifi().peerStart);
    usb->wired(3, State::attached);
    EXPECT_FALSE(wifi().mayBrowsePeers());
    EXPECT_FALSE(wifi().peerStart) << "the reevaluation dropped the window";
    // Read after the report has caused its own reevaluation, so the comparison below counts just
    // the one made when the wait ends.
    const std::uint64_t evaluations = wifi().reevaluateCount;

    executor.advance(5);
    EXPECT_TRUE(deferred()) << "5 s in nanoseconds fall a hair short of the deadline in seconds";
    // The expiry scheduled for 5 s comes a hair before the deadline. It must neither end the wait
    // early nor be the last attempt, or the radios would stay held; one nanosecond more has to
    // bring the exit.
    executor.advance(1e-9);
    EXPECT_FALSE(deferred());
    EXPECT_EQ(deferralLines().back(), "ble_deferral_exit generation=3 reason=expired");
    EXPECT_EQ(bluetooth->deferrals.back(), false);
    EXPECT_TRUE(wifi().mayBrowsePeers());
    EXPECT_EQ(wifi().reevaluateCount, evaluations + 1);
    EXPECT_TRUE(wifi().peerStart) << "Wi-Fi schedules its window again";
    EXPECT_FALSE(coordinator->usbDeferral.deadline);
}

TEST_F(USBDeferralTest, AnUnattachedReportEndsTheWaitAndItsExpiryNeverFires) {
    usb->wired(1, State::attached);
    executor.advance(2);
    // The exit line carries generation 2, that of the report which ended the wait, not the one
    // which began it.
    usb->wired(2, State::unattached);
    EXPECT_FALSE(deferred());
    EXPECT_FALSE(coordinator->usbDeferralExpiry);
    // Virtual time goes from 2 s to 12 s, well past the first deadline at 5 s, and no second exit
    // line may appear.
    executor.advance(10);
    EXPECT_EQ(deferralLines(),
              (std::vector<std::string>{"ble_deferral_enter generation=1 reason=attached",
                                        "ble_deferral_exit generation=2 reason=no_wired_candidate"}));
    EXPECT_EQ(coordinator->usbDeferral.generation, 2u);
}

TEST_F(USBDeferralTest, USBConnectingDuringTheGraceEndsItOnce) {
    usb->wired(1, State::attached);
    executor.advance(1);
    // A connection state has no generation of its own, so the exit line repeats generation 1 from
    // the report that began the wait.
    usb->fireState(ConnectionState::connected("iPad"));
    EXPECT_FALSE(deferred());
    // Passes the old deadline and then connects a second time. Neither may log another exit, since
    // the wait is already over.
    executor.advance(10);
    usb->fireState(ConnectionState::disconnected());
    usb->fireState(ConnectionState::connected("iPad"));
    EXPECT_EQ(deferralLines(), (std::vector<std::string>{"ble_deferral_enter generation=1 reason=attached",
                                                         "ble_deferral_exit generation=1 reason=usb_hello"}));
}

TEST_F(USBDeferralTest, OldAndRepeatedGenerationsAreIgnoredAlsoAfterTheWaitEnded) {
    usb->wired(5, State::attached);
    const auto deadline = coordinator->usbDeferral.deadline;
    executor.advance(1);
    // A repeated and an older generation, both with another state. Had either been accepted, the
    // deadline would have been counted anew from 1 s, so an unchanged deadline shows that both
    // were ignored.
    usb->wired(5, State::enumerating);
    usb->wired(4, State::enumerating);
    EXPECT_EQ(coordinator->usbDeferral.deadline, deadline);
    // Generation 6 ends the wait but stays remembered. The same number is then refused even with a
    // different state, and so is the older 2, which leaves one enter and one exit line.
    usb->wired(6, State::unattached);
    usb->wired(6, State::attached);
    usb->wired(2, State::attached);
    EXPECT_FALSE(deferred());
    EXPECT_EQ(deferralLines().size(), 2u);

    // Reports while an update is prepared are dropped whole: the generation is not taken either.
    coordinator->isPreparingForUpdate = true;
    usb->wired(7, State::attached);
    EXPECT_EQ(coordinator->usbDeferral.generation, 6u);
    coordinator->isPreparingForUpdate = false;
    // Generation 7 is accepted this time because the last one taken is still 6. Had the dropped
    // report been recorded, this one would count as a repeat and the wait would be lost.
    usb->wired(7, State::attached);
    EXPECT_TRUE(deferred());
}

TEST_F(USBDeferralTest, AnExitWhileNotDeferredOnlyClearsTheDeadline) {
    // A deadline set by hand with no wait in progress. The exit must clear it without logging a
    // line or telling Bluetooth that a wait ended which it never heard begin.
    coordinator->usbDeferral.deadline = executor.now() + 3;
    coordinator->exitUSBDeferral("stopped");
    EXPECT_FALSE(coordinator->usbDeferral.deadline);
    EXPECT_TRUE(deferralLines().empty());
    EXPECT_TRUE(bluetooth->deferrals.empty());
}

TEST_F(USBDeferralTest, StoppingInputEndsTheWait) {
    usb->wired(1, State::enumerating);
    coordinator->stopInput();
    EXPECT_EQ(deferralLines().back(), "ble_deferral_exit generation=1 reason=stopped");
    // Goes past the enumerating grace: the count stays at the enter line and the stopped line, so
    // no expiry follows.
    executor.advance(5);
    EXPECT_EQ(deferralLines().size(), 2u);
}

TEST_F(USBDeferralTest, AnExpiryAfterTheCoordinatorWentDoesNothing) {
    usb->wired(1, State::attached);
    // The expiry due at 5 s is still pending here, and advancing 10 s runs past it. It must not
    // keep the coordinator alive or act on it once it is gone.
    coordinator.reset();
    executor.advance(10);
    for (const auto& line : capture.messages())
        EXPECT_NE(line, "ble_deferral_exit generation=1 reason=expired");
}

TEST_F(USBDeferralTest, AWatcherMayReleaseTheCoordinatorWhenTheWaitEnds) {
    usb->wired(1, State::attached);
    auto watch = coordinator->bluetoothDeferredForUSB.subscribe(
        [this](bool value) {
            // Drops the fixture's reference from inside the notification, while the coordinator is
            // still busy ending the wait. The running code has to keep the object alive until it
            // returns, and the expired weak pointer below shows that nothing holds it longer.
            if (!value) coordinator.reset();
        },
        platform::CurrentValue::skip);
    std::weak_ptr<AppCoordinator> weak = coordinator;
    executor.advance(5);
    EXPECT_FALSE(coordinator);
    EXPECT_TRUE(weak.expired());
}

// --- Wi-Fi's gates

struct WiFiGateTest : USBDeferralTest {
    // The two keys share the endpoint and differ in the peer id, so a gate that tells them apart
    // must be comparing the id.
    const BluetoothTrustKey a = keyOf(0xa1);
    const BluetoothTrustKey b = keyOf(0xb2);
    bool mayConnect(const BluetoothTrustKey& key) { return wifi().mayConnect(key); }
};

TEST_F(WiFiGateTest, WithBluetoothRoutedWiFiMayTakeOverOnlyThatIPad) {
    side->connectedKey = a;
    bluetooth->fireState(ConnectionState::connected("iPad"));
    ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::bluetooth);
    EXPECT_TRUE(mayConnect(a));
    EXPECT_FALSE(mayConnect(b));
    // Bluetooth is still the routed transport, but without a key nothing shows that the iPad
    // asking is the one connected, so even a is refused.
    side->connectedKey.reset();
    EXPECT_FALSE(mayConnect(a)) << "no connected key";
}

TEST_F(WiFiGateTest, WhatHoldsWiFiBack) {
    // The starting point is a yes. Most holds below are set alone and lifted again before the
    // next, so that each no has a single cause.
    ASSERT_TRUE(mayConnect(a)) << "nothing routed, Bluetooth idle";
    EXPECT_EQ(side->offQueueCalls(), 0u) << "the session phase is read on the Bluetooth queue";

    side->sessionIdle = false;
    EXPECT_FALSE(mayConnect(a)) << "a Bluetooth connection is being set up";
    // The session is still not idle here. Wi-Fi's own handshake outweighs that, and a Bluetooth
    // handshake in turn outweighs Wi-Fi's, which is why the two are added in this order.
    coordinator->handleTransportState(TransportKind::wifi, ConnectionState::handshaking());
    EXPECT_TRUE(mayConnect(a)) << "Wi-Fi's own handshake goes on";
    coordinator->handleTransportState(TransportKind::bluetooth, ConnectionState::handshaking());
    EXPECT_FALSE(mayConnect(a)) << "Bluetooth handshakes";
    coordinator->handleTransportState(TransportKind::bluetooth, ConnectionState::disconnected());
    coordinator->handleTransportState(TransportKind::wifi, ConnectionState::disconnected());
    side->sessionIdle = true;

    // The key is default-constructed: a pending connection holds Wi-Fi back by being there,
    // whatever it names.
    coordinator->pendingBluetoothConnection = BluetoothDiscoveryKey{};
    EXPECT_FALSE(mayConnect(a)) << "a Bluetooth manual connection is pending";
    coordinator->pendingBluetoothConnection = std::nullopt;

    coordinator->bluetoothPairingPrompt = BluetoothPairingPrompt{};
    EXPECT_FALSE(mayConnect(a)) << "a Bluetooth pairing code is shown";
    // The prompt stays up while a manual attempt over Wi-Fi is added, so the same code now blocks
    // or permits depending on whose attempt it belongs to.
    ManualAttempt attempt;
    attempt.transport = TransportKind::wifi;
    coordinator->manualAttempt = attempt;
    EXPECT_TRUE(mayConnect(a)) << "the code is the Wi-Fi attempt's own";
    coordinator->manualAttempt = std::nullopt;
    coordinator->bluetoothPairingPrompt = std::nullopt;

    // The rescan is allowed just before the cable report, so the refusal after it comes from the
    // wait.
    ASSERT_TRUE(coordinator->desktop()->prepareRescan());
    usb->wired(1, State::attached);
    EXPECT_FALSE(mayConnect(a)) << "deferred for USB";
    EXPECT_FALSE(coordinator->desktop()->prepareRescan()) << "the page's rescan is refused";
    // Connecting ends the wait, which is checked before the gate is asked again; the last no
    // therefore comes from the USB route and not from the deferral.
    usb->fireState(ConnectionState::connected("iPad"));
    ASSERT_EQ(coordinator->activeTransportKind.get(), TransportKind::usb);
    EXPECT_FALSE(deferred());
    EXPECT_FALSE(mayConnect(a)) << "USB routed";
}

TEST_F(WiFiGateTest, GatesAnswerNoOnceTheCoordinatorIsGone) {
    // Holds its own reference to the transport, so its gates can still be asked after the
    // coordinator is released.
    auto transport = coordinator->wifi();
    EXPECT_TRUE(transport->mayBrowsePeers());
    coordinator.reset();
    EXPECT_FALSE(transport->mayConnect(a));
    EXPECT_FALSE(transport->mayBrowsePeers());
}

// --- The Bluetooth nudges to the Wi-Fi browser

TEST_F(USBDeferralTest, BluetoothNudgesReachTheWiFiBrowser) {
    ASSERT_TRUE(wifi().peerStart);
    bluetooth->onWillConnect();
    EXPECT_FALSE(wifi().peerStart) << "a Bluetooth connection is about to start: no peer browsing";

    // With no windows left, the two found afterwards must have been granted by the nudge.
    wifi().remainingPeerWindows = 0;
    bluetooth->onPeerDiscoveryNeeded();
    EXPECT_EQ(wifi().remainingPeerWindows, 2);
    EXPECT_TRUE(wifi().peerStart);

    // Clears both the pending start and the windows again, so that the trust recovery is judged by
    // itself and not by what the previous nudge left behind.
    wifi().stopPeerBrowsing();
    wifi().remainingPeerWindows = 0;
    const std::uint64_t evaluations = wifi().reevaluateCount;
    bluetooth->onTrustRecovered();
    EXPECT_EQ(wifi().remainingPeerWindows, 2);
    EXPECT_TRUE(wifi().peerStart);
    EXPECT_EQ(wifi().reevaluateCount, evaluations + 1);

    // The fixture still holds the Bluetooth fake and the callbacks installed on it. Calling them
    // now must return quietly without reaching the released objects.
    coordinator.reset();  // the Wi-Fi transport goes with it
    bluetooth->onWillConnect();
    bluetooth->onPeerDiscoveryNeeded();
    bluetooth->onTrustRecovered();
}

// --- The cable hold, from the USB transport itself

struct CableHoldTest : testing::USBTransportTest {
    std::shared_ptr<FakeWiFiBluetooth> side = FakeWiFiBluetooth::make();
    std::vector<std::string> browserLog;
    std::shared_ptr<AppCoordinator> coordinator;

    // The same wiring as in USBDeferralTest, but with the base fixture's USB transport in place of
    // WiredFake, so the hold comes out of a real cable disconnect.
    void SetUp() override {
        hub->list(7);
        WiFiTransport::Environment wifi;
        wifi.bluetooth = side;
        wifi.makeBrowser = [this](const std::string& type, bool p2p) {
            return std::make_shared<FakeBrowser>(type, p2p, browserLog);
        };
        coordinator = AppCoordinator::make(
            dependencies(executor, transport, FakeBluetoothTransport::make(), std::move(wifi)));
        executor.runUntilIdle();
    }
};

TEST_F(CableHoldTest, APausedCableHoldsTheIPadOnTheBluetoothQueue) {
    openChannel();
    transport->onState(ConnectionState::connected("iPad"));
    transport->disconnectCable(std::nullopt);
    // The hold is handed over on the Bluetooth queue, so it can be looked for once the queued work
    // has run.
    executor.runUntilIdle();
    ASSERT_TRUE(side->cableHold);
    EXPECT_EQ(side->cableHold->kind(), USBWirelessHold::Kind::paused);
    // A lower bound, because the hold may be set more than once on the way; what counts is the
    // kind it ends with.
    EXPECT_GE(side->count("setCableHold"), 1u);
    EXPECT_EQ(side->offQueueCalls(), 0u);
}

}  // namespace
}  // namespace quillcast
