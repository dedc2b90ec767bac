/*
 * Drives a BluetoothTransport against a simulated radio and iPad in virtual time, from the
 * reconnect decision through connecting, failing and disconnecting to teardown. Steps run on the
 * transport's IO queue through onIO, and the executor moves the clock, so deadlines are checked to
 * fractions of a second without waiting. A connect goes from the IO queue to the main thread's
 * onWillConnect and back before the radio gets the request; a disconnect passes through the
 * cancelling phase until the central confirms or a two second watchdog fires. Results are read
 * from the transport's own fields, the collected callbacks and the radio's call log. Many tests
 * restart the transport for each case and clear those lists just before the step they measure.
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
using Failure = BluetoothRetryPolicy::Failure;
using testing::peripheralNumber;

// Adds two shortcuts to the link fixture: one runs the connect step for the paired iPad, the other
// brings a link to a chosen phase. Both need startTransport first, since connect works on the
// running transport's trust store and central.
struct BluetoothConnectionTest : testing::BluetoothLinkFixture {
    // The connect step for the paired iPad, and the main thread's round trip.
    void connectIPad(std::optional<ManualAttempt> manual = std::nullopt, int retries = 0) {
        // connect has to run on the IO queue, so it goes through onIO. The key, the peripheral and
        // the trusted peer belong together here; a peripheral that does not fit the key is
        // refused, as ARefusedConnectStepLeavesNoTrace checks.
        onIO([&] {
            transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, DirectPairingMode::resume,
                               pairedPeer(), std::nullopt, manual, retries);
        });
    }

    // A link as far as the pairing exchange: connected, phase `phase`.
    void linkInPhase(Phase phase) {
        // The phase is written straight into the session and no pairing messages are exchanged.
        // Flags that a real handshake would set, such as handshakeComplete and receivedHello, are
        // therefore not set here, and a test that depends on them sets them itself.
        connectIPad();
        executor.advance(0.1);  // the radio connects
        transport->endpointSession.phase = phase;
    }
};

// --- The reconnect decision -------------------------------------------------------------------------------

TEST_F(BluetoothConnectionTest, WhileWiFiConnectsNothingStartsAndClearingTheFlagRunsTheDecision) {
    // Covers the Wi-Fi hold from both sides. Setting the flag stops the scan, drops the pending
    // resume and asks for peer discovery once; clearing it runs the decision without a further
    // call from the test.
    startTransport();
    onIO([&] {
        seen(ipadKey);
        transport->resumeCandidate = ipadKey;
    });
    // This local count hides the fixture's counter of the same name. The callback set next feeds
    // this one, so the fixture's counter is not involved in this test.
    int discoveryRequests = 0;
    transport->onPeerDiscoveryNeeded = [&] { ++discoveryRequests; };
    radio->clearCallLog();

    transport->setWiFiConnecting(true);
    executor.runUntilIdle();
    EXPECT_EQ(calls("stopScan"), 1u);
    EXPECT_FALSE(transport->resumeCandidate) << "a pending resume is dropped";
    EXPECT_EQ(discoveryRequests, 1);
    // A manual request together with an iPad in range would normally be enough to connect. With
    // both in place, the Wi-Fi flag is the one thing left that can hold the decision back.
    setManual(pairedPeer());
    onIO([&] { transport->reconnectIfNeeded(); });
    EXPECT_FALSE(transport->peripheral) << "the paired iPad is in range, yet nothing connects";
    EXPECT_EQ(calls("scanForPeripherals"), 0u);

    transport->setWiFiConnecting(true);  // unchanged: nothing
    executor.runUntilIdle();
    EXPECT_EQ(calls("stopScan"), 1u);

    transport->setWiFiConnecting(false);
    executor.runUntilIdle();
    EXPECT_TRUE(transport->peripheral) << "the decision connects the waiting iPad";
}

// An advertisement heard while Wi-Fi connects must not start a resume, but it is remembered with
// its age. When the flag clears, the age decides: a recent one is resumed at once, an older one
// waits for the iPad to advertise again.
TEST_F(BluetoothConnectionTest, APairedIPadAdvertisingDuringWiFiConnectingIsResumedOnceTheFlagClears) {
    for (double age : {1.0, 1.5}) {
        startTransport();
        transport->setWiFiConnecting(true);
        executor.runUntilIdle();
        onIO([&] {
            // Half a second passes between here and the clearing of the flag, so the advertisement
            // is backdated by that much less. For 1.5 it is 1.0 s old now and 1.5 s old when the
            // flag clears, which is past recentlySeenAge; for 1.0 it goes from 0.5 to 1.0 and
            // still counts.
            advertised(age - 0.5);
            transport->reconsiderSeenPeripherals();
            transport->reconnectIfNeeded();
        });
        EXPECT_FALSE(transport->resumeCandidate) << age;
        executor.advance(0.5);
        willConnects = 0;
        transport->setWiFiConnecting(false);
        executor.runUntilIdle();
        EXPECT_TRUE(central()->isScanning()) << age;
        if (age > BluetoothTransport::recentlySeenAge) {
            EXPECT_FALSE(transport->resumeCandidate) << "seen too long ago: left to the next advertisement";
            continue;
        }
        EXPECT_EQ(transport->resumeCandidate, ipadKey);
        EXPECT_EQ(willConnects, 1);
        // The resume is only a candidate until this delay has run out. The connection plan appears
        // after it and the candidate is then used up.
        executor.advance(BluetoothTransport::advertisedResumeDelay);
        ASSERT_TRUE(transport->connectionPlan);
        EXPECT_EQ(transport->connectionPlan->mode, DirectPairingMode::resume);
        EXPECT_EQ(transport->connectionPlan->trustedPeer, pairedPeer());
        EXPECT_FALSE(transport->resumeCandidate);
        EXPECT_EQ(calls("connect peripheral="), 1u);
    }
}

// A resume without the user's doing needs exactly one stored peer that fits the advertisement, is
// still paired, was not disconnected by hand and is not backing off. Each case breaks one of these
// conditions and expects no candidate at all.
TEST_F(BluetoothConnectionTest, TheAdvertisedResumeNeedsOneUsablePeerAndGivesUpWhenTheRouteChanges) {
    struct Case {
        const char* name;
        std::function<void(BluetoothConnectionTest&)> arrange;
    };
    const std::vector<Case> cases{
        {"two peers match the hint",
         [](BluetoothConnectionTest& f) {
             // This peer's id begins with the same two bytes as the paired iPad's id of sixteen
             // ones and differs after that. Both then fit the advertised hint, and the transport
             // must not pick one of them by chance.
             f.store->savePeer(
                 {BluetoothEndpoint::production, Bytes{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8},
                  peripheralNumber(3), "Other", platform::SecureBytes(Bytes(32, 3)), false, std::nullopt},
                 std::nullopt);
         }},
        {"the peer must pair again",
         [](BluetoothConnectionTest& f) {
             f.store->markRequiresPairing(BluetoothEndpoint::production, Bytes(16, 1));
         }},
        {"disconnected by the user",
         [](BluetoothConnectionTest& f) { f.transport->manuallyDisconnected.insert(ipadKey); }},
        {"backing off",
         [](BluetoothConnectionTest& f) {
             // The back-off entry ends one second after the current uptime. No time passes before
             // the decision, so it is still in force when the decision reads it.
             f.transport->retryPolicy.backoff[ipadKey] = {1, f.transport->uptime() + 1};
         }},
    };
    for (const Case& c : cases) {
        startTransport();
        onIO([&] {
            c.arrange(*this);
            advertised();
            transport->decideAdvertisedResume(ipadKey);
        });
        EXPECT_FALSE(transport->resumeCandidate) << c.name;
    }

    // The route changes within the 120 ms: the confirmation asks for a new search instead.
    startTransport();
    // The candidate is checked twice, when it is chosen and again when the delay ends. Here the
    // first check succeeds and the second advertisement arrives in between, so only the second
    // check can catch the change.
    onIO([&] {
        advertised();
        transport->decideAdvertisedResume(ipadKey);
    });
    ASSERT_TRUE(transport->resumeCandidate);
    onIO([&] { advertised(0, 2); });
    executor.advance(BluetoothTransport::advertisedResumeDelay);
    EXPECT_FALSE(transport->resumeCandidate);
    EXPECT_FALSE(transport->peripheral);
    EXPECT_EQ(discoveryRequests, 1);
}

// The production record decides: if it cannot be read or parsed, the decision reports an error and
// neither connects nor scans. A damaged lab record alone leaves the production pairings usable,
// and the connection goes ahead.
TEST_F(BluetoothConnectionTest, UnusablePairingDataStopsTheDecisionUnlessOnePartitionLoads) {
    struct Case {
        const char* name;
        std::function<void(MemoryBluetoothTrustPersistence&)> arrange;
        bool usable;
    };
    const std::vector<Case> cases{
        {"both unreadable",
         [](MemoryBluetoothTrustPersistence& p) {
             p.failReads(std::make_exception_ptr(AppleKeychainStoreError(-25308)));
         },
         false},
        {"production malformed", [](MemoryBluetoothTrustPersistence& p) { p.put("store-v1", Bytes{'x'}); },
         false},
        {"lab malformed, production loads",
         [](MemoryBluetoothTrustPersistence& p) { p.put("lab-store-v1", Bytes{'x'}); }, true},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh persistence, so damage from the case before does not carry over.
        // The pairing is saved first and the damage done afterwards, before the transport starts
        // and reads the data.
        persistence = std::make_shared<MemoryBluetoothTrustPersistence>();
        keep({testing::storedPeer(1, "Studio iPad", 1)});
        c.arrange(*persistence);
        states.clear();
        startTransport(false);
        onIO([&] { seen(ipadKey); });
        // The manual request and the iPad in range give the decision something to connect to. A
        // missing peripheral below is then due to the pairing data and not to a lack of
        // candidates.
        setManual();
        radio->clearCallLog();
        onIO([&] { transport->reconnectIfNeeded(); });
        const ConnectionState unavailable = ConnectionState::error("Bluetooth pairing data is unavailable");
        if (c.usable) {
            EXPECT_TRUE(transport->peripheral) << c.name;
            EXPECT_TRUE(std::find(states.begin(), states.end(), unavailable) == states.end()) << c.name;
        } else {
            EXPECT_FALSE(transport->peripheral) << c.name;
            EXPECT_EQ(calls("scanForPeripherals"), 0u) << c.name;
            ASSERT_FALSE(states.empty()) << c.name;
            EXPECT_EQ(states.back(), unavailable) << c.name;
        }
    }
}

// Stored pairings that cannot be read (a damaged keychain) are told as the connection's issue once,
// when the store is opened: Wi-Fi and Bluetooth both depend on them.
TEST_F(BluetoothConnectionTest, UnreadablePairingsAreToldAsATrustError) {
    struct Case {
        const char* name;
        std::function<void(MemoryBluetoothTrustPersistence&)> arrange;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases{
        {"both unreadable",
         [](MemoryBluetoothTrustPersistence& p) {
             p.failReads(std::make_exception_ptr(AppleKeychainStoreError(-26275)));
         },
         {"Pairing data unavailable"}},
        {"production malformed", [](MemoryBluetoothTrustPersistence& p) { p.put("store-v1", Bytes{'x'}); },
         {"Pairing data unavailable"}},
        {"lab malformed, production loads",
         [](MemoryBluetoothTrustPersistence& p) { p.put("lab-store-v1", Bytes{'x'}); }, {}},
        {"readable", [](MemoryBluetoothTrustPersistence&) {}, {}},
    };
    for (const Case& c : cases) {
        persistence = std::make_shared<MemoryBluetoothTrustPersistence>();
        keep({testing::storedPeer(1, "Studio iPad", 1)});
        c.arrange(*persistence);
        build();
        std::vector<std::string> told;
        // The callback is set between build and start, because opening the store during the start
        // may already tell the error. Set later, it could miss the one message it is there to
        // count.
        transport->onTrustError = [&](const std::string& message) { told.push_back(message); };
        transport->start();
        executor.advance(radio->stateReportDelay);
        // Two more decisions follow the start. If each of them reported the damage again, told
        // would hold the message several times and the comparison with a single entry would fail.
        onIO([&] { transport->reconnectIfNeeded(); });
        onIO([&] { transport->reconnectIfNeeded(); });
        executor.runUntilIdle();
        EXPECT_EQ(told, c.told) << c.name;
        // onTrustError holds a reference to this round's told. The transport is stopped and its
        // queued work run out before the vector goes out of scope.
        transport->stop();
        executor.runUntilIdle();
    }
}

// A decision made while the radio's state is still unknown may create the central and publish the
// paired list, but must not scan or report a state. A second decision in that time repeats neither
// of the two.
TEST_F(BluetoothConnectionTest,
       BeforeTheRadioReportsOnTheDecisionMakesTheCentralPublishesThePairedListAndWaits) {
    keep({testing::storedPeer(1, "Studio iPad", 1)});
    build();
    transport->onState = [this](const ConnectionState& state) { states.push_back(state); };
    transport->start();
    executor.runUntilIdle();  // the central's report is 5 ms away
    EXPECT_EQ(centralsMade, 1);
    EXPECT_EQ(central()->state(), platform::CBManagerState::unknown);
    ASSERT_EQ(trustedLists.size(), 1u);
    EXPECT_EQ(trustedLists.back().front().name, "Studio iPad");
    EXPECT_EQ(calls("scanForPeripherals"), 0u);
    EXPECT_TRUE(states.empty());

    onIO([&] { transport->reconnectIfNeeded(); });
    EXPECT_EQ(centralsMade, 1) << "made once";
    EXPECT_EQ(trustedLists.size(), 1u) << "published once";
}

// Each of these conditions ends the decision before the step that makes a central. With the order
// changed, a stopped or suspended transport could create one and wake the radio.
TEST_F(BluetoothConnectionTest, TheDecisionRefusesInItsOrder) {
    struct Case {
        const char* name;
        std::function<void(BluetoothTransport&)> arrange;
    };
    const std::vector<Case> cases{
        {"stopped", [](BluetoothTransport& t) { t.started = false; }},
        {"suspended", [](BluetoothTransport& t) { t.suspended = true; }},
        {"deferred for USB", [](BluetoothTransport& t) { t.usbConnectionDeferred = true; }},
        {"a forget",
         [](BluetoothTransport& t) {
             t.forgetOperation = {{}, {testing::trustKey(1), ipadKey}};
         }},
    };
    for (const Case& c : cases) {
        startTransport();
        onIO([&] {
            // The central made by startTransport is removed first. One that exists afterwards can
            // then only come from the decision under test.
            transport->manager.reset();
            c.arrange(*transport);
            transport->reconnectIfNeeded();
        });
        EXPECT_FALSE(transport->manager) << c.name << ": no central either";
    }
}

// --- The connect step -------------------------------------------------------------------------------------

TEST_F(BluetoothConnectionTest, TheConnectRequestGoesOutOnlyAfterTheMainThreadWasTold) {
    // The request has to wait for the main thread, so that onWillConnect can react before the
    // radio starts. The callback records how many connect calls the radio has had by then, which
    // must be none.
    startTransport();
    onIO([&] { transport->resumeCandidate = ipadKey; });
    // 99 is neither the expected 0 nor a likely count. If the callback does not run at all, the
    // value stays and the check fails instead of passing by accident.
    std::size_t connectsWhenTold = 99;
    transport->onWillConnect = [&] { connectsWhenTold = calls("connect peripheral="); };
    states.clear();
    radio->clearCallLog();
    transport->ioQueue->async([&] {
        transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, DirectPairingMode::resume,
                           pairedPeer(), std::nullopt, attempt, 2);
    });
    executor.runUntilIdle();
    EXPECT_EQ(connectsWhenTold, 0u);
    EXPECT_EQ(calls("connect peripheral=" + ipadKey.peripheralID.uuidString()), 1u);
    EXPECT_EQ(calls("stopScan"), 1u);
    EXPECT_FALSE(transport->resumeCandidate);

    const auto& plan = transport->connectionPlan;
    ASSERT_TRUE(plan);
    // The plan carries the generation of the link it was made for. Later steps compare generations
    // to tell whether the link they belong to is still the current one, and the log line below
    // uses the same number as the attempt.
    EXPECT_EQ(plan->generation, transport->endpointSession.generation);
    EXPECT_EQ(plan->discoveryKey, ipadKey);
    EXPECT_EQ(plan->mode, DirectPairingMode::resume);
    EXPECT_EQ(plan->quality.retries, 2);
    EXPECT_EQ(plan->manualAttempt, attempt);
    // runUntilIdle runs the work that is due without moving the clock, so the start time still
    // equals the current time.
    EXPECT_EQ(plan->startedAt, executor.now());
    EXPECT_FALSE(plan->rerollRequested);
    EXPECT_EQ(transport->endpointSession.phase, Phase::connecting);
    EXPECT_EQ(transport->peripheral->delegate(), transport);
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::handshaking()});
    EXPECT_EQ(endpoints, std::vector<std::optional<BluetoothEndpoint>>{BluetoothEndpoint::production});
    const std::string line = "ble_connect attempt=" + std::to_string(plan->generation) + " resume=true";
    EXPECT_EQ(logged(line), 1u);
}

// When the IO queue is the main queue, the trip to the main thread and back must not be queued.
// The test does not run the executor between connect and the checks, so a queued step would leave
// both counts at 0.
TEST_F(BluetoothConnectionTest, InMainQueueModeTheRoundTripRunsInline) {
    keep({testing::storedPeer(1, "Studio iPad", 1)});
    BluetoothTransport::Environment environment;
    environment.trustStore = store = std::make_shared<BluetoothTrustStore>(persistence);
    environment.ioQueue = executor.mainQueue();
    environment.makeCentral = radio->maker();
    environment.defaults = defaults;
    environment.random = std::make_shared<platform::SeededSecRandom>(3);
    transport = BluetoothTransport::make(std::move(environment));
    transport->onWillConnect = [&] { ++willConnects; };
    transport->start();
    executor.advance(radio->stateReportDelay);
    transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, DirectPairingMode::resume,
                       pairedPeer(), std::nullopt, std::nullopt, 0);
    EXPECT_EQ(willConnects, 1);
    EXPECT_EQ(calls("connect peripheral="), 1u) << "sent before connect returned";
}

// The refusals are checked before connect changes anything. The session is compared as a whole
// with a copy taken beforehand, so a raised generation or a changed phase would show, and the
// pending resume has to survive as well.
TEST_F(BluetoothConnectionTest, ARefusedConnectStepLeavesNoTrace) {
    radio->addDevice(peripheralNumber(5));
    struct Case {
        const char* name;
        std::function<void(BluetoothTransport&)> arrange;
        int peripheralNumber;
    };
    const std::vector<Case> cases{
        {"another peripheral than the key's", [](BluetoothTransport&) {}, 5},
        {"deferred for USB", [](BluetoothTransport& t) { t.usbConnectionDeferred = true; }, 1},
        {"suspended", [](BluetoothTransport& t) { t.suspended = true; }, 1},
        {"the retired-service pause",
         [](BluetoothTransport& t) { t.discoveryResumeAt = t.dispatchNow() + 0.5; }, 1},
        {"no trust store", [](BluetoothTransport& t) { t.trustStore.reset(); }, 1},
    };
    for (const Case& c : cases) {
        startTransport();
        onIO([&] { transport->resumeCandidate = ipadKey; });
        states.clear();
        // The half second lies ahead of the queue's clock, so the pause is still running when
        // connect looks at it.
        endpoints.clear();
        willConnects = 0;
        const auto session = transport->endpointSession;
        onIO([&] {
            c.arrange(*transport);
            transport->connect(peripheralObject(peripheralNumber(c.peripheralNumber)), ipadKey,
                               DirectPairingMode::resume, pairedPeer(), std::nullopt, std::nullopt, 0);
        });
        EXPECT_FALSE(transport->peripheral) << c.name;
        EXPECT_EQ(transport->endpointSession, session) << c.name;
        EXPECT_EQ(transport->resumeCandidate, ipadKey) << c.name;
        EXPECT_TRUE(states.empty() && endpoints.empty()) << c.name;
        EXPECT_EQ(willConnects, 0) << c.name;
    }
}

TEST_F(BluetoothConnectionTest, AForgetRecoveryConnectsWithoutShowingHandshakingAndExpectsTheRecoveryPeer) {
    startTransport();
    onIO([&] {
        // The operation is in its recovering phase, carries the peer to reconnect to and has a
        // limit 4 s ahead. connect gets no trusted peer below, so the expected trust key can only
        // come from this operation.
        transport->forgetOperation =
            BluetoothTransport::ForgetOperation{platform::UUID::random(),
                                                {testing::trustKey(1), ipadKey},
                                                pairedPeer(),
                                                transport->dispatchNow() + 4,
                                                BluetoothTransport::ForgetOperation::Phase::recovering};
    });
    states.clear();
    onIO([&] {
        transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, DirectPairingMode::resume,
                           std::nullopt, std::nullopt, std::nullopt, 0);
    });
    EXPECT_TRUE(transport->peripheral);
    EXPECT_EQ(transport->endpointSession.expectedTrustKey, testing::trustKey(1));
    // The user asked to forget this iPad, so the reconnect that serves the forget does not appear
    // as a connection being set up. onWillConnect is still called, as for other links.
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(willConnects, 1);
}

TEST_F(BluetoothConnectionTest, AConnectRequestOfAnEndedLinkIsNeverSent) {
    startTransport();
    transport->onWillConnect = [&] {
        // The disconnect runs on the IO queue with sync, so it is complete before the callback
        // returns. The step that would send the request then finds the link cancelling and has to
        // give up instead of connecting for a link that has ended.
        transport->ioQueue->sync([&] { transport->disconnect(ConnectionState::disconnected(), false); });
    };
    connectIPad();
    EXPECT_EQ(calls("connect peripheral="), 0u);
    EXPECT_EQ(transport->endpointSession.phase, Phase::cancelling);
    // Two seconds take the clock to the cancel watchdog. It releases the peripheral, and the
    // request must not go out late at that point either.
    executor.advance(2);
    EXPECT_EQ(calls("connect peripheral="), 0u);
    EXPECT_FALSE(transport->peripheral) << "the watchdog let it go";
}

TEST_F(BluetoothConnectionTest, TheHandshakeDeadlineFailsALinkStillBeforeAuthentication) {
    ipad.device().setInRange(false);  // the connect stays pending: no discovery stage re-arms it
    startTransport();
    connectIPad();
    states.clear();
    // The deadline is 15 s after the connect step. At 14.9 s nothing may have been reported, and
    // the last 0.1 s brings the error.
    executor.advance(14.9);
    EXPECT_TRUE(states.empty());
    executor.advance(0.1);
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::error("Bluetooth pairing timed out")});
    EXPECT_EQ(transport->endpointSession.phase, Phase::cancelling);

    // Re-arming replaces the deadline; an authenticated session is left alone.
    startTransport();
    connectIPad();
    // The first deadline would fall 15 s after connecting. Arming again at 10 s moves it to 25 s,
    // so at 20 s the link must still be connecting. The last 10 s reach 30 s, past the new
    // deadline, which does nothing because the handshake is complete by then.
    executor.advance(10);
    onIO([&] { transport->armHandshakeTimeout(15); });
    executor.advance(10);
    EXPECT_EQ(transport->endpointSession.phase, Phase::connecting) << "only the latest arming counts";
    transport->endpointSession.phase = Phase::authenticating;
    transport->handshakeComplete = true;
    states.clear();
    executor.advance(10);
    EXPECT_TRUE(states.empty());
}

// --- Failing
// ------------------------------------------------------------------------------------------------

TEST_F(BluetoothConnectionTest, AFailureReportsItsMessageOrDisconnectedWhenReconnectingIsPaused) {
    // The failure is logged in both rounds, but its message is shown only while reconnecting is
    // not paused. With a pause set, the report is a plain disconnect. The link is cancelled either
    // way.
    for (bool paused : {false, true}) {
        startTransport();
        linkInPhase(Phase::subscribing);
        if (paused) transport->retryPolicy.pause = BluetoothRetryPolicy::Pause::linkSecurity;
        states.clear();
        onIO([&] {
            transport->fail(Failure::subscribe, "Bluetooth subscription failed",
                            platform::CBError::att(platform::CBATTErrorCode::unlikelyError));
        });
        const ConnectionState expected = paused ? ConnectionState::disconnected()
                                                : ConnectionState::error("Bluetooth subscription failed");
        EXPECT_EQ(states, std::vector<ConnectionState>{expected}) << paused;
        EXPECT_EQ(transport->endpointSession.phase, Phase::cancelling) << paused;
    }
    EXPECT_EQ(logged("ble_error operation=subscribe domain=CBATTErrorDomain code=14"), 2u);
}

// A write can fail simply because the link is being taken down. Such a failure must not count
// against the iPad, so the back-off and the last failed generation stay as they were, and the
// report is a disconnect without the failure's message.
TEST_F(BluetoothConnectionTest, AFailureWhileEndingOnlyContinuesTheOrderlyEnd) {
    for (bool forget : {false, true}) {
        startTransport();
        linkInPhase(Phase::authenticated);
        if (forget)
            transport->forgetOperation = {platform::UUID::random(), {testing::trustKey(1), ipadKey}};
        else
            transport->endpointSession.phase = Phase::ending;
        transport->retryPolicy.backoff.clear();
        // The copy is taken after the back-off is cleared. An entry added by fail would then show
        // up as a difference.
        const auto policy = transport->retryPolicy;
        states.clear();
        onIO([&] { transport->fail(Failure::write, "Bluetooth write failed"); });
        EXPECT_TRUE(transport->retryPolicy.backoff == policy.backoff) << forget;
        EXPECT_EQ(transport->retryPolicy.lastFailedGeneration, policy.lastFailedGeneration) << forget;
        EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()}) << forget;
    }
}

TEST_F(BluetoothConnectionTest, AFailureDuringAManualServiceWaitEndsTheManualConnection) {
    startTransport();
    std::vector<std::optional<BluetoothDiscoveryKey>> pending;
    transport->onPendingManualConnectionChanged = [&](const auto& key) { pending.push_back(key); };
    connectIPad();
    // The connect above was made without a manual attempt, so the wait is known only through this
    // record. Its service deadline lies 2.5 s ahead, which makes the failure arrive in the middle
    // of the wait.
    BluetoothTransport::ManualConnection manual{attempt, ipadKey};
    manual.expiresAt = transport->uptime() + 15;
    manual.serviceDiscoveryDeadline = transport->dispatchNow() + 2.5;
    onIO([&] { transport->setManualConnection(manual); });
    onIO([&] { transport->fail(Failure::connect, "Bluetooth connection failed"); });
    EXPECT_FALSE(transport->manualConnection);
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back(), std::nullopt);
}

// --- Disconnecting ----------------------------------------------------------------------------------------

TEST_F(BluetoothConnectionTest, ASecondDisconnectWhileCancellingCancelsOnceArmsOneWatchdogAndStillReports) {
    // While the first cancel is unconfirmed, a second disconnect may only add its report. Another
    // cancel call, another timer or a new generation would make the running watchdog belong to the
    // wrong link.
    startTransport();
    ipad.device().behaviour().cancelDisconnects = false;  // the iPad never confirms
    linkInPhase(Phase::authenticated);
    states.clear();
    radio->clearCallLog();
    onIO([&] { transport->disconnect(ConnectionState::disconnected(), false); });
    // The pending work is counted once the first watchdog is armed. An equal count after the
    // second disconnect shows that no further timer was added.
    const std::size_t pendingAfterFirst = executor.pendingCount();
    const auto generation = transport->endpointSession.generation;
    onIO([&] { transport->disconnect(ConnectionState::error("Bluetooth link lost"), false); });
    EXPECT_EQ(calls("cancelPeripheralConnection"), 1u);
    EXPECT_EQ(executor.pendingCount(), pendingAfterFirst) << "no second watchdog";
    EXPECT_EQ(transport->endpointSession.generation, generation);
    const std::vector<ConnectionState> reported{ConnectionState::disconnected(),
                                                ConnectionState::error("Bluetooth link lost")};
    EXPECT_EQ(states, reported);
    EXPECT_TRUE(transport->peripheral) << "kept until the central confirms or the watchdog fires";
    EXPECT_EQ(endpoints.back(), std::nullopt);
}

TEST_F(BluetoothConnectionTest, TheWatchdogDropsTheCentralThatNeverConfirmedAndTheNextDecisionMakesANewOne) {
    startTransport();
    ipad.device().behaviour().cancelDisconnects = false;
    linkInPhase(Phase::authenticated);
    onIO([&] { seen(ipadKey); });
    // Holding the old central here keeps it alive after the transport lets it go, so its cleared
    // delegate can still be checked.
    const auto oldCentral = central();
    const auto generation = transport->endpointSession.generation;
    onIO([&] { transport->disconnect(ConnectionState::disconnected(), false); });
    states.clear();
    executor.advance(1.9);
    EXPECT_EQ(transport->manager, oldCentral);
    executor.advance(0.1);
    // The generation was read before the disconnect, and the disconnect raises it by one. The
    // watchdog and its log line therefore belong to generation + 1.
    EXPECT_EQ(logged("ble_cancel_timeout attempt=" + std::to_string(generation + 1)), 1u);
    EXPECT_NE(transport->manager, oldCentral);
    EXPECT_EQ(centralsMade, 2) << "the decision made a new central";
    EXPECT_EQ(oldCentral->delegate(), nullptr) << "the old one never reaches the transport again";
    // The seen peripherals came from the old central and cannot be used with the new one. They are
    // dropped with it, and the iPad has to be found again.
    EXPECT_TRUE(transport->seenPeripherals.empty());
    EXPECT_FALSE(transport->peripheral);
    EXPECT_EQ(transport->endpointSession.phase, Phase::idle);
    EXPECT_TRUE(states.empty()) << "no reroll: the disconnect already reported";

    // A watchdog of a link that has since ended does nothing.
    onIO([&] { transport->cancelWatchdogFired(generation + 1); });
    EXPECT_EQ(logged("ble_cancel_timeout"), 1u);
}

// During a reroll the old link ends while the manual attempt carries on, so handshaking is
// reported and the attempt gets no event. If the central does not confirm within 2 s, there is no
// new link to go on with, and the disconnect and the end of the attempt are reported then.
TEST_F(BluetoothConnectionTest, ARerollKeepsItsRequestAndAWatchdogTimeOutThenReportsDisconnected) {
    startTransport();
    ipad.device().behaviour().cancelDisconnects = false;
    connectIPad(attempt);
    executor.advance(0.1);
    transport->connectionPlan->rerollRequested = true;
    states.clear();
    onIO([&] { transport->disconnect(ConnectionState::handshaking(), false); });
    EXPECT_TRUE(transport->connectionPlan->rerollRequested);
    EXPECT_EQ(transport->connectionPlan->manualAttempt, attempt) << "the attempt goes on with the new link";
    EXPECT_TRUE(manualEvents.empty());
    executor.advance(2);
    const std::vector<ConnectionState> expected{ConnectionState::handshaking(),
                                                ConnectionState::disconnected()};
    EXPECT_EQ(states, expected);
    ASSERT_EQ(manualEvents.size(), 1u);
    EXPECT_EQ(manualEvents.front().second, ManualConnectionEvent::ended());
}

// A manual attempt held by the plan ends with its link and is told so exactly once. The text of an
// error goes along with the event, while a plain disconnect carries none.
TEST_F(BluetoothConnectionTest, ADisconnectReportsThePlansManualAttemptEndedWithTheMessageOfAnError) {
    for (bool error : {false, true}) {
        startTransport();
        manualEvents.clear();
        connectIPad(attempt);
        const ConnectionState report =
            error ? ConnectionState::error("Bluetooth link lost") : ConnectionState::disconnected();
        onIO([&] { transport->disconnect(report, false); });
        ASSERT_EQ(manualEvents.size(), 1u) << error;
        EXPECT_EQ(manualEvents.front().first, attempt);
        EXPECT_EQ(manualEvents.front().second,
                  ManualConnectionEvent::ended(error ? std::optional<std::string>("Bluetooth link lost")
                                                     : std::nullopt));
    }
}

// A pause for link security outlives the watchdog as long as the radio is on. With the radio off
// by the time the 2 s are over, the pause is lifted too, so reconnecting is no longer held back by
// it.
TEST_F(BluetoothConnectionTest, ARadioOffWhenTheWatchdogFiresAlsoClearsTheReconnectPause) {
    for (bool radioOff : {false, true}) {
        radio->setState(platform::CBManagerState::poweredOn);
        startTransport();
        ipad.device().behaviour().cancelDisconnects = false;
        linkInPhase(Phase::authenticated);
        transport->retryPolicy.pause = BluetoothRetryPolicy::Pause::linkSecurity;
        onIO([&] { transport->disconnect(ConnectionState::disconnected(), false); });
        if (radioOff) radio->setState(platform::CBManagerState::poweredOff);
        executor.advance(2);
        EXPECT_EQ(transport->retryPolicy.pause.has_value(), !radioOff) << radioOff;
    }
}

// After a forgotten iPad's link ends, discovery stays closed for 0.5 s. The flag is used up by
// finishLink, nothing scans at 0.49 s, and at 0.5 s the decision runs by itself and starts one
// scan.
TEST_F(BluetoothConnectionTest, AForgottenIPadsLinkEndClosesTheGateForHalfASecond) {
    startTransport();
    connectIPad();
    transport->retiringForgottenService = true;
    onIO([&] { transport->finishLink(false); });
    EXPECT_FALSE(transport->retiringForgottenService);
    EXPECT_FALSE(central()->isScanning());
    // gate starts as true, the opposite of what is expected, so the check fails if the block does
    // not run.
    bool gate = true;
    onIO([&] { gate = transport->canDiscover(); });
    EXPECT_FALSE(gate);
    radio->clearCallLog();
    executor.advance(0.49);
    EXPECT_EQ(calls("scanForPeripherals"), 0u);
    executor.advance(0.01);
    EXPECT_EQ(calls("scanForPeripherals"), 1u) << "the decision runs when the gate opens";
}

// The argument of finishLink says whether a running forget survives the end of the link. With
// false the operation is dropped and its notice is handed on as unconfirmed; with true it stays
// and no notice is sent.
TEST_F(BluetoothConnectionTest, EndingALinkEndsAForgetAsUnconfirmedUnlessKept) {
    for (bool keep : {false, true}) {
        startTransport();
        std::vector<BluetoothForgetNotice> notices;
        transport->onForgetDeliveryUnconfirmed = [&](const BluetoothForgetNotice& n) {
            notices.push_back(n);
        };
        connectIPad();
        const BluetoothForgetNotice notice{testing::trustKey(1), ipadKey};
        transport->forgetOperation = {platform::UUID::random(), notice};
        onIO([&] { transport->finishLink(keep); });
        EXPECT_EQ(transport->forgetOperation.has_value(), keep) << keep;
        EXPECT_EQ(notices, keep ? std::vector<BluetoothForgetNotice>{} : std::vector{notice}) << keep;
    }
}

// --- Holds of the other transports -------------------------------------------------------------------------

TEST_F(BluetoothConnectionTest, DeferringForUSBKeepsAnAuthenticatedSessionWithItsHello) {
    // USB taking precedence stops the scan but leaves a session alone that has finished its
    // handshake and received its hello. Both flags are set by hand, because linkInPhase changes
    // only the phase.
    startTransport();
    linkInPhase(Phase::authenticated);
    transport->handshakeComplete = true;
    transport->receivedHello = true;
    radio->clearCallLog();
    states.clear();
    transport->setUSBConnectionDeferred(true);
    executor.runUntilIdle();
    EXPECT_EQ(calls("stopScan"), 1u);
    EXPECT_EQ(calls("cancelPeripheralConnection"), 0u);
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticated);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(logged("ble_usb_cancel"), 0u);
}

TEST_F(BluetoothConnectionTest, DeferringForUSBDuringPairingCancelsTheLinkAndTheManualConnection) {
    startTransport();
    // Here the handshake is unfinished, so the same call ends the link. The manual connection goes
    // with it; left in place, it would ask for a new link while USB has precedence.
    linkInPhase(Phase::authenticating);
    setManual();
    const auto generation = transport->endpointSession.generation;
    states.clear();
    radio->clearCallLog();
    transport->setUSBConnectionDeferred(true);
    executor.runUntilIdle();
    EXPECT_EQ(logged("ble_usb_cancel reason=usb_grace attempt=" + std::to_string(generation)), 1u);
    EXPECT_EQ(calls("cancelPeripheralConnection"), 1u);
    EXPECT_FALSE(transport->manualConnection);
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()});

    // While deferred nothing new starts; letting go publishes the availability and decides again.
    onIO([&] { transport->finishLink(false); });
    onIO([&] { transport->reconnectIfNeeded(); });
    EXPECT_EQ(calls("scanForPeripherals"), 0u);
    availabilities.clear();
    transport->setUSBConnectionDeferred(false);
    executor.runUntilIdle();
    EXPECT_EQ(availabilities, std::vector<BluetoothAvailability>{BluetoothAvailability::available});
    EXPECT_EQ(calls("scanForPeripherals"), 1u);
}

TEST_F(BluetoothConnectionTest, DeferringWithoutALinkLogsNothing) {
    startTransport();
    transport->setUSBConnectionDeferred(true);
    executor.runUntilIdle();
    EXPECT_EQ(logged("ble_usb_cancel"), 0u);
    EXPECT_FALSE(central()->isScanning());
}

// --- Link characteristics ----------------------------------------------------------------------------------

TEST_F(BluetoothConnectionTest, OnlyTheSelectedServicesOwnCharacteristicsAreTheLinks) {
    // A characteristic belongs to the link if it is the very object stored as event or control
    // characteristic and its service is the selected one. Comparing UUIDs would not do, since
    // objects from an earlier discovery carry the same ones.
    startTransport();
    auto service =
        std::make_shared<platform::CBService>(BluetoothPeer::serviceUUID(BluetoothEndpoint::production), true,
                                              std::weak_ptr<platform::CBPeripheral>());
    auto other = std::make_shared<platform::CBService>(BluetoothPeer::serviceUUID(BluetoothEndpoint::lab),
                                                       true, std::weak_ptr<platform::CBPeripheral>());
    auto event =
        std::make_shared<platform::CBCharacteristic>(BluetoothPeer::eventUUID(BluetoothEndpoint::production),
                                                     platform::CBCharacteristicProperties{}, service);
    auto control = std::make_shared<platform::CBCharacteristic>(
        BluetoothPeer::controlUUID(BluetoothEndpoint::production), platform::CBCharacteristicProperties{},
        service);
    auto lookalike =
        std::make_shared<platform::CBCharacteristic>(BluetoothPeer::eventUUID(BluetoothEndpoint::production),
                                                     platform::CBCharacteristicProperties{}, service);
    auto elsewhere =
        std::make_shared<platform::CBCharacteristic>(BluetoothPeer::eventUUID(BluetoothEndpoint::production),
                                                     platform::CBCharacteristicProperties{}, other);
    EXPECT_FALSE(transport->isLinkCharacteristic(*event)) << "no selected service";
    transport->selectedService = service;
    transport->eventCharacteristic = event;
    transport->controlCharacteristic = control;
    EXPECT_TRUE(transport->isLinkCharacteristic(*event));
    EXPECT_TRUE(transport->isLinkCharacteristic(*control));
    EXPECT_FALSE(transport->isLinkCharacteristic(*lookalike)) << "same UUID, another object";
    // The stored event characteristic is now this very object, but its service is not the selected
    // one. Identity alone is not enough, and the service check rejects it.
    transport->eventCharacteristic = elsewhere;
    EXPECT_FALSE(transport->isLinkCharacteristic(*elsewhere)) << "another service's";
}

// --- Teardown
// -----------------------------------------------------------------------------------------------

TEST_F(BluetoothConnectionTest, AWillConnectCallbackMayReleaseTheTransport) {
    // The owner may drop the transport from inside onWillConnect. The step that would send the
    // request must cope with the transport being gone, and no pending work may keep it alive.
    startTransport();
    std::weak_ptr<BluetoothTransport> weak = transport;
    transport->onWillConnect = [&] { transport.reset(); };
    // The queued block owns its own pointer to the transport, so connect runs on a live object.
    // That copy goes with the block, and expired below shows that no other owner remains.
    transport->ioQueue->async(
        [t = transport, p = peripheralObject(ipadKey.peripheralID), peer = pairedPeer()] {
            t->connect(p, ipadKey, DirectPairingMode::resume, peer, std::nullopt, std::nullopt, 0);
        });
    executor.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(calls("connect peripheral="), 0u);
    executor.advance(20);  // the handshake deadline was never armed; nothing else fires
}

// The disconnect arms a watchdog, and the connect has armed the handshake deadline; both are still
// pending when the state callback releases the transport. They must not keep it alive or touch it
// afterwards.
TEST_F(BluetoothConnectionTest, AStateCallbackReleasingTheTransportLeavesTheWatchdogAndDeadlinesHarmless) {
    startTransport();
    ipad.device().behaviour().cancelDisconnects = false;
    linkInPhase(Phase::authenticated);
    std::weak_ptr<BluetoothTransport> weak = transport;
    transport->onState = [&](const ConnectionState&) { transport.reset(); };
    transport->ioQueue->async([t = transport] { t->disconnect(ConnectionState::disconnected(), false); });
    executor.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(radio->centralCount(), 0u) << "the central went with its transport";
    // Twenty seconds go past both the 2 s watchdog and the 15 s handshake deadline, so each of
    // them comes due after the transport is gone.
    executor.advance(20);
}

}  // namespace
}  // namespace quillcast
