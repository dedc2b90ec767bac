/*
 * Ends a Bluetooth link in the ways the Mac can end one (user disconnect, unsubscribe, cancelled
 * manual attempt, failure, cleanup) and checks what is reported, what is called on the radio and
 * what is left in the transport. Links are built in stages, each helper on top of the one before:
 * connected, then subscribed in a chosen phase, then authenticated with its Hello. startTransport
 * has to come before these helpers, and the looping tests call it again for each case. After the
 * setup a test clears the records it will count, since connecting and subscribing leave entries of
 * their own, then ends the link and moves virtual time on by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
using Pause = BluetoothRetryPolicy::Pause;
using platform::SimulatedDevice;

// The helpers that build a link return void because gtest's ASSERT macros compile only in
// functions that return void. Tests may set the transport's fields directly, so a link can be put
// in a state without playing the whole exchange with the iPad.
struct BluetoothLinkEndTest : testing::BluetoothLinkFixture {
    // Connects straight to the paired iPad's key in resume mode, without waiting for an
    // advertisement. With `manual` set the link belongs to that attempt, and its end may have to
    // be reported to the user as a manual event; the default makes an automatic link.
    void connectIPad(std::optional<ManualAttempt> manual = std::nullopt) {
        // Link methods such as connect, unsubscribe, fail and finishLink are run inside onIO here.
        // disconnectSession and cancelManualConnection are called straight from the test instead,
        // and take effect once the executor has run.
        onIO([&] {
            transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, DirectPairingMode::resume,
                               pairedPeer(), std::nullopt, manual, 0);
        });
        executor.advance(0.1);  // the radio connects
    }

    // A connected link whose production service was found and both characteristics notify, in
    // `phase`. The GATT steps are driven here with the transport's delegate detached.
    void subscribedLink(Phase phase, std::optional<ManualAttempt> manual = std::nullopt) {
        connectIPad(manual);
        auto link = transport->peripheral;
        ASSERT_TRUE(link);
        // Without a delegate the discovery and subscription callbacks below do not reach the
        // transport, so it cannot take its own next steps in between and change the phase this
        // helper is about to choose.
        link->setDelegate({});
        // No filter means every service is asked for, so the production one is picked out by UUID
        // afterwards. The list is filled only when the discovery has completed, hence the advance
        // before it is read; the characteristics follow the same pattern.
        onIO([&] { link->discoverServices(std::nullopt); });
        executor.advance(0.1);
        ASSERT_TRUE(link->services());
        std::shared_ptr<platform::CBService> service;
        for (const auto& each : *link->services())
            if (each->uuid() == BluetoothPeer::serviceUUID(BluetoothEndpoint::production)) service = each;
        ASSERT_TRUE(service);
        onIO([&] { link->discoverCharacteristics(std::nullopt, service); });
        executor.advance(0.1);
        ASSERT_TRUE(service->characteristics());
        onIO([&] {
            for (const auto& characteristic : *service->characteristics()) {
                if (characteristic->uuid() == BluetoothPeer::eventUUID(BluetoothEndpoint::production))
                    transport->eventCharacteristic = characteristic;
                if (characteristic->uuid() == BluetoothPeer::controlUUID(BluetoothEndpoint::production))
                    transport->controlCharacteristic = characteristic;
                // Outside both conditions, so each characteristic of the service is subscribed to,
                // while the two the transport needs are also stored in its fields.
                link->setNotifyValue(true, characteristic);
            }
        });
        executor.advance(0.1);
        ASSERT_TRUE(ipad.isSubscribed(BluetoothEndpoint::production));
        // Put back only after the subscriptions were confirmed, so those callbacks are not
        // replayed into the transport. From here on it hears the link again, including the iPad's
        // answers when notifications are turned off.
        link->setDelegate(transport);
        // The transport missed the callbacks from which it would have learnt these, so they are
        // filled in by hand. Unsubscribing depends on them: with nothing marked as notifying, the
        // link is cancelled at once instead of waiting for the iPad.
        transport->selectedService = service;
        transport->eventNotificationsReady = transport->controlNotificationsReady = true;
        transport->endpointSession.phase = phase;
    }

    // The paired iPad authenticated with its Hello: what the user sees as connected.
    void authenticatedLink(std::optional<ManualAttempt> manual = std::nullopt) {
        // The session has to be in the authenticating phase before authenticate is called. No
        // proof or Hello is exchanged: the two flags are set directly, and with the authenticated
        // phase they make a link that disconnectSession will act on.
        subscribedLink(Phase::authenticating, manual);
        onIO([&] {
            ASSERT_TRUE(transport->endpointSession.authenticate(Bytes(16, 1)));
            transport->handshakeComplete = true;
            transport->receivedHello = true;
        });
    }

    // The number a user's disconnect must carry to reach the current link. Read it after the link
    // is set up, as it identifies that link and not the iPad.
    std::uint64_t handoffSession() const { return transport->handoff->session().value; }
    bool hasState(ConnectionState::Kind kind) const {
        return std::any_of(states.begin(), states.end(), [kind](const auto& s) { return s.kind() == kind; });
    }
};

// --- The user's disconnect ------------------------------------------------------------------------------

TEST_F(BluetoothLinkEndTest, AUserDisconnectForAnOlderLinkDoesNothing) {
    startTransport();
    authenticatedLink();
    radio->clearCallLog();
    states.clear();
    // One less than the current number plays a disconnect meant for an earlier link: with session
    // 5 the call carries 4. Acting on it would drop the newer link and mark its iPad as
    // disconnected by the user.
    transport->disconnectSession(handoffSession() - 1);
    executor.runUntilIdle();
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticated);
    EXPECT_FALSE(transport->manuallyDisconnected.contains(ipadKey));
    EXPECT_EQ(calls("setNotifyValue"), 0u);
    EXPECT_TRUE(states.empty());
}

// The session number is the current one here, so it is the missing authentication and Hello that
// make the call do nothing, not a stale number.
TEST_F(BluetoothLinkEndTest, AUserDisconnectNeedsAnAuthenticatedSessionWithItsHello) {
    startTransport();
    subscribedLink(Phase::authenticating);
    transport->disconnectSession(handoffSession());
    executor.runUntilIdle();
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticating);
    EXPECT_FALSE(transport->manuallyDisconnected.contains(ipadKey));
}

// Runs the same disconnect twice and looks at three moments: right after the call, at 0.29 s and
// at 0.3 s. The first shows the report and the two unsubscribes with the link still up, the second
// whether the iPad has let go, the third that the link was cancelled exactly once either way.
TEST_F(BluetoothLinkEndTest, AUserDisconnectReportsTheEndAtOnceAndCancelsOnceTheIPadHasSeenIt) {
    // The iPad either confirms both notifications off (the link may go at once) or never answers
    // (the 0.3 s fallback cancels).
    for (bool confirms : {true, false}) {
        startTransport();
        // Gives the check further down, that the iPad is gone from seenPeripherals, an entry to
        // remove; setManual does the same for manualConnection.
        seen(ipadKey);
        // Both characteristics must answer while authenticatedLink subscribes, or its subscription
        // check fails. The silent reply is therefore set only afterwards, where it affects just
        // the unsubscribe.
        for (auto uuid : {BluetoothPeer::eventUUID(BluetoothEndpoint::production),
                          BluetoothPeer::controlUUID(BluetoothEndpoint::production)})
            ipad.device().setNotifyReply(uuid, SimulatedDevice::NotifyReply::ok);
        authenticatedLink();
        if (!confirms)
            for (auto uuid : {BluetoothPeer::eventUUID(BluetoothEndpoint::production),
                              BluetoothPeer::controlUUID(BluetoothEndpoint::production)})
                ipad.device().setNotifyReply(uuid, SimulatedDevice::NotifyReply::none);
        setManual(pairedPeer());
        radio->clearCallLog();
        logCapture.clear();
        states.clear();

        transport->disconnectSession(handoffSession());
        // Runs the work already queued but stops short of the fallback, so the checks that follow
        // see the time between the report and the link's end.
        executor.runUntilIdle();
        EXPECT_TRUE(transport->manuallyDisconnected.contains(ipadKey)) << confirms;
        EXPECT_FALSE(transport->manualConnection) << confirms;
        EXPECT_EQ(transport->endpointSession.phase, Phase::ending) << confirms;
        ASSERT_EQ(states.size(), 1u) << confirms;
        EXPECT_EQ(states.back(), ConnectionState::disconnected())
            << confirms << ": reported before the link ends";
        // Two calls in total and two with enabled=false: both turn notifications off and nothing
        // is subscribed anew.
        EXPECT_EQ(calls("setNotifyValue"), 2u) << confirms;
        EXPECT_EQ(calls("enabled=false"), 2u) << confirms;
        EXPECT_EQ(calls("cancelPeripheralConnection"), 0u) << confirms;
        EXPECT_FALSE(transport->seenPeripherals.contains(ipadKey))
            << "a new link waits for a fresh advertisement";
        EXPECT_EQ(logged(attemptLine("ble_unsubscribe", transport->endpointSession.generation, " count=2")),
                  1u)
            << confirms;

        // 0.3 - 0.01 = 0.29 s, the last look before the fallback. An iPad that confirms is no
        // longer subscribed by now; a silent one still is, so only the timer can end its link.
        executor.advance(BluetoothTransport::unsubscribeTimeout - 0.01);
        EXPECT_EQ(ipad.isSubscribed(BluetoothEndpoint::production), !confirms);
        executor.advance(0.01);
        // In the confirming case a count of one also shows that the fallback adds no second cancel
        // to the one the confirmation brought.
        EXPECT_EQ(calls("cancelPeripheralConnection"), 1u) << confirms << ": by 0.3 s at the latest";
        EXPECT_NE(transport->endpointSession.phase, Phase::ending) << confirms;
        // The link's end, then the search for other iPads goes on (this one stays user-disconnected).
        ASSERT_GE(states.size(), 2u) << confirms;
        // states[0] was the report made at the call and states[1] comes from the link's end, so a
        // user disconnect reports disconnected twice before any discovering.
        EXPECT_EQ(states[1], ConnectionState::disconnected()) << confirms;
        for (std::size_t i = 2; i < states.size(); ++i)
            EXPECT_EQ(states[i], ConnectionState::discovering()) << confirms;
    }
}

TEST_F(BluetoothLinkEndTest, TheTransportReleasedByTheDisconnectReportLeavesNothingBehindToFire) {
    startTransport();
    authenticatedLink();
    // Only watches the transport. A shared pointer here would keep it alive and hide whether a
    // queued block or timer still owns it.
    std::weak_ptr<BluetoothTransport> weak = transport;
    // Drops the fixture's pointer from inside the transport's own report, the earliest moment an
    // owner can react to the disconnect, while the rest of the disconnect is still to run.
    transport->onState = [this](const ConnectionState&) { transport.reset(); };
    transport->disconnectSession(handoffSession());
    executor.runUntilIdle();
    ASSERT_TRUE(weak.expired());
    radio->clearCallLog();
    // Long enough for the unsubscribe fallback and the cancel watchdog one after the other, so
    // either would have shown itself in the call log.
    executor.advance(BluetoothTransport::unsubscribeTimeout + BluetoothTransport::cancelWatchdogDelay);
    EXPECT_EQ(calls("cancelPeripheralConnection"), 0u) << "the released transport's timer does nothing";
}

TEST_F(BluetoothLinkEndTest, ManualEventsReachTheCallbackOnlyWhenOneIsSet) {
    startTransport();
    const BluetoothPairingPrompt prompt{Bytes(16, 9), ipadKey, "Studio iPad", "123456", {}};
    transport->deliverManualPrompt(attempt, prompt);
    transport->deliverManualEnded(attempt, "Bluetooth pairing timed out");
    ASSERT_EQ(manualEvents.size(), 2u);
    EXPECT_EQ(manualEvents[0].second, ManualConnectionEvent::prompt(prompt));
    EXPECT_EQ(manualEvents[1].second, ManualConnectionEvent::ended("Bluetooth pairing timed out"));
    // With no callback set the event is dropped and the count stays at two.
    transport->onManualEvent = nullptr;
    transport->deliverManualEnded(attempt, std::nullopt);
    EXPECT_EQ(manualEvents.size(), 2u);
}

TEST_F(BluetoothLinkEndTest, ASecondUnsubscribeDoesNothing) {
    startTransport();
    authenticatedLink();
    radio->clearCallLog();
    // Both calls share one block, so no confirmation from the iPad can come between them. The
    // second must neither repeat the two setNotifyValue calls, which would make four, nor cut the
    // wait short, nor start another fallback that cancels again.
    onIO([&] {
        transport->unsubscribe();
        transport->unsubscribe();
    });
    EXPECT_EQ(calls("setNotifyValue"), 2u);
    EXPECT_EQ(logged("ble_unsubscribe"), 1u);
    EXPECT_EQ(calls("cancelPeripheralConnection"), 0u);
    executor.advance(BluetoothTransport::unsubscribeTimeout);
    EXPECT_EQ(calls("cancelPeripheralConnection"), 1u);
}

// With no notification to turn off there is no confirmation to wait for, so the link skips the
// ending phase and its timer and goes straight to cancelling. The last case is in the
// authenticated phase, which shows that a late phase alone does not bring the wait.
TEST_F(BluetoothLinkEndTest, UnsubscribingBeforeTheLinkSubscribesOrWithoutNotificationsCancelsAtOnce) {
    struct Case {
        const char* name;
        Phase phase;
        bool subscribed;
    };
    for (const Case& c : std::vector<Case>{{"connecting", Phase::connecting, false},
                                           {"discovering services", Phase::discoveringServices, false},
                                           {"nothing notifies", Phase::authenticated, false}}) {
        startTransport();
        // Stops at the connected stage on purpose: subscribedLink would set the ready flags, and
        // with them unsubscribe would wait.
        connectIPad();
        transport->endpointSession.phase = c.phase;
        radio->clearCallLog();
        states.clear();
        onIO([&] { transport->unsubscribe(); });
        EXPECT_EQ(calls("setNotifyValue"), 0u) << c.name;
        EXPECT_EQ(calls("cancelPeripheralConnection"), 1u) << c.name;
        EXPECT_EQ(transport->endpointSession.phase, Phase::cancelling) << c.name;
        EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()}) << c.name;
        EXPECT_FALSE(transport->unsubscribeTimer) << c.name;
    }
}

TEST_F(BluetoothLinkEndTest, TheFallbackTimerOfAnEndedLinkDoesNothingToTheNextLink) {
    startTransport();
    authenticatedLink();
    onIO([&] { transport->unsubscribe(); });
    // Taken while the link still exists, as it is the value its fallback timer would carry.
    const std::uint64_t generation = transport->endpointSession.generation;
    onIO([&] { transport->disconnect(ConnectionState::disconnected(), false); });
    EXPECT_FALSE(transport->unsubscribeTimer) << "the reset cancels it";
    EXPECT_TRUE(transport->pendingUnsubscriptions.empty());
    radio->clearCallLog();
    // Calls the handler by hand, as if it had already been queued when the reset cancelled the
    // timer. The log was cleared just before, so the cancel made by the disconnect itself is not
    // counted.
    onIO([&] { transport->unsubscribeTimerFired(generation); });
    EXPECT_EQ(calls("cancelPeripheralConnection"), 0u);
}

// --- Cancelling a manual attempt -------------------------------------------------------------------------

TEST_F(BluetoothLinkEndTest, CancellingAManualAttemptThatWaitsTouchesNoLink) {
    startTransport();
    setManual(pairedPeer());
    std::vector<std::optional<BluetoothDiscoveryKey>> pending;
    transport->onPendingManualConnectionChanged = [&](const auto& key) { pending.push_back(key); };
    radio->clearCallLog();
    states.clear();
    // Same iPad, name and transport as the waiting attempt, with only a fresh random id: an
    // attempt is matched by its identity, not by the iPad it is for.
    ManualAttempt other{platform::UUID::random(), ipadKey, "Studio iPad", TransportKind::bluetooth};
    transport->cancelManualConnection(other);
    executor.runUntilIdle();
    EXPECT_TRUE(transport->manualConnection) << "another attempt is left alone";

    transport->cancelManualConnection(attempt);
    executor.runUntilIdle();
    EXPECT_FALSE(transport->manualConnection);
    // Exactly one entry, without a key: the waiting attempt was withdrawn once, and the cancel for
    // the other attempt announced nothing.
    EXPECT_EQ(pending, (std::vector<std::optional<BluetoothDiscoveryKey>>{std::nullopt}));
    EXPECT_TRUE(radio->callLog().empty());
    EXPECT_TRUE(states.empty());
    // An attempt cancelled while it waits brings no ended event, unlike one that already has a
    // link, which brings exactly one.
    EXPECT_TRUE(manualEvents.empty());
}

TEST_F(BluetoothLinkEndTest, CancellingAManualAttemptWithALinkEndsIt) {
    struct Case {
        const char* name;
        std::optional<DirectPairingMode> pairing;
        bool userDisconnected;
    };
    // Only cancelling a new pairing also marks the iPad as disconnected by the user. Cancelling
    // before the handshake or during a resume ends the link but leaves the iPad unmarked.
    for (const Case& c : std::vector<Case>{{"before the handshake", std::nullopt, false},
                                           {"a resume under way", DirectPairingMode::resume, false},
                                           {"a new pairing under way", DirectPairingMode::pair, true}}) {
        startTransport();
        subscribedLink(Phase::authenticating, attempt);
        if (c.pairing) {
            transport->pairingAttempt = std::make_shared<BluetoothTransport::PairingAttempt>();
            transport->pairingAttempt->mode = *c.pairing;
            transport->pairingAttempt->discoveryKey = ipadKey;
        }
        radio->clearCallLog();
        states.clear();
        transport->cancelManualConnection(attempt);
        executor.runUntilIdle();
        // The link is cancelled without advancing the clock, although both characteristics notify:
        // a cancelled attempt does not wait for the iPad as a user's disconnect does.
        EXPECT_EQ(calls("cancelPeripheralConnection"), 1u) << c.name;
        EXPECT_EQ(transport->manuallyDisconnected.contains(ipadKey), c.userDisconnected) << c.name;
        EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()}) << c.name;
        ASSERT_EQ(manualEvents.size(), 1u) << c.name;
        EXPECT_EQ(manualEvents[0].second, ManualConnectionEvent::ended()) << c.name;
        // The events pile up across the cases, so without this the second case would find two.
        manualEvents.clear();
    }
}

// --- How a link's end reports its manual attempt ----------------------------------------------------------

TEST_F(BluetoothLinkEndTest, ALinkThatEndsBeforeItsHelloReportsItsManualAttemptEnded) {
    struct Case {
        const char* name;
        bool hello;
        std::function<void(BluetoothTransport&)> end;
        std::optional<ManualConnectionEvent> event;
    };
    // An event of nullopt means that no report is expected. A failure passes its text on to the
    // event, while a plain disconnect and the cleanup end the attempt without one. After the Hello
    // the attempt has done its work, so losing the link is no longer reported as its end.
    const std::vector<Case> cases{
        {"a failure", false,
         [](BluetoothTransport& t) { t.fail(Failure::subscribe, "Bluetooth subscription failed"); },
         ManualConnectionEvent::ended("Bluetooth subscription failed")},
        {"a disconnect", false,
         [](BluetoothTransport& t) { t.disconnect(ConnectionState::disconnected(), false); },
         ManualConnectionEvent::ended()},
        {"the link cleanup", false, [](BluetoothTransport& t) { t.finishLink(false); },
         ManualConnectionEvent::ended()},
        {"a failure after the Hello", true,
         [](BluetoothTransport& t) { t.fail(Failure::heartbeatTimeout, "Bluetooth connection lost"); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        startTransport();
        subscribedLink(Phase::authenticating, attempt);
        transport->receivedHello = c.hello;
        manualEvents.clear();
        onIO([&] { c.end(*transport); });
        if (!c.event) {
            EXPECT_TRUE(manualEvents.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(manualEvents.size(), 1u) << c.name;
        EXPECT_EQ(manualEvents[0].first, attempt) << c.name;
        EXPECT_EQ(manualEvents[0].second, *c.event) << c.name;
        // A second cleanup of the same link finds no attempt left to report, so paths that both
        // reach the cleanup cannot tell the user twice.
        onIO([&] { transport->finishLink(false); });
        EXPECT_EQ(manualEvents.size(), 1u) << c.name << ": reported once";
    }
}

TEST_F(BluetoothLinkEndTest, AManualAttemptWhoseManualConnectionStillWaitsReportsForItself) {
    startTransport();
    subscribedLink(Phase::authenticating, attempt);
    // The attempt is now both on the link's plan and still waiting as the manual connection. The
    // link's end then stays silent, even with an error text, but still takes the attempt off the
    // plan.
    setManual(pairedPeer());
    manualEvents.clear();
    onIO([&] { transport->disconnect(ConnectionState::error("Bluetooth pairing timed out"), false); });
    EXPECT_TRUE(manualEvents.empty());
    EXPECT_FALSE(transport->connectionPlan && transport->connectionPlan->manualAttempt);
}

// --- The per-link reset
// ----------------------------------------------------------------------------------------

TEST_F(BluetoothLinkEndTest, AfterAnyLinkEndTheNextLinkStartsWithNothingOfTheOldOne) {
    struct Case {
        const char* name;
        std::function<void(BluetoothLinkEndTest&)> end;
    };
    // Each way is run until its reset has happened. The user's disconnect needs the clock moved by
    // the unsubscribe timeout, as the link outlives the call; a failure and a cancelled attempt
    // reset without that wait.
    const std::vector<Case> cases{
        {"failure",
         [](BluetoothLinkEndTest& f) {
             f.onIO([&] { f.transport->fail(Failure::write, "Bluetooth control message failed"); });
         }},
        {"user disconnect",
         [](BluetoothLinkEndTest& f) {
             f.transport->disconnectSession(f.handoffSession());
             f.executor.advance(BluetoothTransport::unsubscribeTimeout);
         }},
        {"cancelled attempt",
         [](BluetoothLinkEndTest& f) {
             f.transport->cancelManualConnection(f.attempt);
             f.executor.runUntilIdle();
         }},
    };
    for (const Case& c : cases) {
        startTransport();
        // The link carries the attempt so that the cancelled-attempt case has something to match.
        authenticatedLink(attempt);
        // Gives the per-link fields values that differ from their reset state, so one the reset
        // leaves out shows up below: writeGeneration is 7 here and must read 0 afterwards. A new
        // per-link field needs a line in both places.
        onIO([&] {
            auto& t = *transport;
            t.writeQueue.writes.push_back({Bytes{1, 2, 3}, false});
            t.writeQueue.revocationDeadline = t.dispatchNow() + 4.0;
            t.writeInFlight = true;
            t.writeGeneration = 7;
            t.pendingEventAckCount = 3;
            t.pendingActiveAreaPayload = Bytes{'{', '}'};
            t.bufferedSecureFrames.push_back({});
            t.pairingAttempt = std::make_shared<BluetoothTransport::PairingAttempt>();
            t.liveness = {t.uptime(), true};
            t.stabilityCheck = t.ioQueue->asyncAfter(t.dispatchNow() + 10.0, [] {});
            t.heartbeatTimer = platform::DispatchSourceTimer::make(t.ioQueue);
            t.revocationTimer = platform::DispatchSourceTimer::make(t.ioQueue);
            t.writeReadinessTimer = t.ioQueue->asyncAfter(t.dispatchNow() + 1.0, [] {});
        });
        // Kept because the transport lets go of its own pointer. Letting go is not enough: the
        // queued block must also be cancelled, or it could still run during the next link.
        const auto stabilityCheck = transport->stabilityCheck;
        const std::uint64_t sequence = transport->handshakeTimeoutSequence;
        c.end(*this);
        const auto& t = *transport;
        EXPECT_TRUE(t.writeQueue.writes.empty()) << c.name;
        EXPECT_FALSE(t.writeQueue.revocationDeadline) << c.name;
        EXPECT_FALSE(t.writeInFlight) << c.name;
        EXPECT_EQ(t.writeGeneration, 0u) << c.name;
        EXPECT_EQ(t.pendingEventAckCount, 0) << c.name;
        EXPECT_FALSE(t.pendingActiveAreaPayload) << c.name;
        EXPECT_TRUE(t.bufferedSecureFrames.empty()) << c.name;
        EXPECT_FALSE(t.pairingAttempt) << c.name;
        EXPECT_FALSE(t.handshakeComplete || t.receivedHello) << c.name;
        EXPECT_FALSE(t.liveness.lastActivity || t.liveness.deferredProbe) << c.name;
        EXPECT_FALSE(t.stabilityCheck || t.heartbeatTimer || t.revocationTimer || t.writeReadinessTimer ||
                     t.unsubscribeTimer || t.handshakeTimeout)
            << c.name;
        EXPECT_TRUE(stabilityCheck->isCancelled()) << c.name;
        EXPECT_FALSE(t.selectedService || t.eventCharacteristic || t.controlCharacteristic) << c.name;
        EXPECT_FALSE(t.eventNotificationsReady || t.controlNotificationsReady) << c.name;
        // This counter has to grow, not return to zero. If it was 4, a deadline already under way
        // carries 4 and no longer matches once the counter is 5 or more; starting over could make
        // an old number match again.
        EXPECT_GT(t.handshakeTimeoutSequence, sequence) << c.name << ": a deadline under way is stale";
    }
}

}  // namespace
}  // namespace quillcast
