// Connections the user starts from the device list, against the simulated iPad on the manual
// executor: the refusals and their texts, the peripheral a resume picks, the 15 s limit with and
// without a hold of the other transports, the 2.5 s service wait of re-pairing an iPad just forgotten,
// and what stop reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "shared/BluetoothEndpointWire.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothLinkFixture.hpp"
#include "tests/peer/BluetoothPeerHandshake.hpp"

namespace quillcast {
namespace {

using Phase = BluetoothEndpointSession::Phase;
using testing::peripheralNumber;
using testing::storedPeer;
using testing::trustKey;

// Adds to the link fixture what these tests share: reading the outcome of attempts, and a reset
// that lets one test run several cases with a new transport each time.
struct BluetoothManualTest : testing::BluetoothLinkFixture {
    // The messages of the attempt's ended events, in order (nothing: ended without one).
    std::vector<std::optional<std::string>> ended() const {
        // The outer list counts endings and the inner optional holds the text, so a list with one
        // nullopt (ended silently) differs from an empty list (not ended).
        std::vector<std::optional<std::string>> found;
        for (const auto& [_, event] : manualEvents)
            if (auto end = event.as<ManualConnectionEvent::Ended>()) found.push_back(end->failure);
        return found;
    }
    // Gives nullopt both when there is no plan and when the plan carries no manual attempt. Tests
    // use it to see whether the link has taken over an attempt that was waiting in
    // manualConnection.
    std::optional<ManualAttempt> planAttempt() const {
        return transport->connectionPlan ? transport->connectionPlan->manualAttempt : std::nullopt;
    }
    // Stops before letting go of the transport and clears the records last, so an ending that stop
    // records at once isn't counted in the next case. The stored peers and the radio are left as
    // they are.
    void reset() {
        if (transport) transport->stop();
        transport.reset();
        manualEvents.clear();
        states.clear();
    }
};

// --- Refusals --------------------------------------------------------------------------------------------

TEST_F(BluetoothManualTest, AnUnusablePartitionEndsWithTheEndpointsName) {
    struct Case {
        BluetoothEndpoint endpoint;
        const char* message;
    };
    for (const Case& c :
         {Case{BluetoothEndpoint::lab, "Quillcast Lab pairing data is unavailable"},
          Case{BluetoothEndpoint::production, "Quillcast (Production) pairing data is unavailable"}}) {
        SCOPED_TRACE(c.message);
        // Both partitions get a good peer first, so the one overwritten next is the only one that
        // can't be read.
        keep({storedPeer(1, "Studio iPad", 1)}, {storedPeer(2, "Lab iPad", 2)});
        // The two bytes open an object and break off, so they don't parse. They are written before
        // the transport starts, and the assertion on isAvailable confirms that the store rejected
        // them.
        persistence->put(std::string(BluetoothTrustStore::account(c.endpoint)), Bytes{'{', 'x'});
        startTransport(false);
        ASSERT_FALSE(store->isAvailable(c.endpoint));
        // Drops the states reported while starting, so that the emptiness check below speaks for
        // the refusal alone.
        states.clear();
        const BluetoothDiscoveryKey key{c.endpoint, peripheralNumber(1)};
        transport->connectManually({platform::UUID::random(), key, "iPad"}, key, std::nullopt);
        executor.runUntilIdle();
        EXPECT_EQ(ended(), std::vector<std::optional<std::string>>{c.message});
        EXPECT_TRUE(states.empty()) << "a refusal changes no state";
        EXPECT_FALSE(transport->manualConnection);
        reset();
    }
}

TEST_F(BluetoothManualTest, OnlyATrustThatMustPairAgainIsReplacedOrSkippedByAResume) {
    struct Case {
        const char* name;
        // With nullopt the stored peer counts as usable without pairing again, as the first and
        // last cases show.
        std::optional<bool> requiresPairing;  // of the stored peer 1
        BluetoothTrustKey key;
        bool resume;  // connectManuallyReplacing, else connectManually replacing the key
        bool accepted;
    };
    // The two calls want opposite things of a stored trust: pairing may replace it only if it must
    // pair again, and a resume may use it only if it need not. Key 9 matches nothing in the store,
    // since peer 1 alone is kept, and is refused either way.
    const Case cases[] = {
        {"pairing over a trust that need not pair", std::nullopt, trustKey(1), false, false},
        {"pairing over an unknown trust", true, trustKey(9), false, false},
        {"pairing over a stored requirement", true, trustKey(1), false, true},
        {"resuming a peer that must pair", true, trustKey(1), true, false},
        {"resuming an unknown peer", std::nullopt, trustKey(9), true, false},
        {"resuming a usable peer", std::nullopt, trustKey(1), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keep({storedPeer(1, "Studio iPad", 1, c.requiresPairing)});
        startTransport(false);
        if (c.resume)
            transport->connectManuallyReplacing(attempt, c.key);
        else
            transport->connectManually(attempt, ipadKey, c.key);
        executor.runUntilIdle();
        if (c.accepted) {
            EXPECT_TRUE(ended().empty());
            ASSERT_TRUE(transport->manualConnection);
            // An accepted resume carries the stored peer and no key to replace; an accepted
            // pairing carries the key and no peer. The attempt is still in manualConnection
            // because no peripheral has been seen to connect to.
            EXPECT_EQ(transport->manualConnection->trustedPeer.has_value(), c.resume);
            EXPECT_EQ(transport->manualConnection->replacementTrustKey,
                      c.resume ? std::nullopt : std::optional(c.key));
        } else {
            EXPECT_EQ(ended(), std::vector<std::optional<std::string>>{"Pairing data unavailable"});
            EXPECT_FALSE(transport->manualConnection);
        }
        reset();
    }
}

TEST_F(BluetoothManualTest, OnlyALinkBetweenConnectingAndAuthenticatedRefuses) {
    struct Case {
        Phase phase;
        bool forgetting;
        bool accepted;
    };
    // Phases from connecting to authenticated mean a link in use. Idle, ending and cancelling
    // accept because the link is absent or on its way out, and an authenticated link accepts while
    // a forget is running on it.
    const Case cases[] = {
        {Phase::idle, false, true},
        {Phase::connecting, false, false},
        {Phase::discoveringServices, false, false},
        {Phase::subscribing, false, false},
        {Phase::authenticating, false, false},
        {Phase::authenticated, false, false},
        {Phase::authenticated, true, true},
        {Phase::ending, false, true},
        {Phase::cancelling, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << caseName(c.phase) << (c.forgetting ? " forgetting" : ""));
        startTransport();
        onIO([&] {
            // The phase is set by hand with no link behind it, so the refusal can depend on
            // nothing but the phase and the forget operation.
            transport->endpointSession.phase = c.phase;
            if (c.forgetting)
                transport->forgetOperation =
                    BluetoothTransport::ForgetOperation{platform::UUID::random(), {trustKey(2), ipadKey}};
        });
        transport->connectManually(attempt, ipadKey, std::nullopt);
        executor.runUntilIdle();
        if (c.accepted) {
            EXPECT_TRUE(ended().empty());
            EXPECT_TRUE(transport->manualConnection);
        } else {
            EXPECT_EQ(ended(), std::vector<std::optional<std::string>>{"Bluetooth is unavailable"});
        }
        // Takes the planted state back before reset calls stop, which would otherwise find a phase
        // that no real link matches.
        onIO([&] {
            transport->endpointSession.phase = Phase::idle;
            transport->forgetOperation.reset();
        });
        reset();
    }
}

TEST_F(BluetoothManualTest, AStoppedSuspendedOrRadioOffTransportRefuses) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        startTransport();
        if (which == 0) transport->stop();
        if (which == 1) transport->suspend();
        if (which == 2) {
            radio->setState(platform::CBManagerState::poweredOff);
            // The radio reports a change of state after a delay. Without moving the clock that
            // far, the transport would still believe the power is on when the attempt arrives.
            executor.advance(radio->stateReportDelay);
        }
        // Leaves just what the refused attempt reports, without anything recorded during the stop,
        // suspend or power change.
        manualEvents.clear();
        transport->connectManually(attempt, ipadKey, std::nullopt);
        executor.runUntilIdle();
        EXPECT_EQ(ended(), std::vector<std::optional<std::string>>{"Bluetooth is unavailable"});
        // The radio belongs to the fixture and outlives reset, so its power state has to be
        // restored by hand.
        radio->setState(platform::CBManagerState::poweredOn);
        reset();
    }
}

// --- The peripheral a resume picks -------------------------------------------------------------------------

TEST_F(BluetoothManualTest, OneHintMatchingPeripheralIsResumedEvenUnderAnotherIdentifier) {
    // Two more simulated iPads beside the fixture's own, so that each identifier the transport
    // might pick has a peripheral behind it.
    BluetoothPeer renamed{radio, peripheralNumber(5)};
    BluetoothPeer another{radio, peripheralNumber(6)};
    const BluetoothDiscoveryKey renamedKey{BluetoothEndpoint::production, peripheralNumber(5)};
    const BluetoothDiscoveryKey anotherKey{BluetoothEndpoint::production, peripheralNumber(6)};
    for (bool twoMatch : {false, true}) {
        SCOPED_TRACE(twoMatch ? "two match" : "one matches");
        startTransport();
        onIO([&] {
            seen(ipadKey);
            seen(renamedKey);
            // This is a full match for trust key 1, although the identifier is not the one named
            // in the attempt.
            transport->seenPeripherals[renamedKey].wirelessHint = "W01010101";
            seen(anotherKey);
            // The hint of another iPad, or one also naming peer 1.
            transport->seenPeripherals[anotherKey].wirelessHint = twoMatch ? "W0101" : "W0202";
        });
        transport->connectManuallyReplacing(attempt, trustKey(1));
        executor.runUntilIdle();
        ASSERT_TRUE(transport->peripheral) << "seen within 8 s: connected at once";
        // A single match wins over the identifier in the attempt. With W0101 as a second match the
        // hints no longer single out one iPad, so the choice falls back to the attempt's own
        // peripheral.
        EXPECT_EQ(transport->peripheral->identifier(),
                  twoMatch ? ipadKey.peripheralID : renamedKey.peripheralID);
        EXPECT_EQ(planAttempt(), attempt);
        EXPECT_EQ(transport->connectionPlan->mode, DirectPairingMode::resume);
        reset();
    }
}

TEST_F(BluetoothManualTest, AdvertisesPeerNeedsTheEndpointAndAHintPrefix) {
    struct Case {
        BluetoothEndpoint endpoint;
        std::optional<std::string> hint;
        bool advertises;
    };
    // The advertised hint may be shorter than the peer's: W01 is enough, while W0102 differs in
    // its second pair of digits. An absent hint matches nothing, and a fitting hint under the lab
    // endpoint doesn't count for a production trust.
    const Case cases[] = {
        {BluetoothEndpoint::production, "W01010101", true},
        {BluetoothEndpoint::production, "W01", true},
        {BluetoothEndpoint::production, "W0102", false},
        {BluetoothEndpoint::production, std::nullopt, false},
        {BluetoothEndpoint::lab, "W0101", false},
    };
    for (const Case& c : cases) {
        BluetoothTransport::SeenPeripheral seen;
        seen.wirelessHint = c.hint;
        EXPECT_EQ(BluetoothTransport::advertisesPeer({c.endpoint, peripheralNumber(3)}, seen, trustKey(1)),
                  c.advertises)
            << c.hint.value_or("(none)") << " " << rawValue(c.endpoint);
    }
}

// --- Being served later ------------------------------------------------------------------------------------

TEST_F(BluetoothManualTest, AcceptedWhileCancellingAndServedOnceTheLinkHasEnded) {
    startTransport();
    seen(ipadKey);
    // Starts a link that belongs to no manual attempt, so a plan that later carries one can only
    // have got it from the call below.
    onIO([&] {
        transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, DirectPairingMode::pair,
                           std::nullopt, std::nullopt, std::nullopt, 0);
    });
    executor.advance(0.001);
    onIO([&] { transport->disconnect(ConnectionState::disconnected(), false); });
    // Without this phase the rest would merely test an idle transport.
    ASSERT_EQ(transport->endpointSession.phase, Phase::cancelling);
    transport->connectManually(attempt, ipadKey, std::nullopt);
    // Runs the work that is due without reaching the central's confirmation, which needs the clock
    // to move; the attempt therefore has to stay pending here.
    executor.runUntilIdle();
    EXPECT_TRUE(ended().empty());
    EXPECT_FALSE(planAttempt()) << "the cancelled link does not take it";
    executor.advance(0.1);  // the central confirms the cancellation
    EXPECT_EQ(planAttempt(), attempt);
    EXPECT_FALSE(transport->manualConnection) << "the attempt moved into the plan";
}

TEST_F(BluetoothManualTest, FifteenSecondsWithoutTheIPadEndUnavailableEvenUnderAHold) {
    enum class Hold { none, usb, wifi };
    for (Hold hold : {Hold::none, Hold::usb, Hold::wifi}) {
        SCOPED_TRACE(static_cast<int>(hold));
        startTransport();
        if (hold == Hold::usb) transport->setUSBConnectionDeferred(true);
        if (hold == Hold::wifi) transport->setWiFiConnecting(true);
        executor.runUntilIdle();
        // Without a hold the iPad is left unseen, so the limit passes for want of a peripheral.
        // With a hold it is seen, which leaves the hold as the only thing in the way.
        if (hold != Hold::none) seen(ipadKey);  // seen, but held back
        transport->connectManually(attempt, ipadKey, std::nullopt);
        // The two steps add up to 15.01 s and so bracket the limit: nothing at 14.99 s, the ending
        // just after 15 s.
        executor.advance(14.99);
        EXPECT_TRUE(ended().empty());
        EXPECT_FALSE(transport->peripheral);
        // Makes sure that the last state checked below comes from the timeout and not from
        // starting up or from the hold.
        states.clear();
        executor.advance(0.02);
        EXPECT_EQ(ended(), std::vector<std::optional<std::string>>{"iPad is unavailable"});
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), ConnectionState::error("iPad is unavailable"));
        EXPECT_FALSE(transport->manualConnection);
        // Goes on to about 30 s, long enough to show that the timer isn't armed again.
        executor.advance(15);
        EXPECT_EQ(ended().size(), 1u) << "no second report";
        reset();
    }
}

TEST_F(BluetoothManualTest, AHoldThatEndsInTimeLetsTheConnectionThrough) {
    startTransport();
    transport->setUSBConnectionDeferred(true);
    transport->connectManually(attempt, ipadKey, std::nullopt);
    executor.advance(5);
    seen(ipadKey);
    // The hold is lifted at 5 s, with the iPad already seen, and the waiting attempt moves into a
    // plan without a second call by the user.
    transport->setUSBConnectionDeferred(false);
    executor.runUntilIdle();
    EXPECT_EQ(planAttempt(), attempt);
    // Brings the clock to 16 s, past the limit set at 0 s. The timer must not end an attempt that
    // the link has already taken.
    executor.advance(11);
    EXPECT_TRUE(ended().empty()) << "the old 15 s timer finds another state";
}

TEST_F(BluetoothManualTest, StopEndsAPendingConnectionWithoutAMessage) {
    startTransport();
    transport->connectManually(attempt, ipadKey, std::nullopt);
    executor.runUntilIdle();
    ASSERT_TRUE(transport->manualConnection);
    transport->stop();
    executor.runUntilIdle();
    // One ending with no text: the user is not shown a failure for a stop.
    EXPECT_EQ(ended(), std::vector<std::optional<std::string>>{std::nullopt});
    // Passes the 15 s limit, so a timer that still acted after stop would add a second ending.
    executor.advance(16);
    EXPECT_EQ(ended().size(), 1u);
}

TEST_F(BluetoothManualTest, AReplacedConnectionEndsOnceUnderItsSuccessorsTimer) {
    startTransport();
    transport->connectManually(attempt, ipadKey, std::nullopt);
    executor.advance(5);
    ManualAttempt second = attempt;
    // The copy differs from the first attempt in its id alone, with the same iPad and key, so the
    // id must be what tells the two apart.
    second.id = platform::UUID::random();
    transport->connectManually(second, ipadKey, std::nullopt);
    // The clock is now at 15.5 s, after the first attempt's limit at 15 s. The second attempt
    // began at 5 s and has until 20 s; the next step reaches 20.5 s.
    executor.advance(10.5);
    EXPECT_TRUE(ended().empty()) << "the first attempt's timer finds another attempt";
    executor.advance(5);
    // Counts events of every kind, so the replaced attempt reported nothing at all, not even a
    // silent ending.
    ASSERT_EQ(manualEvents.size(), 1u);
    EXPECT_EQ(manualEvents[0].first, second);
}

// --- Re-pairing the iPad just forgotten --------------------------------------------------------------------

struct BluetoothRepairingTest : BluetoothManualTest {
    // Plays the iPad's side of pairing and counts the requests that arrive, which shows whether
    // the link got as far as the new service.
    std::unique_ptr<BluetoothPeerHandshake> handshake;

    // The iPad of peer 1 was forgotten on its live link; it advertises again with its old service still
    // retiring for `retired` seconds.
    void forgottenAndAdvertising(double retired) {
        startTransport();
        handshake = std::make_unique<BluetoothPeerHandshake>(ipad, radio, BluetoothPeerHandshake::Options{});
        // The notice names the same iPad that the attempts aim at. It is planted directly, without
        // running a real forget, and is what makes a later pairing count as a re-pairing.
        onIO([&] { transport->forgottenPeer = BluetoothForgetNotice{trustKey(1), ipadKey}; });
        ipad.retireServices(retired);
        ipad.advertise("Studio iPad");
        // Gives the advertisement time to arrive. It also uses up a quarter second of the
        // retirement, so with retired at 1.0 about 0.75 s remain when the test connects.
        executor.advance(0.25);
        ASSERT_TRUE(transport->seenPeripherals.contains(ipadKey));
        states.clear();
    }
};

TEST_F(BluetoothRepairingTest, EachMissingServiceRestartsTheLinkUntilTheWaitEndsWithTheLastFailure) {
    forgottenAndAdvertising(10);
    // Read before the call, so the deadline can be compared exactly: it counts from the user's
    // request, not from the first failed discovery.
    const platform::DispatchTime start = transport->dispatchNow();
    transport->connectManually(attempt, ipadKey, std::nullopt);
    executor.advance(0.01);
    ASSERT_TRUE(transport->manualConnection);
    // Copied now to show later that reconnecting doesn't move it; a deadline renewed by each
    // restart would let the attempts go on for as long as the old service remains.
    const auto deadline = transport->manualConnection->serviceDiscoveryDeadline;
    ASSERT_TRUE(deadline);
    EXPECT_EQ(*deadline, start + BluetoothTransport::serviceDiscoveryWait);
    executor.advance(1.0);
    EXPECT_GE(willConnects, 2) << "a failed discovery connects again on the next advertisement";
    ASSERT_TRUE(transport->manualConnection);
    EXPECT_EQ(transport->manualConnection->serviceDiscoveryDeadline, deadline) << "kept by the second call";
    EXPECT_TRUE(ended().empty());

    // The steps of 0.01, 1.0 and 1.48 s make 2.49 s, and the next 0.02 s crosses the 2.5 s
    // deadline.
    executor.advance(1.48);  // 10 ms before the deadline
    EXPECT_TRUE(ended().empty());
    executor.advance(0.02);
    EXPECT_EQ(ended(), std::vector<std::optional<std::string>>{"Quillcast Bluetooth service not found"});
    // Exactly one error state, although discovery failed more than once: the failures inside the
    // wait are kept from the user.
    EXPECT_EQ(std::count(states.begin(), states.end(),
                         ConnectionState::error("Quillcast Bluetooth service not found")),
              1);
    EXPECT_FALSE(transport->manualConnection);
    // The notice is dropped together with the attempt, so it doesn't outlast the wait it caused.
    EXPECT_FALSE(transport->forgottenPeer);
    executor.advance(1);
    EXPECT_EQ(ended().size(), 1u);
}

TEST_F(BluetoothRepairingTest, TheNewServiceWithinTheWaitIsPaired) {
    forgottenAndAdvertising(1.0);
    transport->connectManually(attempt, ipadKey, std::nullopt);
    // The new service appears about 0.75 s into the 2.5 s wait, which leaves time for another
    // connection to find it.
    executor.advance(2.0);
    EXPECT_TRUE(ended().empty());
    // One request in all, so the connections that failed to find the service sent none.
    EXPECT_EQ(handshake->requests(), 1) << "the pairing request reached the iPad's new service";
    EXPECT_FALSE(transport->manualConnection) << "the characteristics were found: the wait is over";
    EXPECT_EQ(planAttempt(), attempt);
    // Moves to 4 s after the request, beyond the 2.5 s deadline.
    executor.advance(2.0);
    EXPECT_TRUE(ended().empty()) << "the passed deadline ends nothing";
}

// The setting is the same as for a pairing whose old service is still retiring, but the first
// failed discovery ends a resume. The text arrives by 0.51 s, long before the 2.5 s that a pairing
// would be given.
TEST_F(BluetoothRepairingTest, AResumeNeverWaitsForTheService) {
    forgottenAndAdvertising(10);
    transport->connectManuallyReplacing(attempt, trustKey(1));
    executor.advance(0.01);
    EXPECT_FALSE(transport->manualConnection) << "taken over by the link at once";
    EXPECT_EQ(planAttempt(), attempt);
    executor.advance(0.5);
    EXPECT_EQ(ended(), std::vector<std::optional<std::string>>{"Quillcast Bluetooth service not found"});
}

}  // namespace
}  // namespace quillcast
