// The pairing and resume handshake and the control channel, driven against the simulated iPad's
// handshake side through the transport's own GATT ladder and value routing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "shared/BluetoothEndpointWire.hpp"
#include "shared/DirectSecureProtocol.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothLinkFixture.hpp"
#include "tests/peer/BluetoothPeerHandshake.hpp"

namespace quillcast {
namespace {

using Phase = BluetoothEndpointSession::Phase;
using Misbehaviour = BluetoothPeerHandshake::Misbehaviour;
using platform::CBCharacteristicWriteType;
using testing::trustKey;

// Each test builds on one sequence: startTransport, then subscribed or held to bring the link up
// against a fresh simulated handshake, then notificationsOn, then steps of the executor's
// simulated time. Results are read from the transport's own fields, the trust store, the recorded
// events and what the peer received, so a test must advance the executor before it looks.
struct BluetoothPairingTest : testing::BluetoothLinkFixture {
    // Differs from the already paired iPad's ID, which is sixteen bytes of 1. A pairing made with
    // this ID is looked up as trustKey(2), the existing one as trustKey(1).
    static inline const Bytes newPeerID = Bytes(16, 2);
    BluetoothPeerHandshake::Options options() const { return {}; }
    // Null until subscribed runs, and again after a test resets it to silence the iPad, so it must
    // not be dereferenced in between.
    std::unique_ptr<BluetoothPeerHandshake> handshake;

    // A link to the iPad in `mode` (resume: the paired peer) walked up the GATT ladder; the request
    // goes out once both notifications are on. With `hold` the event characteristic's confirmation
    // never comes, so the handshake waits for notificationsOn.
    void subscribed(DirectPairingMode mode, bool manual, BluetoothPeerHandshake::Options peerOptions,
                    std::optional<BluetoothTrustKey> replacing = std::nullopt, bool hold = false) {
        handshake.reset();  // its destructor clears the peer's hook
        // The reset has to come first. With the assignment alone the new object would be
        // constructed before the old one is destroyed, and that late destructor would clear the
        // hook the new one needs.
        handshake = std::make_unique<BluetoothPeerHandshake>(ipad, radio, std::move(peerOptions));
        // Set on both branches, so a hold from an earlier call in the same test does not linger,
        // and set before linkUp, because the subscription already runs during linkUp's time step.
        ipad.device().setNotifyReply(
            BluetoothPeer::eventUUID(BluetoothEndpoint::production),
            hold ? platform::SimulatedDevice::NotifyReply::none : platform::SimulatedDevice::NotifyReply::ok);
        linkUp(mode, mode == DirectPairingMode::resume ? std::optional(pairedPeer()) : std::nullopt,
               replacing, manual ? std::optional<ManualAttempt>(attempt) : std::nullopt);
    }
    // Stops the link one confirmation short, which lets a test change state before the request
    // leaves. A failed ASSERT in here returns from this helper only; the calling test carries on
    // with the failure recorded.
    void held(DirectPairingMode mode, bool manual, BluetoothPeerHandshake::Options peerOptions) {
        subscribed(mode, manual, std::move(peerOptions), std::nullopt, true);
        ASSERT_TRUE(transport->peripheral);
        ASSERT_EQ(transport->endpointSession.phase, Phase::subscribing);
    }

    // Takes the trusted peer and the attempt explicitly, so a test can resume with a record it has
    // just read from the store instead of the fixture's paired peer.
    void linkUp(DirectPairingMode mode, const std::optional<BluetoothTrustedPeer>& trusted,
                const std::optional<BluetoothTrustKey>& replacing,
                const std::optional<ManualAttempt>& manual) {
        seen(ipadKey);
        onIO([&] {
            transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, mode, trusted, replacing,
                               manual, 0);
        });
        // Simulated time for connecting, discovery and subscribing. It counts towards the connect
        // deadline, and without a hold the handshake may already have begun when it ends.
        executor.advance(0.3);
    }

    // Both notifications confirmed: the request goes out.
    void notificationsOn() {
        // Sets the two flags by hand in place of the iPad's confirmations. After a subscribed
        // without hold the request may already be out; the extra startPairing then changes
        // nothing, because an attempt exists.
        onIO([&] {
            transport->eventNotificationsReady = transport->controlNotificationsReady = true;
            transport->startPairing();
        });
    }

    // Brings up an authenticated link with the secret the store already holds for the paired iPad.
    // It does not assert success, so a test that depends on the phase checks it itself.
    void resumed(bool manual = false) {
        BluetoothPeerHandshake::Options peer;
        peer.trustSecret = Bytes(32, 1);
        subscribed(DirectPairingMode::resume, manual, peer);
        notificationsOn();
        // The heartbeat's probes would join the control messages these tests count: it is stopped
        // once the session authenticated.
        double waited = 0;
        // Small steps catch the timer within about 10 ms of its creation, before a probe can go
        // out. If the handshake fails no timer appears and the loop gives up after one second.
        for (; waited < 1.0 && !transport->heartbeatTimer; waited += 0.01) executor.advance(0.01);
        onIO([&] {
            if (transport->heartbeatTimer) transport->heartbeatTimer->cancel();
        });
        // Tops the wait up to one second in total, so tests start at the same point however quick
        // the handshake was: a timer seen after 0.05 s leaves 0.95 s to advance.
        if (waited < 1.0) executor.advance(1.0 - waited);
    }

    // Returns the prompts in the order they were raised. One attempt can add two, the first before
    // and the second after the Mac's user confirms, so tests compare the count as well as the
    // content.
    std::vector<BluetoothPairingPrompt> prompts() const {
        std::vector<BluetoothPairingPrompt> found;
        for (const auto& [_, event] : manualEvents)
            if (auto prompt = event.as<ManualConnectionEvent::Prompt>()) found.push_back(prompt->prompt);
        return found;
    }
    // The message the link ended with: its error state, or the manual attempt's end when reconnecting
    // was paused.
    std::optional<std::string> failure() const {
        // Searches backwards so the newest error wins. The states are searched completely before
        // the manual events, so an error state of any age takes precedence over an Ended event.
        for (auto state = states.rbegin(); state != states.rend(); ++state)
            if (auto message = state->errorMessage()) return message;
        for (auto event = manualEvents.rbegin(); event != manualEvents.rend(); ++event)
            if (auto ended = event->second.as<ManualConnectionEvent::Ended>()) return ended->failure;
        return std::nullopt;
    }
    // Counts by the frame's outer type. Each write is decoded with the endpoint it was made on,
    // and writes that do not decode are skipped.
    std::size_t writesOf(FrameType type) const {
        std::size_t count = 0;
        for (const auto& write : ipad.controlWrites()) {
            auto frame = BluetoothEndpointWire::decode(write.value, write.endpoint);
            if (frame && frame->type == type) ++count;
        }
        return count;
    }
};

// --- Starting ----------------------------------------------------------------------------------------------

TEST_F(BluetoothPairingTest, TheRequestGoesOutOnceBothNotificationsAreOn) {
    startTransport();
    held(DirectPairingMode::pair, true, options());
    EXPECT_TRUE(transport->controlNotificationsReady);
    EXPECT_FALSE(transport->eventNotificationsReady);
    executor.advance(0.5);
    EXPECT_EQ(handshake->requests(), 0) << "one notification on sends nothing";
    notificationsOn();
    onIO([&] { transport->startPairing(); });  // a third call: the attempt exists
    executor.advance(0.02);
    EXPECT_EQ(handshake->requests(), 1);
    const auto request = handshake->request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->mode, DirectPairingMode::pair);
    EXPECT_EQ(Bytes(request->peerID.begin(), request->peerID.end()), hostID);
    // With no shared secret yet there is nothing to compute a proof from, so a pairing request
    // leaves this field at its default. A resume request carries a proof instead.
    EXPECT_EQ(request->authentication, DirectPairingMessage::Authentication{});
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticating);
}

TEST_F(BluetoothPairingTest, WithoutALocalIDTheConnectDeadlineEndsTheLink) {
    startTransport();
    held(DirectPairingMode::pair, false, options());
    // The fixture's own store pointer keeps the object alive, so the same store can be put back
    // below. The reset must precede notificationsOn, since startPairing is where the local ID is
    // needed.
    onIO([&] { transport->trustStore.reset(); });  // no store, so no local ID to send
    notificationsOn();
    // Putting the store back does not restart the pairing: startPairing gave up without creating
    // an attempt and nothing calls it again, so only the deadline is left to end the link.
    onIO([&] { transport->trustStore = store; });
    EXPECT_EQ(handshake->requests(), 0);
    EXPECT_FALSE(transport->pairingAttempt);
    // The link's setup has already used some of this time, so a full timeout from here is sure to
    // pass the deadline.
    executor.advance(BluetoothTransport::connectHandshakeTimeout);
    EXPECT_EQ(failure(), "Bluetooth pairing timed out");
}

// --- Resuming ----------------------------------------------------------------------------------------------

TEST_F(BluetoothPairingTest, AManualResumeProvesTheTakeoverAndConfirmsAtOnceWithoutAPrompt) {
    startTransport();
    BluetoothPeerHandshake::Options peer;
    peer.trustSecret = Bytes(32, 1);
    // Leaves a gap between request and response, so the test can tell a deadline counted from the
    // response from one counted from the connect.
    peer.replyDelay = 0.5;
    held(DirectPairingMode::resume, true, peer);
    notificationsOn();
    executor.advance(0.5 + 0.05);  // the response arrives
    ASSERT_TRUE(handshake->request());
    EXPECT_TRUE(handshake->request()->manualTakeover);
    EXPECT_TRUE(DirectSecureProtocol::isValidResumeRequest(Bytes(32, 1), *handshake->request()));
    // The attempt is still open at this moment: the response has set its expiry but the iPad has
    // not yet acknowledged. Once the link is authenticated the attempt is gone, as checked below.
    ASSERT_TRUE(transport->pairingAttempt && transport->pairingAttempt->expiresAt);
    EXPECT_NEAR(transport->pairingAttempt->expiresAt->timeIntervalSince1970() - executor.clock().wallTime(),
                BluetoothTransport::resumeConfirmationWindow, 0.05)
        << "15 s from the response, which arrived a moment ago";
    executor.advance(0.1);
    EXPECT_EQ(handshake->validConfirmations(), 1) << "sent right after the response";
    executor.advance(1.0);
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticated);
    EXPECT_TRUE(transport->handshakeComplete);
    EXPECT_FALSE(transport->pairingAttempt);
    EXPECT_TRUE(prompts().empty());
    EXPECT_TRUE(store->peer(trustKey(1))->secret == platform::SecureBytes(Bytes(32, 1)))
        << "a resume keeps the stored secret";
}

TEST_F(BluetoothPairingTest, AResumeUnconfirmedByTheIPadEndsFifteenSecondsAfterItsResponse) {
    startTransport();
    BluetoothPeerHandshake::Options peer;
    peer.trustSecret = Bytes(32, 1);
    peer.replyDelay = 8.0;  // the response re-arms the deadline: 15 s from now
    // Nothing is held here, so the request leaves during the 0.3 s of linkUp. After the 8 s step
    // below, the response is therefore at most about 0.3 s old.
    subscribed(DirectPairingMode::resume, false, peer);
    executor.advance(8.0);
    // The secrets show that the response was taken in, and the open attempt that no
    // acknowledgement has completed it. Only in this state does removing the peer test the
    // confirmation window.
    ASSERT_TRUE(transport->pairingAttempt && transport->pairingAttempt->secrets);
    handshake.reset();  // no acknowledgement from now on
    // Ends 14.5 to 14.8 s after the response, just inside the 15 s window. The next second brings
    // it to at least 15.5 s, just outside, while a deadline counted from the connect would have
    // passed long before.
    executor.advance(BluetoothTransport::resumeConfirmationWindow - 0.5);
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticating);
    executor.advance(1.0);
    EXPECT_EQ(failure(), "Bluetooth pairing timed out");
}

// --- Refused handshakes ----------------------------------------------------------------------------------

struct Misbehaving {
    Misbehaviour misbehaviour;
    DirectPairingMode mode;
    bool security;  // reason security rather than handshake
    // Compared with the whole text from failure(), so a change of wording in the transport has to
    // be repeated in the table.
    std::string message;
};

struct BluetoothPairingRefusalTest : BluetoothPairingTest, ::testing::WithParamInterface<Misbehaving> {};

// No row confirms a prompt, so the pair rows have to be refused without the Mac's user having
// accepted anything.
TEST_P(BluetoothPairingRefusalTest, EndsTheLinkWithItsMessage) {
    const Misbehaving& c = GetParam();
    startTransport();
    BluetoothPeerHandshake::Options peer;
    // A resume row must answer with the stored iPad's ID and secret, so that the chosen
    // misbehaviour is the one thing wrong with it. A pair row uses an unknown ID and needs no
    // secret.
    peer.peerID = c.mode == DirectPairingMode::resume ? Bytes(16, 1) : newPeerID;
    if (c.mode == DirectPairingMode::resume) peer.trustSecret = Bytes(32, 1);
    peer.misbehaviour = c.misbehaviour;
    subscribed(c.mode, true, peer);
    notificationsOn();
    // Far shorter than the 15 s connect deadline, so the message found below comes from the
    // refusal and not from a timeout.
    executor.advance(1.0);
    EXPECT_FALSE(transport->handshakeComplete);
    EXPECT_NE(transport->endpointSession.phase, Phase::authenticated);
    EXPECT_EQ(failure(), c.message);
    // A count of exactly one also shows that the link is ended once, even if further messages
    // follow the bad one.
    EXPECT_EQ(logged(c.security ? "reason=security" : "reason=handshake"), 1u) << c.message;
    // Nothing the iPad sent before authenticating proves it forgot this Mac: the trust stays as it
    // is and only this peripheral waits out its back-off.
    EXPECT_FALSE(transport->retryPolicy.pause) << c.message;
    EXPECT_TRUE(transport->retryPolicy.backoff.contains(ipadKey)) << c.message;
    EXPECT_FALSE(store->peer(trustKey(1))->requiresPairing) << c.message;
}

// The reason cannot be read off the message: "Bluetooth pairing confirmation failed" is a
// handshake failure for an early acknowledgement but a security failure for a wrong confirmation.
// Each row therefore states both.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, BluetoothPairingRefusalTest,
    ::testing::Values(Misbehaving{Misbehaviour::echoTakeover, DirectPairingMode::resume, true,
                                  "Bluetooth pairing mode changed"},
                      Misbehaving{Misbehaviour::changeMode, DirectPairingMode::pair, true,
                                  "Bluetooth pairing mode changed"},
                      Misbehaving{Misbehaviour::nonZeroAuthentication, DirectPairingMode::pair, false,
                                  "Invalid Bluetooth pairing response"},
                      Misbehaving{Misbehaviour::secondResponse, DirectPairingMode::pair, false,
                                  "Invalid Bluetooth pairing response"},
                      Misbehaving{Misbehaviour::otherPeerID, DirectPairingMode::resume, true,
                                  "The iPad could not be authenticated"},
                      Misbehaving{Misbehaviour::badResumeProof, DirectPairingMode::resume, true,
                                  "The iPad could not be authenticated"},
                      Misbehaving{Misbehaviour::earlyAck, DirectPairingMode::pair, false,
                                  "Bluetooth pairing confirmation failed"},
                      Misbehaving{Misbehaviour::badConfirmation, DirectPairingMode::resume, true,
                                  "Bluetooth pairing confirmation failed"}));

// --- A new pairing ---------------------------------------------------------------------------------------

TEST_F(BluetoothPairingTest, TheIPadsNameIsShownAndSavedWithoutControlOrFormatCharacters) {
    struct Case {
        const char* name;
        std::string sent;
        std::string shown;
    };
    // The first literal is split after the escape because a hex escape takes in every hex digit
    // that follows, and the "da" of "dapi" would become part of it. In the last case both
    // characters are right-to-left marks, so stripping leaves nothing and the peripheral's own
    // name is used.
    const Case cases[] = {
        {"a right-to-left override",
         "Kitchen \xE2\x80\xAE"
         "dapi",
         "Kitchen dapi"},
        {"a line break", "Kitchen\niPad", "KitcheniPad"},
        {"nothing visible: the peripheral's name", "\xE2\x80\x8F\xE2\x80\x8F", "Studio iPad"},
    };
    for (const Case& c : cases) {
        startTransport();
        BluetoothPeerHandshake::Options peer;
        peer.peerID = newPeerID;
        peer.displayName = c.sent;
        subscribed(DirectPairingMode::pair, true, peer);
        notificationsOn();
        executor.advance(0.5);
        ASSERT_EQ(prompts().size(), 1u) << c.name;
        EXPECT_EQ(prompts()[0].deviceName, c.shown) << c.name;
        // Called without onIO, unlike the transport's internal methods in these tests. Its effect
        // is looked at only after the executor has advanced.
        transport->confirmPairing(prompts()[0].attemptID);
        executor.advance(0.5);
        // All cases pair under the same peer ID, so this record's name has to change from case to
        // case. A record left over from the case before would fail the comparison.
        const auto saved = store->peer(trustKey(2));
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(saved->name, c.shown) << c.name;
        // Takes down the peer, then the transport, so the next case starts a new link. Clearing
        // the events matters too: prompts()[0] would otherwise still be the first case's prompt.
        handshake.reset();
        transport->stop();
        transport.reset();
        manualEvents.clear();
    }
}

TEST_F(BluetoothPairingTest, ANewPairingShowsOneCodeAtBothEndsSavesTheTrustAndTheNextLinkResumes) {
    startTransport();
    BluetoothPeerHandshake::Options peer;
    peer.peerID = newPeerID;
    peer.displayName = "Kitchen iPad";
    subscribed(DirectPairingMode::pair, true, peer);
    notificationsOn();
    executor.advance(0.5);
    const auto shown = prompts();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(handshake->shownCode());
    EXPECT_EQ(shown[0].code, *handshake->shownCode());
    EXPECT_EQ(shown[0].code.size(), 6u);
    const auto request = handshake->request();
    ASSERT_TRUE(request);
    // The attempt's ID is the nonce of its own request, which ties a prompt and its confirmation
    // to one handshake. A later attempt has another ID.
    EXPECT_EQ(shown[0].attemptID, Bytes(request->nonce.begin(), request->nonce.end()));
    EXPECT_EQ(shown[0].deviceName, "Kitchen iPad");
    EXPECT_FALSE(shown[0].isConfirmedOnMac);
    EXPECT_EQ(writesOf(FrameType::pairingConfirm), 0u) << "nothing goes out before the user accepts";

    transport->confirmPairing(shown[0].attemptID);
    executor.advance(0.5);
    // Confirming raises the prompt a second time with isConfirmedOnMac set, so the count goes from
    // one to two.
    ASSERT_EQ(prompts().size(), 2u);
    EXPECT_TRUE(prompts()[1].isConfirmedOnMac);
    EXPECT_EQ(handshake->validConfirmations(), 1);
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticated);
    const auto saved = store->peer(trustKey(2));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "Kitchen iPad");
    EXPECT_EQ(saved->peripheralID, ipadKey.peripheralID);
    ASSERT_TRUE(handshake->trustSecret());
    EXPECT_TRUE(saved->secret == platform::SecureBytes(*handshake->trustSecret())) << "the secrets differ";

    // The next link resumes with the saved secret: no prompt.
    onIO([&] { transport->disconnect(ConnectionState::disconnected(), false); });
    // Lets the first link finish closing before the next one is made.
    executor.advance(3.0);
    // Drops the two prompts of the pairing, so the check for no prompts at the end covers the
    // resumed link alone.
    manualEvents.clear();
    BluetoothPeerHandshake::Options again;
    again.peerID = newPeerID;
    // The peer gets the secret read back from the Mac's store. The resume can only authenticate if
    // what was saved is really usable, not merely present.
    again.trustSecret = Bytes(saved->secret.view().begin(), saved->secret.view().end());
    handshake.reset();
    handshake = std::make_unique<BluetoothPeerHandshake>(ipad, radio, again, 9);
    linkUp(DirectPairingMode::resume, *saved, std::nullopt, std::nullopt);
    notificationsOn();
    executor.advance(1.0);
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticated);
    EXPECT_TRUE(prompts().empty());
}

TEST_F(BluetoothPairingTest, ConfirmationsThatDoNotFitTheAttemptOnlyLog) {
    startTransport();
    BluetoothPeerHandshake::Options peer;
    peer.peerID = newPeerID;
    peer.acceptsCode = false;  // the iPad's user takes its time: the Mac's confirmation stays the only one
    subscribed(DirectPairingMode::pair, true, peer);
    notificationsOn();
    executor.advance(0.5);
    ASSERT_EQ(prompts().size(), 1u);
    const Bytes id = prompts()[0].attemptID;
    Bytes other = id;
    // Flipping one bit gives an ID of the right length that still belongs to no attempt, so it is
    // the comparison that turns it away and not a length check.
    other[0] ^= 1;
    logCapture.clear();
    transport->confirmPairing(other);
    executor.advance(0.1);
    transport->confirmPairing(id);
    executor.advance(0.1);
    transport->confirmPairing(id);  // a second one
    executor.advance(0.1);
    // One entry for the foreign ID and one for the repeat. The valid confirmation between them
    // logs none, and the foreign one before it did not use up the attempt.
    EXPECT_EQ(logged("Ignored a stale Bluetooth pairing confirmation"), 2u);
    EXPECT_EQ(handshake->validConfirmations(), 1);
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticating);
}

TEST_F(BluetoothPairingTest, AnUnconfirmedPairingEndsAtTwoMinutesAndALateConfirmationOnlyLogs) {
    startTransport();
    BluetoothPeerHandshake::Options peer;
    peer.peerID = newPeerID;
    subscribed(DirectPairingMode::pair, true, peer);
    notificationsOn();
    executor.advance(0.5);
    ASSERT_EQ(prompts().size(), 1u);
    // The link is at most 0.8 s old before this step (0.3 s of setup and 0.5 s above), so at most
    // 119.8 s have passed after it. The further second below takes the attempt to its 120 s limit.
    executor.advance(BluetoothTransport::pairingConfirmationWindow - 1.0);
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticating) << "past the connect's 15 s";
    executor.advance(1.0);
    EXPECT_EQ(failure(), "Bluetooth pairing timed out");
    logCapture.clear();
    // The prompt is still in the recorded events, so this ID did belong to a real attempt. It is
    // ignored because that attempt has ended.
    transport->confirmPairing(prompts()[0].attemptID);
    executor.advance(0.1);
    EXPECT_EQ(logged("Ignored a stale Bluetooth pairing confirmation"), 1u);
}

// --- The control channel on an authenticated link --------------------------------------------------------

TEST_F(BluetoothPairingTest, TheIPadReceivesEverySealedNumberOnceInOrder) {
    startTransport();
    resumed();
    ASSERT_EQ(transport->endpointSession.phase, Phase::authenticated);
    onIO([&] {
        // All calls share one onIO block, so no write completes between them: the ping takes
        // number 0 and is in flight, and the overlay takes number 1 and waits behind it.
        EXPECT_TRUE(transport->sendSecureControl(FrameType::ping, Bytes{1, 2}, false));
        EXPECT_TRUE(transport->sendSecureControl(FrameType::activeArea, Bytes{'{', '}'}, false));
        // Refused before sealing: an ack offered while a write is in flight, a revoke outside ending,
        // and an over-long message while a write is in flight. None spends a number.
        EXPECT_FALSE(transport->sendSecureControl(FrameType::eventAck, Bytes{3}, true));
        EXPECT_FALSE(transport->sendSecureControl(FrameType::revoke, {}, false));
        EXPECT_EQ(transport->secureSender->nextSequence(), 2u);
    });
    executor.advance(0.5);
    // The queue has drained by now, so the same kind of ack that was refused above is accepted and
    // takes number 2. Had a refusal used up a number, the peer would see a gap.
    onIO([&] { EXPECT_TRUE(transport->sendSecureControl(FrameType::eventAck, Bytes{4}, true)); });
    executor.advance(0.5);
    ASSERT_EQ(handshake->received().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(handshake->received()[i].sequence, i);
    EXPECT_EQ(handshake->received()[2].type, FrameType::eventAck);
    EXPECT_EQ(handshake->refusedSecureFrames(), 0);
    const auto& last = ipad.controlWrites().back();
    EXPECT_EQ(last.type, CBCharacteristicWriteType::withoutResponse) << "the idle link takes the ack at once";
}

TEST_F(BluetoothPairingTest, TheGateOfTheRevocation) {
    startTransport();
    resumed();
    onIO([&] {
        // The phase is set by hand to try the gate alone. A revocation needs three things: the
        // ending phase, a deadline, and no revocation sealed before it.
        transport->endpointSession.phase = Phase::ending;
        EXPECT_FALSE(transport->sendSecureControl(FrameType::ping, {}, false))
            << "only the revocation while ending";
        EXPECT_FALSE(transport->sendSecureControl(FrameType::revoke, {}, false)) << "no deadline";
        transport->writeQueue.revocationDeadline = transport->dispatchNow() + 4.0;
        EXPECT_TRUE(transport->sendSecureControl(FrameType::revoke, {}, false));
        EXPECT_FALSE(transport->sendSecureControl(FrameType::revoke, {}, false)) << "a second revocation";
        // Even back in the authenticated phase nothing more may be sealed: the revocation is the
        // last message of the link. It took number 0, so the next number stays at 1.
        transport->endpointSession.phase = Phase::authenticated;
        EXPECT_FALSE(transport->sendSecureControl(FrameType::ping, {}, false));
        EXPECT_FALSE(transport->sendSecureControl(FrameType::eventAck, Bytes{1}, true));
        EXPECT_EQ(transport->secureSender->nextSequence(), 1u);
    });
}

TEST_F(BluetoothPairingTest, AnOverLongImmediateMessageIsQueuedWithResponse) {
    startTransport();
    resumed();
    const std::size_t withoutResponse =
        transport->peripheral->maximumWriteValueLength(CBCharacteristicWriteType::withoutResponse);
    // A production frame is the payload, the sealing overhead and one more byte. With a limit of
    // 100 and an overhead of 30, the payload would be 70 bytes and the frame 101.
    const Bytes payload(withoutResponse - DirectSecureSender::overheadByteCount,
                        0x20);  // frame: one byte over
    ipad.device().behaviour().writeResponseLatency = 0;
    onIO([&] { EXPECT_TRUE(transport->sendSecureControl(FrameType::eventAck, payload, true)); });
    executor.advance(0.5);
    ASSERT_FALSE(ipad.controlWrites().empty());
    EXPECT_EQ(ipad.controlWrites().back().type, CBCharacteristicWriteType::withResponse);
    EXPECT_EQ(ipad.controlWrites().back().value.size(), withoutResponse + 1);
    ASSERT_EQ(handshake->received().size(), 1u);
}

TEST_F(BluetoothPairingTest, OnALabLinkAnImmediateMessageIsQueued) {
    startTransport();
    resumed();
    onIO([&] {
        // The same link seen as a lab link: no flow control.
        auto lab = std::make_shared<BluetoothTransport::ConnectionPlan>(
            0.0, BluetoothDiscoveryKey{BluetoothEndpoint::lab, ipadKey.peripheralID},
            transport->connectionPlan->generation, DirectPairingMode::resume);
        transport->connectionPlan = lab;
        EXPECT_TRUE(transport->sendSecureControl(FrameType::eventAck, Bytes{1}, true));
        EXPECT_TRUE(transport->writeInFlight);
        // The write stays at the front of the queue while it is in flight, so it can be inspected
        // here. Everything runs in one onIO block, before a reply could remove it.
        ASSERT_EQ(transport->writeQueue.writes.size(), 1u);
        // The payload is one byte. A production frame for it would be 1 + 1 + overhead, and the
        // lab frame is four bytes longer.
        EXPECT_EQ(transport->writeQueue.writes.front().frame.size(),
                  4u + 1u + 1u + DirectSecureSender::overheadByteCount);
    });
}

TEST_F(BluetoothPairingTest, OnlyTheNewestOverlayStagedDuringAWriteGoesOut) {
    startTransport();
    resumed();
    ActiveAreaOverlay first, second;
    first.iPadRegion = {0.1, 0.1, 0.2, 0.2};
    second.iPadRegion = {0.3, 0.3, 0.4, 0.4};
    onIO([&] {
        // Keeps a write in flight so that neither overlay can leave at once. The second then
        // replaces the first in the single pending slot, and the peer gets two messages instead of
        // three.
        EXPECT_TRUE(transport->sendSecureControl(FrameType::ping, Bytes{1}, false));
        transport->stageActiveArea(first);
        transport->stageActiveArea(second);
    });
    executor.advance(0.5);
    ASSERT_EQ(handshake->received().size(), 2u);
    EXPECT_EQ(handshake->received()[1].type, FrameType::activeArea);
    EXPECT_EQ(platform::decodeJSON<ActiveAreaOverlay>(handshake->received()[1].payload), second);
}

TEST_F(BluetoothPairingTest, AnOverlayStagedWhileAuthenticatingIsNeverSent) {
    startTransport();
    BluetoothPeerHandshake::Options peer;
    peer.trustSecret = Bytes(32, 1);
    held(DirectPairingMode::resume, false, peer);
    notificationsOn();
    // An overlay offered before authentication is dropped, not kept for later, so whoever stages
    // it must do so again once the link is up.
    onIO([&] { transport->stageActiveArea({}); });
    executor.advance(1.0);
    ASSERT_EQ(transport->endpointSession.phase, Phase::authenticated);
    EXPECT_FALSE(transport->pendingActiveAreaPayload);
    EXPECT_TRUE(handshake->received().empty());
}

TEST_F(BluetoothPairingTest, AnOverlayOverTheBudgetLosesItsHostNameThenItsPlatform) {
    startTransport();
    resumed();
    // The largest payload that still fits one write with response: the write limit less the
    // frame's one extra byte and the sealing overhead.
    const std::size_t budget =
        transport->peripheral->maximumWriteValueLength(CBCharacteristicWriteType::withResponse) - 1 -
        DirectSecureSender::overheadByteCount;
    ActiveAreaOverlay overlay;
    struct Case {
        std::size_t nameLength, platformLength;
        bool keepsName, keepsPlatform;
    };
    // A name as long as the budget cannot fit, because the JSON around it needs room as well.
    // Dropping it is enough when the platform has 5 characters, but not when the platform also
    // fills the budget.
    for (const Case& c :
         {Case{8, 5, true, true}, Case{budget, 5, false, true}, Case{budget, budget, false, false}}) {
        overlay.hostName = std::string(c.nameLength, 'h');
        overlay.hostPlatform = std::string(c.platformLength, 'p');
        onIO([&] {
            // The flag stands in for a running write, so the overlay stays in the pending slot
            // where its JSON can be read. It is cleared in the same block, and the next case
            // overwrites the slot.
            transport->writeInFlight = true;  // staged, not yet flushed
            transport->stageActiveArea(overlay);
            transport->writeInFlight = false;
        });
        ASSERT_TRUE(transport->pendingActiveAreaPayload);
        const auto staged = platform::decodeJSON<ActiveAreaOverlay>(*transport->pendingActiveAreaPayload);
        EXPECT_EQ(staged.hostName.has_value(), c.keepsName) << c.nameLength;
        EXPECT_EQ(staged.hostPlatform.has_value(), c.keepsPlatform) << c.nameLength;
    }
}

TEST_F(BluetoothPairingTest, AFailedControlWriteEndsTheLink) {
    startTransport();
    resumed();
    // Set only after resumed, because the handshake writes to the same characteristic and would
    // fail first.
    ipad.device().setWriteReply(BluetoothPeer::controlUUID(BluetoothEndpoint::production),
                                platform::SimulatedDevice::Reply::error);
    // The call still returns true: it reports that the message was accepted, and the failure
    // arrives later with the write's reply.
    onIO([&] { EXPECT_TRUE(transport->sendSecureControl(FrameType::ping, Bytes{1}, false)); });
    executor.advance(0.5);
    EXPECT_EQ(failure(), "Bluetooth control message failed");
}

TEST_F(BluetoothPairingTest, AFlowControlledLinkNotReadyForOneAndAHalfSecondsFails) {
    startTransport();
    resumed();
    onIO([&] { transport->armWriteReadinessTimer(); });
    executor.advance(1.0);
    onIO([&] { transport->armWriteReadinessTimer(); });  // a second arming keeps the first deadline
    // Brings the total to 1.49 s, and the next step to 1.51 s, either side of the 1.5 s limit. If
    // the second arming had restarted the timer, the link would last until 2.5 s.
    executor.advance(BluetoothTransport::writeReadinessTimeout - 1.0 - 0.01);
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticated);
    executor.advance(0.02);
    EXPECT_EQ(failure(), "Bluetooth control message failed");
}

TEST_F(BluetoothPairingTest, AForgetRecoveryEndsInOneSealedRevokeAndSavesNothing) {
    startTransport();
    BluetoothPeerHandshake::Options peer;
    peer.trustSecret = Bytes(32, 1);
    held(DirectPairingMode::resume, false, peer);
    // Put in place while the handshake is held, so the operation is already recovering when the
    // link authenticates. The 4 s deadline leaves ample room for the one second the test runs.
    onIO([&] {
        BluetoothTransport::ForgetOperation forget{platform::UUID::random(), {}};
        forget.recoveryPeer = pairedPeer();
        forget.deadline = transport->dispatchNow() + 4.0;
        forget.phase = BluetoothTransport::ForgetOperation::Phase::recovering;
        transport->forgetOperation = forget;
    });
    // Taken after the setup and just before the request, so only lists published by the handshake
    // itself would change the count.
    const std::size_t trustedBefore = trustedLists.size();
    notificationsOn();
    executor.advance(1.0);
    ASSERT_EQ(handshake->received().size(), 1u);
    EXPECT_EQ(handshake->received()[0].type, FrameType::revoke);
    EXPECT_EQ(handshake->received()[0].sequence, 0u);
    EXPECT_TRUE(handshake->received()[0].payload.empty());
    EXPECT_EQ(trustedLists.size(), trustedBefore) << "nothing saved";
}

TEST_F(BluetoothPairingTest, ANewPairingReplacingAnIPadThatMustPairAgainTakesItsPlace) {
    startTransport();
    // Marks the stored iPad as needing a new pairing. Its key is then passed as the one to
    // replace, while the iPad that answers has another ID.
    onIO([&] { store->markRequiresPairing(BluetoothEndpoint::production, Bytes(16, 1)); });
    BluetoothPeerHandshake::Options peer;
    peer.peerID = newPeerID;
    subscribed(DirectPairingMode::pair, true, peer, trustKey(1));
    notificationsOn();
    executor.advance(0.5);
    ASSERT_EQ(prompts().size(), 1u);
    transport->confirmPairing(prompts()[0].attemptID);
    executor.advance(0.5);
    ASSERT_EQ(transport->endpointSession.phase, Phase::authenticated);
    // The old record goes and the new one arrives under a different key, so both are checked:
    // overwriting alone would not remove the old one.
    EXPECT_FALSE(store->peer(trustKey(1))) << "replaced";
    EXPECT_TRUE(store->peer(trustKey(2))) << "the new pairing is stored";
}

}  // namespace
}  // namespace quillcast
