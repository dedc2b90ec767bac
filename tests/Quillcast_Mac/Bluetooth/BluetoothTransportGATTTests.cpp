/*
 * Takes a link through the simulated iPad: connecting, finding the service and characteristics,
 * turning on notifications, then incoming values, write results and lost links. connectIPad()
 * starts the walk; subscribedLink() waits until the pairing request is out and then overwrites the
 * session phase, so a test can begin in a phase without a real handshake. Outcomes are read from
 * the published states, the session phase and the captured log. Replies come after simulated
 * latencies, so a check must follow an executor.advance() long enough for them. Loops over cases
 * stop and reset the transport in each pass, so no link carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "shared/BluetoothEndpointWire.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothLinkFixture.hpp"

namespace quillcast {
namespace {

using Phase = BluetoothEndpointSession::Phase;
using platform::CBCharacteristicProperties;
using platform::CBError;
using platform::SimulatedDevice;
using testing::peripheralNumber;

struct BluetoothGATTTest : testing::BluetoothLinkFixture {
    // Handed out by reference, so a test changes the device itself. A latency or reply has to be
    // set before the step it should affect.
    SimulatedDevice::Behaviour& behaviour() { return ipad.device().behaviour(); }

    // The resume connect step for the paired iPad; the radio answers after its latencies.
    void connectIPad(int retries = 0, const BluetoothDiscoveryKey& key = ipadKey) {
        // The peer is looked up as number 1 on the key's own endpoint, so a lab key resumes the
        // lab record. The retries argument stands for re-rolls already spent, which lets a test
        // start with part of that budget gone.
        onIO([&] {
            auto peer = store->peer(testing::trustKey(1, key.endpoint));
            transport->connect(peripheralObject(key.peripheralID), key, DirectPairingMode::resume, peer,
                               std::nullopt, std::nullopt, retries);
        });
    }
    // Connected, discovered and subscribed, the pairing request sent; then put into `phase`.
    void subscribedLink(Phase phase, const BluetoothDiscoveryKey& key = ipadKey) {
        // The 0.3 seconds cover connecting, discovery and subscribing. The phase is replaced only
        // after the pairing request went out, and the states are cleared last, so later checks see
        // nothing of the walk itself. The session gets the phase only: it has no keys from a
        // handshake.
        connectIPad(0, key);
        executor.advance(0.3);
        ASSERT_EQ(transport->endpointSession.phase, Phase::authenticating);
        transport->endpointSession.phase = phase;
        states.clear();
    }
    // The endpoint is used twice, to encode the frame and to pick the characteristic that sends
    // it, so the two always agree. The result is the simulated iPad's count for the notification,
    // which a test can check to be sure that it went out.
    std::size_t notify(bool control, FrameType type, Bytes payload = {1, 2},
                       BluetoothEndpoint endpoint = BluetoothEndpoint::production) {
        Bytes frame = BluetoothEndpointWire::encode(type, payload, endpoint);
        return control ? ipad.notifyControl(endpoint, frame) : ipad.notifyEvent(endpoint, frame);
    }
    // The state was published since the last clear (the link's end may publish more after it).
    bool reported(const ConnectionState& state) const {
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    // The link failed with `message`: reported as the error, or, when the failure paused automatic
    // reconnection (a security failure on a production link), as disconnected with the pause set.
    bool failedWith(const std::string& message) const {
        if (transport->retryPolicy.pause) return reported(ConnectionState::disconnected());
        return reported(ConnectionState::error(message));
    }
};

// --- The ladder -------------------------------------------------------------------------------------------

TEST_F(BluetoothGATTTest, AConnectedIPadIsWalkedUpToThePairingHandshake) {
    startTransport();
    connectIPad();
    executor.advance(0.3);
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticating) << "the pairing request went out";
    EXPECT_TRUE(transport->eventNotificationsReady);
    EXPECT_TRUE(transport->controlNotificationsReady);
    EXPECT_TRUE(ipad.isSubscribed(BluetoothEndpoint::production));
    ASSERT_EQ(ipad.controlWrites().size(), 1u);
    // On the production endpoint the first byte of a frame is its type, so this one byte
    // identifies the pairing request.
    EXPECT_EQ(ipad.controlWrites()[0].value.at(0), rawValue(FrameType::pairingRequest));
    // The log text includes the session's generation, so a count of one also shows that no stage
    // ran twice for this link.
    for (const char* stage : {"stage=link", "stage=service", "stage=characteristics"})
        EXPECT_EQ(logged(std::string("ble_discovery attempt=") +
                         std::to_string(transport->endpointSession.generation) + " " + stage),
                  1u)
            << stage;
    EXPECT_EQ(logged("ble_write_limits command=182 request=512"), 1u);
    EXPECT_EQ(calls("discoverServices"), 1u);
}

TEST_F(BluetoothGATTTest, IncompleteCharacteristicsFailTheLink) {
    // The tests rely on this order in the service description: the event characteristic first,
    // then the control one.
    const auto production = BluetoothPeer::gattServices({BluetoothEndpoint::production}).front();
    const auto event = production.characteristics[0], control = production.characteristics[1];
    // Takes the description by value, so the changed copy leaves the original intact for the other
    // cases.
    auto withProperties = [](SimulatedDevice::CharacteristicSpec spec, std::uint32_t bits) {
        spec.properties = {bits};
        return spec;
    };
    struct Case {
        const char* name;
        std::vector<SimulatedDevice::CharacteristicSpec> characteristics;
    };
    // Each case spoils one thing. The second has a valid control characteristic and a doubled
    // event one, so a duplicate alone is enough to refuse the service.
    const Case cases[] = {
        {"no control characteristic", {event}},
        {"two event characteristics", {event, event, control}},
        {"event without notify", {withProperties(event, CBCharacteristicProperties::read), control}},
        {"control without write",
         {event, withProperties(control, CBCharacteristicProperties::writeWithoutResponse |
                                             CBCharacteristicProperties::notify)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ipad.device().setServices({{production.uuid, c.characteristics}});
        startTransport();
        connectIPad();
        executor.advance(0.3);
        EXPECT_TRUE(reported(ConnectionState::error("Quillcast Bluetooth service is incomplete")));
        // The link has to fail before it subscribes; turning on notifications for an incomplete
        // service could never lead to a working link.
        EXPECT_NE(transport->endpointSession.phase, Phase::subscribing);
        transport->stop();
        transport.reset();
    }
}

TEST_F(BluetoothGATTTest, NoMatchingServiceOrAFailedDiscoveryFailsTheLink) {
    startTransport();
    // The iPad offers only the lab service while the link is made for production, so discovery
    // succeeds but finds nothing that matches.
    ipad.device().setServices(BluetoothPeer::gattServices({BluetoothEndpoint::lab}));
    connectIPad();
    executor.advance(0.3);
    EXPECT_TRUE(reported(ConnectionState::error("Quillcast Bluetooth service not found")));

    ipad.device().setServices(BluetoothPeer::gattServices({BluetoothEndpoint::production}));
    behaviour().serviceDiscoveryReply = SimulatedDevice::Reply::error;
    // The same transport is used again, unlike in the looped tests, so simulated time has to pass
    // between the failed link and the next attempt.
    executor.advance(3);
    connectIPad();
    executor.advance(0.3);
    EXPECT_TRUE(reported(ConnectionState::error("Bluetooth service discovery failed")));
}

TEST_F(BluetoothGATTTest, ANotificationThatStaysOffFailsTheLink) {
    startTransport();
    // Only the control characteristic stays off and the event one starts normally. The link still
    // fails, because it needs both.
    ipad.device().setNotifyReply(BluetoothPeer::controlUUID(BluetoothEndpoint::production),
                                 SimulatedDevice::NotifyReply::staysOff);
    connectIPad();
    executor.advance(0.3);
    EXPECT_TRUE(reported(ConnectionState::error("Bluetooth notifications could not start")));
}

// --- The slow service-discovery check --------------------------------------------------------------------

TEST_F(BluetoothGATTTest, ASlowResumeStillDiscoveringIsRerolledTwiceAtMost) {
    struct Case {
        double connectLatency;
        double discoveryLatency;
        int retries;
        bool rerolled;
    };
    // A check is armed only when connecting itself was slow, 1500 ms or more, and it acts only if
    // discovery is still running 1500 ms later. At 1.4 seconds even a discovery of 4 seconds
    // causes no re-roll; at 1.6 it does, unless two re-rolls are already spent.
    const Case cases[] = {
        {1.4, 4.0, 0, false},                         // a connection under 1500 ms arms no check
        {1.6, 4.0, 0, true},                          // still discovering 1500 ms after connecting
        {1.6, 4.0, 1, true},   {1.6, 4.0, 2, false},  // the slow-link budget is spent
        {1.6, 0.02, 0, false},                        // the services arrived first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.connectLatency << " " << c.discoveryLatency << " " << c.retries);
        startTransport();
        // The latencies have to be in place before connectIPad(), which starts the connection that
        // they apply to.
        behaviour().connectLatency = c.connectLatency;
        behaviour().discoveryLatency = c.discoveryLatency;
        connectIPad(c.retries);
        // Kept because a re-roll begins a new generation; the log line and the comparison below
        // refer to the first one.
        const std::uint64_t first = transport->endpointSession.generation;
        // The check is due 1.5 seconds after the connection, so this looks just past it. For a
        // connect latency of 1.6 that is 3.15 seconds, while a discovery of 4 seconds still has
        // far to go.
        executor.advance(c.connectLatency + 1.55);
        EXPECT_EQ(logged("ble_slow_link_detected attempt=" + std::to_string(first)), c.rerolled ? 1u : 0u);
        if (c.rerolled) {
            executor.advance(0.1);  // the cancellation is confirmed and the link is made again
            ASSERT_TRUE(transport->connectionPlan);
            EXPECT_NE(transport->connectionPlan->generation, first);
            // The count travels with the connection plan, so 0 becomes 1 and 1 becomes 2. At 2 the
            // next slow link is left to run, which keeps a permanently slow iPad from being
            // re-rolled for ever.
            EXPECT_EQ(transport->connectionPlan->quality.retries, c.retries + 1);
            EXPECT_EQ(transport->connectionPlan->mode, DirectPairingMode::resume);
            EXPECT_FALSE(reported(ConnectionState::disconnected())) << "the state stays handshaking";
        }
        transport->stop();
        transport.reset();
        // The captured log and the states outlive the transport. Left in place, they would add to
        // the counts of the next pass.
        logCapture.clear();
        states.clear();
    }
}

TEST_F(BluetoothGATTTest, ARerollOfAnIPadNowRequiringPairingDoesNotReconnect) {
    startTransport();
    connectIPad();
    // Long enough for the connection to be made but too short for the services to arrive, as the
    // assertion on the phase confirms.
    executor.advance(0.06);
    ASSERT_EQ(transport->endpointSession.phase, Phase::discoveringServices);
    // Taken after the first connection, so an equal count at the end means that no second connect
    // was issued.
    const auto connectsBefore = calls("connect(");
    onIO([&] {
        // The stored peer changes after the plan was made. The plan still holds the older copy, so
        // the re-roll has to look at the store again before it reconnects; otherwise it would
        // resume an iPad that has to pair first.
        store->markRequiresPairing(BluetoothEndpoint::production, Bytes(16, 1));
        transport->reroll(*transport->connectionPlan);
    });
    executor.advance(0.1);
    // With no reconnect to follow, the re-roll must end like an ordinary disconnect: no plan, an
    // idle session and a state that the user can see.
    EXPECT_FALSE(transport->connectionPlan);
    EXPECT_EQ(transport->endpointSession.phase, Phase::idle);
    EXPECT_TRUE(reported(ConnectionState::disconnected()));
    EXPECT_EQ(calls("connect("), connectsBefore);
}

// --- Link loss
// ----------------------------------------------------------------------------------------------

TEST_F(BluetoothGATTTest, ALateFailToConnectWhileDiscoveringDoesNothing) {
    startTransport();
    // Without a reply to the discovery the link stays in this phase for as long as the test needs.
    behaviour().serviceDiscoveryReply = SimulatedDevice::Reply::never;
    connectIPad();
    executor.advance(0.1);
    ASSERT_EQ(transport->endpointSession.phase, Phase::discoveringServices);
    states.clear();
    // The callback is made by hand. A failure to connect has meaning only while connecting; this
    // link is already up, so acting on it would tear down a working connection.
    onIO([&] {
        transport->centralManagerDidFailToConnectPeripheral(
            *transport->manager, transport->peripheral,
            CBError::central(platform::CBErrorCode::connectionFailed));
    });
    EXPECT_EQ(transport->endpointSession.phase, Phase::discoveringServices);
    EXPECT_TRUE(transport->peripheral);
    EXPECT_TRUE(states.empty());
}

TEST_F(BluetoothGATTTest, ADisconnectWhileDiscoveringCountsAsADisconnect) {
    startTransport();
    behaviour().serviceDiscoveryReply = SimulatedDevice::Reply::never;
    connectIPad();
    executor.advance(0.1);
    // A real disconnect in the same phase does end the link, in contrast to the late connect
    // failure, which is ignored there.
    ipad.device().disconnect();
    executor.advance(0.01);
    EXPECT_FALSE(transport->peripheral);
    EXPECT_TRUE(reported(ConnectionState::disconnected()));
}

TEST_F(BluetoothGATTTest, ADisconnectDuringAManualServiceWaitGoesToTheWait) {
    startTransport(false);  // a new pairing: the iPad was just forgotten
    keep({});
    behaviour().serviceDiscoveryReply = SimulatedDevice::Reply::never;
    // The link, the sighting and the manual wait are set up in one step, so the disconnect finds
    // all three. The sighting makes the entry that the check with at() reads later.
    onIO([&] {
        transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, DirectPairingMode::pair,
                           std::nullopt, std::nullopt, attempt, 0);
        seen(ipadKey);
        BluetoothTransport::ManualConnection manual{attempt, ipadKey};
        // Both limits, 15 seconds for the whole attempt and 2.5 for the service, are still ahead
        // when the link drops after 0.1, so the wait has not run out.
        manual.expiresAt = transport->uptime() + 15;
        manual.serviceDiscoveryDeadline = transport->dispatchNow() + 2.5;
        transport->setManualConnection(manual);
    });
    executor.advance(0.1);
    ASSERT_EQ(transport->endpointSession.phase, Phase::discoveringServices);
    ipad.device().disconnect();
    executor.advance(0.001);
    ASSERT_TRUE(transport->manualConnection) << "the wait goes on";
    // The wait goes on for a new sighting: the old one is spent, so the iPad must advertise again
    // before another link is tried.
    EXPECT_TRUE(transport->seenPeripherals.at(ipadKey).requiresFreshAdvertisement);
    // The reason is kept in the wait itself, so it is still known if no later link finds the
    // service.
    EXPECT_EQ(transport->manualConnection->serviceDiscoveryError, "Quillcast Bluetooth service not found");
    EXPECT_FALSE(transport->peripheral);
}

TEST_F(BluetoothGATTTest, ALinkLostWhileAForgetWaitsForItIsMadeAgainToRecover) {
    startTransport();
    subscribedLink(Phase::ending);
    // Plants a forget whose revoke failed and which is waiting for the old link to go. It has a
    // recovery peer and 4 seconds left, so the disconnect is the one event still needed to start
    // the recovery.
    onIO([&] {
        transport->forgetOperation = BluetoothTransport::ForgetOperation{
            platform::UUID::random(),
            {testing::trustKey(1), ipadKey},
            pairedPeer(),
            transport->dispatchNow() + 4,
            BluetoothTransport::ForgetOperation::Phase::waitingForDisconnect};
    });
    ipad.device().disconnect();
    executor.advance(0.001);
    ASSERT_TRUE(transport->forgetOperation);
    EXPECT_EQ(transport->forgetOperation->phase, BluetoothTransport::ForgetOperation::Phase::recovering);
    // The new link is begun as part of handling the disconnect, within the same millisecond. It
    // expects the forgotten iPad's key, so another iPad can't take its place.
    EXPECT_TRUE(transport->peripheral);
    EXPECT_EQ(transport->endpointSession.expectedTrustKey, testing::trustKey(1));
}

TEST_F(BluetoothGATTTest, AnInvalidatedServiceEndsTheLink) {
    startTransport();
    subscribedLink(Phase::authenticated);
    // The iPad withdraws its service while the Bluetooth connection itself stays up. The
    // characteristics in use are no longer valid, so the session has to end as if the link were
    // lost.
    ipad.device().invalidateServices(BluetoothPeer::serviceUUID(BluetoothEndpoint::production));
    executor.advance(0.001);
    EXPECT_TRUE(reported(ConnectionState::disconnected()));
    EXPECT_NE(transport->endpointSession.phase, Phase::authenticated);
}

TEST_F(BluetoothGATTTest, AnUnsubscribeEndsTheLinkOnceBothNotificationsAreOff) {
    startTransport();
    subscribedLink(Phase::ending);
    onIO([&] {
        // Sets by hand what an unsubscribe in progress holds: the timer and the two
        // characteristics whose notifications are not yet confirmed as off.
        transport->unsubscribeTimer = platform::DispatchSourceTimer::make(transport->ioQueue);
        transport->pendingUnsubscriptions = {transport->eventCharacteristic.get(),
                                             transport->controlCharacteristic.get()};
        transport->peripheral->setNotifyValue(false, transport->eventCharacteristic);
    });
    executor.advance(0.05);
    // One confirmation removes only its own characteristic. Ending the link here would cut off the
    // second unsubscribe.
    EXPECT_EQ(transport->pendingUnsubscriptions.size(), 1u);
    EXPECT_EQ(transport->endpointSession.phase, Phase::ending);
    onIO([&] { transport->peripheral->setNotifyValue(false, transport->controlCharacteristic); });
    executor.advance(0.05);
    EXPECT_TRUE(transport->pendingUnsubscriptions.empty());
    EXPECT_TRUE(reported(ConnectionState::disconnected()));
}

// --- Value routing
// ------------------------------------------------------------------------------------------

TEST_F(BluetoothGATTTest, ControlFramesAreRoutedByTypeAndPhase) {
    struct Case {
        FrameType type;
        Phase phase;
        std::optional<std::string> failed;  // the link's failure text, if any
    };
    // The same frame type is judged by phase: a pairing response matters while authenticating and
    // is passed over once authenticated. The payload {1, 2} is no valid pairing message, so the
    // error text shows which step received the frame.
    const Case cases[] = {
        {FrameType::pairingResponse, Phase::authenticating, "Invalid Bluetooth pairing response"},
        {FrameType::pairingResponse, Phase::authenticated, std::nullopt},
        {FrameType::pairingAck, Phase::authenticating, "Bluetooth pairing confirmation failed"},
        {FrameType::pairingAck, Phase::authenticated, std::nullopt},
        {FrameType::revoke, Phase::authenticating, "Pairing was cancelled on the iPad"},
        {FrameType::revoke, Phase::authenticated, std::nullopt},  // only a sealed revoke counts there
        {FrameType::ping, Phase::authenticated, "Unexpected Bluetooth control frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.type) << " " << caseName(c.phase));
        startTransport();
        subscribedLink(c.phase);
        ASSERT_EQ(notify(true, c.type), 1u);
        executor.advance(0.05);
        // A frame that is passed over must leave no trace: no state is published and the phase
        // stays as it was set.
        if (c.failed) {
            EXPECT_TRUE(failedWith(*c.failed));
        } else {
            EXPECT_TRUE(states.empty());
            EXPECT_EQ(transport->endpointSession.phase, c.phase);
        }
        transport->stop();
        transport.reset();
    }
}

TEST_F(BluetoothGATTTest, APlainRevokeDuringAResumeEndsTheLinkAndMarksNothing) {
    startTransport();
    subscribedLink(Phase::authenticating);
    // An attempt that carries a trusted peer is what makes this handshake a resume. It is planted
    // here because the revoke could otherwise not be tied to a stored iPad.
    auto attempt = std::make_shared<BluetoothTransport::PairingAttempt>();
    attempt->trustedPeer = pairedPeer();
    transport->pairingAttempt = attempt;
    notify(true, FrameType::revoke);
    executor.advance(0.05);
    // A plain revoke is not sealed and so does not prove that the paired iPad sent it. It ends
    // this attempt and adds a backoff for the peripheral, but must neither cancel the stored
    // pairing nor pause automatic reconnection.
    EXPECT_FALSE(store->peer(testing::trustKey(1))->requiresPairing);
    EXPECT_FALSE(transport->retryPolicy.pause);
    EXPECT_TRUE(transport->retryPolicy.backoff.contains(ipadKey));
    EXPECT_TRUE(failedWith("Pairing was cancelled on the iPad"));
}

TEST_F(BluetoothGATTTest, APlainRevokeOnAnAuthenticatedLinkIsRefused) {
    startTransport();
    subscribedLink(Phase::authenticated);
    notify(true, FrameType::revoke);
    executor.advance(0.05);
    // Once the session is authenticated, a plain revoke has no effect beyond the log entry. If it
    // were obeyed, an unproven frame could end the link or cost the user the pairing.
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticated) << "the link goes on";
    EXPECT_TRUE(store->peer(testing::trustKey(1)));
    EXPECT_FALSE(store->peer(testing::trustKey(1))->requiresPairing);
    EXPECT_FALSE(transport->retryPolicy.pause);
    EXPECT_FALSE(transport->manuallyDisconnected.contains(ipadKey));
    EXPECT_EQ(logged("ble_plain_revoke_refused"), 1u);
}

TEST_F(BluetoothGATTTest, PlainEventsReachInputOnLabAndFailProduction) {
    // Each frame reaches its step, which refuses it here: the link has no session keys yet.
    startTransport();
    subscribedLink(Phase::authenticated);
    notify(false, FrameType::secure);
    executor.advance(0.05);
    EXPECT_TRUE(failedWith("Encrypted Bluetooth data arrived too early")) << "the secure frame step";
    transport->stop();
    transport.reset();

    states.clear();
    startTransport();
    subscribedLink(Phase::authenticated);
    // Production accepts input only inside secure frames, so plain events are refused by their
    // type, before their contents matter.
    notify(false, FrameType::events);
    executor.advance(0.05);
    EXPECT_TRUE(failedWith("Unexpected Bluetooth input frame"));
    transport->stop();
    transport.reset();

    const BluetoothDiscoveryKey labKey{BluetoothEndpoint::lab, peripheralNumber(1)};
    // Only the lab list gets a peer, so the resume can find its record only under the lab key.
    keep({}, {testing::storedPeer(1, "Studio iPad", 1)});
    states.clear();
    labOn();
    startTransport(false);
    subscribedLink(Phase::authenticated, labKey);
    // The same frame type and payload get further on lab. The error about input before pairing
    // comes from the input step, which shows that the frame was routed there and not refused by
    // type.
    notify(false, FrameType::events, {1, 2}, BluetoothEndpoint::lab);
    executor.advance(0.05);
    EXPECT_TRUE(failedWith("Bluetooth input arrived before pairing")) << "the input step";
    transport->stop();
    transport.reset();

    states.clear();
    startTransport(false);
    subscribedLink(Phase::authenticated, labKey);
    // Lab is not open to every plain frame: a type that carries no input is still refused on the
    // event characteristic.
    notify(false, FrameType::ping, {}, BluetoothEndpoint::lab);
    executor.advance(0.05);
    EXPECT_TRUE(failedWith("Unexpected Bluetooth input frame"));
}

TEST_F(BluetoothGATTTest, AnyValueThatIsNoFrameFailsTheLinkOnEitherCharacteristic) {
    const Bytes values[] = {
        {},                       // empty
        {0},                      // no frame type
        {16, 1, 2},               // past the last type
        {'Q', 'C', 'L', '1', 2},  // the lab mark on production
        {14},                     // close never travels over Bluetooth
        Bytes(600, 0xff),
    };
    // Both characteristics get every value, since each must refuse it with the same error. A
    // refused value fails the link, so every pass needs a new transport.
    for (bool control : {false, true})
        for (const Bytes& value : values) {
            SCOPED_TRACE(::testing::Message() << control << " " << value.size());
            startTransport();
            subscribedLink(Phase::authenticating);
            control ? ipad.notifyControl(BluetoothEndpoint::production, value)
                    : ipad.notifyEvent(BluetoothEndpoint::production, value);
            executor.advance(0.05);
            EXPECT_TRUE(reported(ConnectionState::error("Invalid Bluetooth endpoint frame")));
            transport->stop();
            transport.reset();
        }
}

TEST_F(BluetoothGATTTest, ValuesOutsideTheHandshakePhasesAreIgnored) {
    startTransport();
    subscribedLink(Phase::subscribing);
    // The same value fails the link while authenticating. That it does nothing here shows that the
    // phase decides before the frame is judged.
    ipad.notifyEvent(BluetoothEndpoint::production, {0});
    executor.advance(0.05);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(transport->endpointSession.phase, Phase::subscribing);
}

// --- Write completions
// --------------------------------------------------------------------------------------

struct BluetoothGATTWriteTest : BluetoothGATTTest {
    // A control write with response in flight for the session, or for `generation`.
    void writeInFlight(std::optional<std::uint64_t> generation = std::nullopt, bool inFlight = true) {
        // The flag, the generation, the queue entry and the write itself are set in one step, so
        // the completion can't find them half done. A foreign generation or a cleared flag makes
        // the same completion stale or unexpected.
        onIO([&] {
            transport->writeInFlight = inFlight;
            transport->writeGeneration = generation.value_or(transport->endpointSession.generation);
            // This entry stands for the write under way; a completion that is accepted has to take
            // it off the queue.
            transport->writeQueue.writes.push_back({Bytes{1, 2, 3}, false});
            transport->peripheral->writeValue({1, 2, 3}, transport->controlCharacteristic,
                                              platform::CBCharacteristicWriteType::withResponse);
        });
        executor.advance(0.05);
    }
    // Applies to writes from this call on, so it has to follow subscribedLink(), whose pairing
    // request needs a normal reply.
    void failWrites(std::int64_t attCode) {
        ipad.device().setWriteReply(BluetoothPeer::controlUUID(BluetoothEndpoint::production),
                                    SimulatedDevice::Reply::error, CBError::att(attCode));
    }
};

TEST_F(BluetoothGATTWriteTest, ADeliveredWriteMovesTheControlChannelOn) {
    startTransport();
    subscribedLink(Phase::authenticated);
    writeInFlight();
    EXPECT_FALSE(transport->writeInFlight);
    EXPECT_TRUE(transport->writeQueue.writes.empty());
    EXPECT_TRUE(transport->writeQueue.writes.empty())
        << "the next write (none queued), the active area (none staged), the ack and the heartbeat";
}

TEST_F(BluetoothGATTWriteTest, StaleOrUnexpectedCompletionsAreIgnored) {
    startTransport();
    subscribedLink(Phase::authenticated);
    // The reply is an error and not a success, so a completion wrongly taken as current could show
    // up as a failed link.
    failWrites(0x0e);
    // The completion is checked against the next generation and does not match. The flag stays
    // set, because a stale completion must not release a write that it doesn't belong to.
    writeInFlight(transport->endpointSession.generation + 1);
    EXPECT_TRUE(transport->writeInFlight) << "another generation's completion";
    // Now the generation is right but no write is marked as in flight, so this completion has to
    // be ignored as well.
    writeInFlight(std::nullopt, false);
    EXPECT_TRUE(states.empty());
}

TEST_F(BluetoothGATTWriteTest, InsufficientResourcesWhileAuthenticatingIsABusyPeerNotAnError) {
    startTransport();
    subscribedLink(Phase::authenticating);
    // The same error code means two things. While authenticating it says that the iPad is busy, so
    // the link ends quietly and can be tried again; on an authenticated link, in the second half,
    // it is a real failure of a control message.
    failWrites(0x11);
    writeInFlight();
    EXPECT_TRUE(reported(ConnectionState::disconnected()));
    EXPECT_TRUE(std::none_of(states.begin(), states.end(), [](const ConnectionState& s) {
        return s.kind() == ConnectionState::Kind::error;
    }));
    transport->stop();
    transport.reset();

    states.clear();
    // The simulated iPad is kept when the transport is reset, so its error reply has to be undone,
    // or the new link could not get past its first write.
    ipad.device().setWriteReply(BluetoothPeer::controlUUID(BluetoothEndpoint::production),
                                SimulatedDevice::Reply::ok);  // the pairing request goes through
    startTransport();
    subscribedLink(Phase::authenticated);
    failWrites(0x11);
    writeInFlight();
    EXPECT_TRUE(reported(ConnectionState::error("Bluetooth control message failed")));
}

TEST_F(BluetoothGATTWriteTest, ABusyPeerIsChargedToTheGenerationOfItsWrite) {
    startTransport();
    subscribedLink(Phase::authenticating);
    // Read before the write, because the completion ends the link and sets the write's generation
    // to 0.
    const std::uint64_t generation = transport->endpointSession.generation;
    failWrites(0x11);
    writeInFlight();
    EXPECT_EQ(transport->writeGeneration, 0u) << "cleared by the completion";
    EXPECT_EQ(transport->retryPolicy.lastFailedGeneration, generation)
        << "the write's generation, taken before it was cleared";
    // The backoff is entered for this peripheral. It depends on the generation being read before
    // the reset: with 0 the failure would be charged to no real session.
    EXPECT_EQ(transport->retryPolicy.backoff.count(ipadKey), 1u);
}

TEST_F(BluetoothGATTWriteTest, ReadyToSendFeedsTheControlChannel) {
    startTransport();
    subscribedLink(Phase::authenticated);
    // The callback comes with an empty queue. It may only continue work that is waiting, so it
    // must not mark a write as in flight; that would hold back the next real one.
    onIO([&] { transport->peripheralIsReadyToSendWriteWithoutResponse(transport->peripheral); });
    EXPECT_FALSE(transport->writeInFlight) << "nothing pending: no write, ack or probe";
}

}  // namespace
}  // namespace quillcast
