/*
 * Drives a BluetoothTransport against a simulated radio and a simulated clock, and checks when it
 * scans, how long it remembers the peripherals it has seen and how it connects to one it already
 * knows. A typical test starts the transport, plants entries or flags in its state inside onIO,
 * triggers one decision, then reads the radio's call log and the published states and device
 * lists. Time moves only through the executor, so results of posted work are read after it has
 * been advanced or drained. Because the start itself scans and reports, tests that count calls
 * first clear the log or stop that scan.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothLinkFixture.hpp"

namespace quillcast {
namespace {

using Phase = BluetoothEndpointSession::Phase;
using testing::peripheralNumber;

// The two keys differ in both endpoint and peripheral, so an entry stored under one can never be
// found under the other.
const BluetoothDiscoveryKey labKey{BluetoothEndpoint::lab, peripheralNumber(7)};
const BluetoothDiscoveryKey otherKey{BluetoothEndpoint::production, peripheralNumber(8)};

using BluetoothScanningTest = testing::BluetoothLinkFixture;

// --- Starting a scan -----------------------------------------------------------------------------------

TEST_F(BluetoothScanningTest, TheLabServiceIsScannedForOnlyWhenItsSettingIsOn) {
    // The two identifiers differ only in their second four digits, 0001 against 1001. The vectors
    // below are compared whole, so they fix the order of the services as well as their presence.
    const platform::CBUUID production("7F3A0001-6C1B-4C8D-9E2A-11A0B1C2D3E4");
    const platform::CBUUID lab("7F3A1001-6C1B-4C8D-9E2A-11A0B1C2D3E4");
    struct Case {
        const char* name;
        std::optional<bool> setting;
        std::vector<platform::CBUUID> services;
    };
    // The first row leaves the key unwritten and the second stores an explicit false; both must
    // leave the lab service out of the scan.
    const std::vector<Case> cases{{"no setting", std::nullopt, {production}},
                                  {"off", false, {production}},
                                  {"on", true, {production, lab}}};
    for (const Case& c : cases) {
        // Each row gets its own defaults store before the transport starts, so a value written for
        // one row cannot decide the next.
        defaults = std::make_shared<platform::UserDefaults>();
        if (c.setting) defaults->set(std::string(BluetoothTransport::labEndpointDefaultsKey), *c.setting);
        startTransport();
        ASSERT_TRUE(central()->isScanning()) << c.name;
        EXPECT_EQ(central()->scanServices(), c.services) << c.name;
        transport->stop();
        transport.reset();
    }
}

// The environment value overrides the stored setting when it is exactly 1 or 0: a stored false
// with 1 gives true, a stored true with 0 gives false. Other text such as yes or 01 falls back to
// the setting, and a setting that was never stored counts as off.
TEST(BluetoothLabEndpointSettingTest, TheEnvironmentVariableDecidesWhenItSaysOneOrZero) {
    struct Case {
        std::optional<bool> setting;
        const char* environment;
        bool enabled;
    };
    const Case cases[] = {
        {std::nullopt, nullptr, false}, {true, nullptr, true}, {false, nullptr, false},
        {std::nullopt, "1", true},      {false, "1", true},    {true, "0", false},
        {std::nullopt, "yes", false},   {true, "", true},      {std::nullopt, "01", false},
    };
    for (const Case& c : cases) {
        platform::UserDefaults defaults;
        if (c.setting) defaults.set(std::string(BluetoothTransport::labEndpointDefaultsKey), *c.setting);
        EXPECT_EQ(BluetoothTransport::isLabEndpointEnabled(defaults, c.environment), c.enabled)
            << (c.environment ? c.environment : "(unset)") << " "
            << (c.setting ? (*c.setting ? "true" : "false") : "none");
    }
}

TEST_F(BluetoothScanningTest,
       TheDecisionScansForBothEndpointsInOneCallWithDuplicatesAndReportsDiscoveringOnce) {
    labOn();
    startTransport();
    const std::vector<platform::CBUUID> services{platform::CBUUID("7F3A0001-6C1B-4C8D-9E2A-11A0B1C2D3E4"),
                                                 platform::CBUUID("7F3A1001-6C1B-4C8D-9E2A-11A0B1C2D3E4")};
    ASSERT_TRUE(central()->isScanning());
    EXPECT_EQ(central()->scanServices(), services) << "production first";
    // Without this option CoreBluetooth merges repeated advertisements of one peripheral into a
    // single discovery. Entries age out after eight seconds, so an iPad that stays nearby has to
    // be reported again and again to remain listed.
    EXPECT_TRUE(central()->scanAllowsDuplicates());
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::discovering()});
    EXPECT_EQ(logged("ble_scan_start"), 1u);

    // Running the decision a second time must be harmless: the scan call count stays at one and no
    // second discovering state is published.
    onIO([&] { transport->reconnectIfNeeded(); });
    EXPECT_EQ(calls("scanForPeripherals"), 1u) << "a running scan is left alone";
    EXPECT_EQ(states.size(), 1u) << "and reports nothing";
}

// Each row sets up one blocking condition on an otherwise idle transport and calls startScan
// directly. A refusal has to be silent, with neither a radio call nor a state report.
TEST_F(BluetoothScanningTest, StartScanRefusesWhileAnythingElseIsGoingOn) {
    startTransport();
    // The scan begun by the start is stopped first; otherwise a count of zero could merely mean
    // that a scan was already running.
    onIO([&] { transport->manager->stopScan(); });
    struct Case {
        const char* name;
        std::function<void(BluetoothTransport&)> arrange;
    };
    const std::vector<Case> cases{
        {"Wi-Fi connecting", [](BluetoothTransport& t) { t.wifiConnecting = true; }},
        {"a peripheral",
         [this](BluetoothTransport& t) { t.peripheral = peripheralObject(ipadKey.peripheralID); }},
        {"a session", [](BluetoothTransport& t) { t.endpointSession.begin(ipadKey, std::nullopt); }},
        {"no central", [](BluetoothTransport& t) { t.manager.reset(); }},
    };
    for (const Case& c : cases) {
        // The manager and the session are kept aside because two of the rows destroy or change
        // them, and the same transport serves every row.
        const auto central = transport->manager;
        const auto session = transport->endpointSession;
        states.clear();
        radio->clearCallLog();
        onIO([&] {
            c.arrange(*transport);
            transport->startScan(ConnectionState::discovering());
        });
        EXPECT_EQ(calls("scanForPeripherals"), 0u) << c.name;
        EXPECT_TRUE(states.empty()) << c.name;
        // All four conditions are put back whichever row ran, so each row is refused for its own
        // reason and not for one left over from the row before.
        onIO([&] {
            transport->wifiConnecting = false;
            transport->peripheral.reset();
            transport->endpointSession = session;
            transport->manager = central;
        });
    }
}

// --- The discovery tick ----------------------------------------------------------------------------------

TEST_F(BluetoothScanningTest, TheTickForgetsEntriesOlderThanEightSecondsAndRepublishesOnlyWhenOneWent) {
    // Ticks come every two seconds from the start. labKey is seen at +0 and again at +2, otherKey
    // at +1.5. At +10 otherKey is 8.5 s old and goes, while labKey is exactly 8 s old and stays;
    // at +12 labKey is 10 s old and goes too.
    startTransport();
    const double start = executor.now();
    onIO([&] {
        seen(labKey);
        transport->startDiscoveryTimer();
    });
    executor.advance(1.5);
    onIO([&] { seen(otherKey); });  // 8.5 s old at the tick at +10
    executor.advance(0.5);          // the first tick, at +2
    onIO([&] { seen(labKey); });    // exactly 8 s old at the tick at +10
    // Stopping just short of the tick lets the counts below take in everything published so far,
    // so any growth at +10 comes from that one tick.
    executor.runUntil(start + 9.9);
    const std::size_t listsBefore = deviceLists.size();
    const std::size_t trustedBefore = trustedLists.size();
    executor.runUntil(start + 10);
    ASSERT_EQ(transport->seenPeripherals.size(), 1u);
    EXPECT_TRUE(transport->seenPeripherals.contains(labKey)) << "seen exactly 8 s before stays";
    ASSERT_EQ(deviceLists.size(), listsBefore + 1) << "one republish";
    ASSERT_EQ(deviceLists.back().size(), 1u);
    EXPECT_EQ(deviceLists.back().front().id, labKey);
    EXPECT_EQ(trustedLists.size(), trustedBefore) << "the paired list did not change";

    executor.runUntil(start + 11.9);
    EXPECT_EQ(deviceLists.size(), listsBefore + 1) << "ticks that remove nothing publish nothing";
    executor.runUntil(start + 12);
    EXPECT_TRUE(transport->seenPeripherals.empty());
    // The tick that empties the map also ends its own timer, so a later entry needs
    // startDiscoveryTimer again.
    EXPECT_FALSE(transport->discoveryTimer) << "no entries, no tick";
    EXPECT_TRUE(deviceLists.back().empty());
}

TEST_F(BluetoothScanningTest, TheTimerStartsOnlyWithEntriesAndOnce) {
    startTransport();
    // With no entries the call is a no-op, which is why the entry has to be recorded before the
    // timer is started in the tests here.
    onIO([&] { transport->startDiscoveryTimer(); });
    EXPECT_FALSE(transport->discoveryTimer);
    onIO([&] {
        seen(labKey);
        transport->startDiscoveryTimer();
    });
    const auto timer = transport->discoveryTimer;
    ASSERT_TRUE(timer);
    // A repeated start keeps the running timer. Replacing it would begin the interval afresh, and
    // frequent calls could then put off the tick for ever.
    onIO([&] { transport->startDiscoveryTimer(); });
    EXPECT_EQ(transport->discoveryTimer, timer);
}

TEST_F(BluetoothScanningTest, ADroppedTransportsTickDoesNothing) {
    startTransport();
    onIO([&] {
        seen(labKey);
        transport->startDiscoveryTimer();
    });
    // The weak pointer shows whether anything, such as the timer's callback, still owns the
    // transport once the test has let go of it.
    std::weak_ptr<BluetoothTransport> weak = transport;
    transport->stop();
    transport.reset();
    // Ten seconds takes in five tick times, at 2, 4, 6, 8 and 10 s, at which a timer that was
    // still alive would have run.
    executor.advance(10);
    EXPECT_TRUE(weak.expired());
}

// --- Connecting a known peripheral -------------------------------------------------------------------------

TEST_F(BluetoothScanningTest, AManualConnectionSeenWithinEightSecondsConnectsAndHandsItsAttemptToThePlan) {
    startTransport();
    // The second argument is the age of the sighting in seconds; 8 is the oldest age that still
    // allows a direct connection.
    onIO([&] { seen(ipadKey, 8); });
    // Handing over a trusted peer makes this a resume. Without one, as in the forgotten iPad test
    // below, the plan is made for pairing.
    setManual(pairedPeer());
    states.clear();
    onIO([&] { transport->reconnectIfNeeded(); });
    ASSERT_TRUE(transport->peripheral);
    // The record is cleared once the plan carries its attempt, so a later decision cannot start
    // the same manual connection twice.
    EXPECT_FALSE(transport->manualConnection) << "the attempt lives on in the plan";
    ASSERT_TRUE(transport->connectionPlan);
    EXPECT_EQ(transport->connectionPlan->manualAttempt, attempt);
    EXPECT_EQ(transport->connectionPlan->mode, DirectPairingMode::resume);
    EXPECT_EQ(transport->connectionPlan->trustedPeer, pairedPeer());
    EXPECT_EQ(transport->endpointSession.expectedTrustKey, testing::trustKey(1));
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::handshaking()});
}

TEST_F(BluetoothScanningTest, AManualConnectionNotUsableNowLeavesTheDecisionToScan) {
    struct Case {
        const char* name;
        double age;
        bool requiresFresh;
        double expiresIn;
    };
    // Each row spoils one condition and keeps the others good: an age of 9 s is past the 8 s
    // limit, the mark rules out an entry seen just now, and an expiry of 0 s from now already
    // counts as over.
    for (const Case& c :
         {Case{"seen 9 s ago", 9, false, 15}, Case{"marked for a fresh advertisement", 0, true, 15},
          Case{"expired", 0, false, 0}}) {
        startTransport();
        // The scan from the start is stopped so that the scanning check at the end proves that the
        // decision began one itself.
        onIO([&] { transport->manager->stopScan(); });
        onIO([&] {
            seen(ipadKey, c.age);
            transport->seenPeripherals[ipadKey].requiresFreshAdvertisement = c.requiresFresh;
        });
        setManual();
        onIO([&] { transport->manualConnection->expiresAt = transport->uptime() + c.expiresIn; });
        // It starts as true, so the false expected below can only have come from the call.
        bool connected = true;
        onIO([&] { connected = transport->connectKnownPeripheral(); });
        EXPECT_FALSE(connected) << c.name;
        onIO([&] { transport->reconnectIfNeeded(); });
        EXPECT_FALSE(transport->peripheral) << c.name;
        EXPECT_TRUE(central()->isScanning()) << c.name;
        EXPECT_TRUE(transport->manualConnection) << c.name << ": it waits for the next advertisement";
    }
}

TEST_F(BluetoothScanningTest, PairingAgainTheJustForgottenIPadWaitsOnceForItsService) {
    // A discovery that never answers keeps the link waiting, so the deadline and its timer can be
    // inspected before any result ends the wait.
    ipad.device().behaviour().serviceDiscoveryReply =
        platform::SimulatedDevice::Reply::never;  // still retiring
    startTransport();
    onIO([&] {
        transport->forgottenPeer = BluetoothForgetNotice{testing::trustKey(1), ipadKey};
        seen(ipadKey);
    });
    setManual();
    bool connected = false;
    onIO([&] { connected = transport->connectKnownPeripheral(); });
    EXPECT_TRUE(connected);
    ASSERT_TRUE(transport->manualConnection) << "the record stays for the wait";
    const auto deadline = transport->manualConnection->serviceDiscoveryDeadline;
    ASSERT_TRUE(deadline);
    // The wait is 2.5 s, written in nanoseconds and counted from the moment of the connection.
    EXPECT_EQ(deadline->uptimeNanoseconds, executor.clock().uptimeNanoseconds() + 2'500'000'000u);
    const auto timer = transport->serviceDiscoveryTimer;
    ASSERT_TRUE(timer);
    EXPECT_EQ(transport->connectionPlan->mode, DirectPairingMode::pair);
    const auto generation = transport->endpointSession.generation;

    // One second later the wait is still running. The second call reports success but reuses what
    // is there, so the deadline stays 2.5 s after the first call and does not move to 3.5 s.
    executor.advance(1);
    onIO([&] { connected = transport->connectKnownPeripheral(); });
    EXPECT_TRUE(connected);
    EXPECT_EQ(transport->manualConnection->serviceDiscoveryDeadline, deadline) << "one deadline";
    EXPECT_EQ(transport->serviceDiscoveryTimer, timer);
    EXPECT_EQ(transport->endpointSession.generation, generation) << "no second link while one is under way";
}

TEST_F(BluetoothScanningTest, AResumeManualConnectionNeverWaitsForItsService) {
    startTransport();
    onIO([&] {
        transport->forgottenPeer = BluetoothForgetNotice{testing::trustKey(1), ipadKey};
        seen(ipadKey);
    });
    // The forget notice is the same as in the pairing test, but the trusted peer makes this a
    // resume, so the record is used up at once and no timer is set.
    setManual(pairedPeer());
    onIO([&] { transport->connectKnownPeripheral(); });
    EXPECT_FALSE(transport->manualConnection);
    EXPECT_FALSE(transport->serviceDiscoveryTimer);
    EXPECT_TRUE(transport->peripheral);
}

// --- Refreshing
// ---------------------------------------------------------------------------------------------

TEST_F(BluetoothScanningTest, ARefreshLeavesAFreshScanAloneUnlessForced) {
    startTransport();
    // With this entry 3 s old and the one in the next test 5 s old, the two tests place the
    // staleness limit somewhere between those ages.
    onIO([&] { seen(labKey, 3); });
    radio->clearCallLog();
    states.clear();
    transport->refreshDiscovery(true);
    executor.runUntilIdle();
    EXPECT_EQ(calls("stopScan"), 0u) << "an iPad advertised 3 s ago";

    // Passing false skips the staleness check: the running scan is stopped, started again and
    // reported as discovering once more.
    transport->refreshDiscovery(false);
    executor.runUntilIdle();
    EXPECT_EQ(calls("stopScan"), 1u);
    EXPECT_EQ(calls("scanForPeripherals"), 1u);
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::discovering()});
}

TEST_F(BluetoothScanningTest, AStaleScanIsRestartedByTheOnlyIfStaleRefresh) {
    // There are two ways to be stale: an unmarked entry last seen 5 s ago, and an entry seen just
    // now that is marked as needing a fresh advertisement.
    for (bool markedFresh : {false, true}) {
        startTransport();
        onIO([&] {
            seen(labKey, markedFresh ? 0 : 5);
            transport->seenPeripherals[labKey].requiresFreshAdvertisement = markedFresh;
        });
        radio->clearCallLog();
        transport->refreshDiscovery(true);
        executor.runUntilIdle();
        EXPECT_EQ(calls("scanForPeripherals"), 1u) << markedFresh;
    }
}

TEST_F(BluetoothScanningTest, ARefreshDoesNothingWhileTheTransportIsBusyOrHeldBack) {
    struct Case {
        const char* name;
        std::function<void(BluetoothTransport&)> arrange;
    };
    const std::vector<Case> cases{
        {"a resume is pending", [](BluetoothTransport& t) { t.resumeCandidate = ipadKey; }},
        {"a manual connection",
         [](BluetoothTransport& t) {
             t.manualConnection = {{}, ipadKey};
         }},
        {"Wi-Fi connecting", [](BluetoothTransport& t) { t.wifiConnecting = true; }},
        {"deferred for USB", [](BluetoothTransport& t) { t.usbConnectionDeferred = true; }},
        {"a forget",
         [](BluetoothTransport& t) {
             t.forgetOperation = {{}, {testing::trustKey(1), ipadKey}};
         }},
        {"a link", [](BluetoothTransport& t) { t.endpointSession.begin(ipadKey, std::nullopt); }},
        {"a retired service's pause",
         [](BluetoothTransport& t) { t.discoveryResumeAt = t.dispatchNow() + 0.5; }},
    };
    for (const Case& c : cases) {
        startTransport();
        onIO([&] { c.arrange(*transport); });
        radio->clearCallLog();
        // The forced form is used so that a fresh scan cannot be the reason for doing nothing;
        // only the row's condition can hold the refresh back.
        transport->refreshDiscovery(false);
        executor.runUntilIdle();
        EXPECT_EQ(calls("stopScan"), 0u) << c.name;
        EXPECT_EQ(calls("scanForPeripherals"), 0u) << c.name;
    }
}

// --- Dropping one iPad's entries --------------------------------------------------------------------------

TEST_F(BluetoothScanningTest, DroppingAnIPadsEntriesTakesTheGivenKeyAndItsPairedPeripheral) {
    startTransport();
    const BluetoothDiscoveryKey given{BluetoothEndpoint::lab, peripheralNumber(9)};
    onIO([&] {
        // Three entries are planted with a backoff each. ipadKey is found through the trust key,
        // given is named outright, and otherKey matches neither and must survive in both maps.
        for (const auto& key : {ipadKey, given, otherKey}) {
            seen(key);
            transport->retryPolicy.backoff[key] = {2, 1010};
        }
    });
    const std::size_t listsBefore = deviceLists.size();
    transport->dropSeenPeripherals(testing::trustKey(1), given);
    executor.runUntilIdle();
    EXPECT_EQ(transport->seenPeripherals.size(), 1u);
    EXPECT_TRUE(transport->seenPeripherals.contains(otherKey));
    EXPECT_EQ(transport->retryPolicy.backoff.size(), 1u);
    EXPECT_TRUE(transport->retryPolicy.backoff.contains(otherKey));
    // The number of publications is left open; what matters is that the last list shows only the
    // remaining entry.
    ASSERT_GT(deviceLists.size(), listsBefore);
    EXPECT_EQ(deviceLists.back().size(), 1u);

    // An unknown trust key drops only the given discovery key; none drops nothing.
    transport->dropSeenPeripherals(testing::trustKey(9), std::nullopt);
    executor.runUntilIdle();
    EXPECT_EQ(transport->seenPeripherals.size(), 1u);
}

}  // namespace
}  // namespace quillcast
