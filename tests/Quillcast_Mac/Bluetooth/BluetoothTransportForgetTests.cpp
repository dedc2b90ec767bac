// Forgetting a paired iPad, as simulated-iPad timelines on the manual executor: an iPad that is not
// connected, a stale generation, the connected iPad told with a sealed revoke (acknowledged, never
// acknowledged, failed and recovered on a fresh session), an iPad still authenticating, forgetting
// again while the revoke drains, a store that cannot remove the iPad, and the whole road from pairing
// in the device list to an iPad that no longer trusts this Mac.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothSessionFixture.hpp"

namespace quillcast {
namespace {

using Phase = BluetoothEndpointSession::Phase;
using ForgetPhase = BluetoothTransport::ForgetOperation::Phase;
using platform::CBATTErrorCode;
using platform::CBError;
using testing::trustKey;

// Collects the two reports a forget can produce. They are kept in vectors and not as flags,
// because several tests have to show that a notice came exactly once. The fixed notice is the one
// expected for peer 1 on its usual peripheral.
struct BluetoothForgetTest : testing::BluetoothSessionFixture {
    std::vector<BluetoothForgetNotice> unconfirmed;
    std::vector<std::string> trustErrors;
    const BluetoothForgetNotice notice{trustKey(1), ipadKey};

    // The callbacks belong to the transport object, so this must be called after the transport
    // exists, and again whenever a test makes a new one.
    void record() {
        transport->onForgetDeliveryUnconfirmed = [this](const BluetoothForgetNotice& n) {
            unconfirmed.push_back(n);
        };
        transport->onTrustError = [this](const std::string& message) { trustErrors.push_back(message); };
    }
    // The resumed production link to peer 1, ready (its Hello and the credit echo came).
    void readyLink(BluetoothPeerHandshake::Options peer = {}) {
        // The order matters: authenticated() must come before record(), which needs the transport.
        // The states are cleared last, so a test sees only what the forget causes. A failed
        // assertion here leaves just this helper, not the test that called it.
        authenticated(peer);
        record();
        hello();
        executor.advance(0.4);
        ASSERT_TRUE(ready());
        states.clear();
    }
    // The session number now shown through the handoff. A forget that carries a generation has to
    // match it; tests add 1 to get one that names another session.
    std::uint64_t shownSession() const { return transport->handoff->session().value; }
    bool trusted(std::uint8_t id) const { return store->peer(trustKey(id)).has_value(); }
    // Without a generation the forget applies whatever session is shown. The queued work runs but
    // the deadlines are still ahead on return, so tests can step up to them with advance().
    void forget(std::uint8_t id, std::optional<std::uint64_t> generation = std::nullopt) {
        transport->forget(trustKey(id), generation);
        executor.runUntilIdle();
    }
    // The write gets neither an acknowledgement nor an error, which leaves a revoke in the
    // draining phase until its time limit.
    void neverAcknowledgeWrites() {
        ipad.device().setWriteReply(BluetoothPeer::controlUUID(BluetoothEndpoint::production),
                                    platform::SimulatedDevice::Reply::never);
    }
};

// --- An iPad that is not on the link -----------------------------------------------------------------------

TEST_F(BluetoothForgetTest, AnIPadThatIsNotConnectedLosesTrustRoutesAndRecordAndIsReportedOnce) {
    startTransport();
    record();
    // Creates the entry in seenPeripherals that the check with at() reads after the forget; at()
    // throws for a missing key.
    seen(ipadKey);
    transport->setUserDisconnected(true, trustKey(1));
    transport->observeWake(trustKey(1), 7);
    onIO([&] { transport->manuallyDisconnected.insert(ipadKey); });
    const std::string recordKey = BluetoothTransport::userDisconnectedKey(trustKey(1));
    ASSERT_TRUE(defaults->contains(recordKey));

    forget(1);
    EXPECT_FALSE(trusted(1));
    EXPECT_FALSE(defaults->contains(recordKey));
    EXPECT_FALSE(defaults->contains(recordKey + ".compact"));
    EXPECT_FALSE(transport->observedWake.contains(trustKey(1)));
    EXPECT_FALSE(transport->manuallyDisconnected.contains(ipadKey));
    // The sighting from before the forget no longer counts; the iPad has to advertise again before
    // it is used.
    EXPECT_TRUE(transport->seenPeripherals.at(ipadKey).requiresFreshAdvertisement);
    ASSERT_FALSE(trustedLists.empty());
    EXPECT_TRUE(trustedLists.back().empty());
    // There is no link to carry a revoke, so the iPad can't learn of it and the notice comes at
    // once, without an operation.
    EXPECT_EQ(unconfirmed, std::vector<BluetoothForgetNotice>{notice});
    EXPECT_FALSE(transport->forgetOperation) << "nothing to deliver";

    forget(1);
    EXPECT_EQ(unconfirmed.size(), 1u) << "an iPad no longer trusted is not reported again";
}

TEST_F(BluetoothForgetTest, AManualConnectionToTheIPadIsAbandoned) {
    // A manual connection can concern the iPad in two ways: it targets its peripheral, or it is to
    // replace its trust while targeting another peripheral, here number 7. Both must end when the
    // iPad is forgotten.
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing);
        startTransport();
        record();
        BluetoothTransport::ManualConnection manual{
            attempt, {BluetoothEndpoint::production, testing::peripheralNumber(7)}};
        if (replacing)
            manual.replacementTrustKey = trustKey(1);
        else
            manual.discoveryKey = ipadKey;
        // The expiry is 15 seconds ahead and the clock isn't advanced here, so the ended event
        // must come from the forget and not from the time limit.
        manual.expiresAt = transport->uptime() + 15;
        onIO([&] { transport->setManualConnection(manual); });
        forget(1);
        EXPECT_FALSE(transport->manualConnection);
        ASSERT_EQ(manualEvents.size(), 1u);
        EXPECT_EQ(manualEvents[0].second, ManualConnectionEvent::ended());
        // Each pass uses a new transport and an empty event list, so the count of one holds for
        // that pass alone.
        transport->stop();
        transport.reset();
        manualEvents.clear();
    }
}

TEST_F(BluetoothForgetTest, AStoreThatCannotRemoveTheIPadChangesNothing) {
    startTransport();
    record();
    // Removing the trust comes first and decides the rest. If the store refuses, only the error is
    // reported: the iPad stays trusted and no notice claims that it was forgotten.
    persistence->failWrites(std::make_exception_ptr(std::runtime_error("keychain locked")));
    forget(1);
    EXPECT_EQ(trustErrors, std::vector<std::string>{"Could not forget the paired iPad"});
    EXPECT_TRUE(trusted(1));
    EXPECT_TRUE(unconfirmed.empty());
}

// --- The connected iPad ------------------------------------------------------------------------------------

TEST_F(BluetoothForgetTest, AForgetNamingAnotherSessionDoesNothing) {
    readyLink();
    // The generation is one higher than the shown session, so the request belongs to another link
    // and must not end this one.
    forget(1, shownSession() + 1);
    EXPECT_TRUE(trusted(1));
    EXPECT_TRUE(unconfirmed.empty());
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticated);
    // Here the generation is right but the iPad is not the one on the link. Both have to match
    // before the session is touched.
    forget(2, shownSession());
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticated) << "the session is another iPad's";
}

TEST_F(BluetoothForgetTest, TheConnectedIPadSeesItDisconnectedBeforeTheRevokeAndAnAckMakesNoReport) {
    readyLink();
    std::vector<int> revocationsAtState;
    // Notes the number of revokes received at the moment of each state. A count taken at the end
    // could not show that the disconnected state came before the revoke.
    transport->onState = [&](const ConnectionState& state) {
        states.push_back(state);
        revocationsAtState.push_back(handshake->revocations());
    };
    // Taken before the forget. The pause is counted from the end of the link, which comes later,
    // so the resume time must lie past this time plus the pause.
    const platform::DispatchTime forgotAt = transport->dispatchNow();
    forget(1, shownSession());
    EXPECT_FALSE(trusted(1));
    EXPECT_TRUE(transport->retiringForgottenService);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), ConnectionState::disconnected());
    EXPECT_EQ(revocationsAtState.front(), 0) << "the user saw the end before the revoke was written";
    // The store has already dropped the peer at this point, so the operation carries its own copy
    // in recoveryPeer. Without it a failed revoke could not be sent again on a resumed session.
    ASSERT_TRUE(transport->forgetOperation);
    EXPECT_EQ(transport->forgetOperation->phase, ForgetPhase::draining);
    EXPECT_TRUE(transport->forgetOperation->recoveryPeer) << "a flow-controlled link";
    // A forget of the connected iPad leaves this entry set, whereas a forget of one that is off
    // the link clears it.
    EXPECT_TRUE(transport->manuallyDisconnected.contains(ipadKey));

    executor.advance(0.5);
    EXPECT_EQ(handshake->revocations(), 1);
    EXPECT_FALSE(handshake->trustSecret());
    EXPECT_FALSE(handshake->options().trustSecret) << "the iPad dropped its trust";
    EXPECT_FALSE(transport->forgetOperation);
    EXPECT_TRUE(unconfirmed.empty());
    EXPECT_FALSE(transport->peripheral) << "the link ended";
    EXPECT_FALSE(transport->retiringForgottenService);
    EXPECT_GT(transport->discoveryResumeAt, forgotAt + BluetoothTransport::retiredServicePause)
        << "discovery paused for 0.5 s after the link ended";
    // Runs well past the 2 second wait for an acknowledgement, to show that a finished forget
    // leaves no timer that reports it later.
    executor.advance(5);
    EXPECT_TRUE(unconfirmed.empty());
}

TEST_F(BluetoothForgetTest, NoAcknowledgementWithinTwoSecondsIsReportedOnceAndALateOneIgnored) {
    readyLink();
    neverAcknowledgeWrites();
    forget(1, shownSession());
    // Together with the 0.02 below this brackets the limit: nothing at 1.99 seconds, the notice at
    // 2.01.
    executor.advance(1.99);
    EXPECT_TRUE(unconfirmed.empty());
    ASSERT_TRUE(transport->forgetOperation);
    // Copied while the link is still up, so the late completion below can name the same peripheral
    // and characteristic after the transport has begun to end the link.
    auto peripheral = transport->peripheral;
    auto control = transport->controlCharacteristic;
    executor.advance(0.02);
    EXPECT_EQ(unconfirmed, std::vector<BluetoothForgetNotice>{notice});
    EXPECT_FALSE(transport->forgetOperation);
    EXPECT_EQ(transport->endpointSession.phase, Phase::ending) << "unsubscribing";
    // The simulated iPad never answers, so the late acknowledgement is handed to the transport
    // directly. The operation is gone by then, and the completion must neither report again nor
    // revive it.
    onIO([&] { transport->peripheralDidWriteValue(peripheral, control, std::nullopt); });
    executor.advance(3);
    EXPECT_EQ(unconfirmed.size(), 1u);
    EXPECT_EQ(handshake->revocations(), 0);
}

TEST_F(BluetoothForgetTest, AnIPadStillAuthenticatingIsUnsubscribedAndReportedOnce) {
    BluetoothPeerHandshake::Options silent;
    // A silent iPad leaves the pairing request unanswered, which holds the session in the
    // authenticating phase.
    silent.misbehaviour = BluetoothPeerHandshake::Misbehaviour::silent;
    startTransport();
    record();
    connectResumed(silent);
    ASSERT_EQ(transport->endpointSession.phase, Phase::authenticating);
    forget(1);
    EXPECT_FALSE(trusted(1));
    // There is no authenticated session to carry a sealed revoke, so the forget does not drain:
    // the notice comes at once and the link is just taken down.
    EXPECT_EQ(unconfirmed, std::vector<BluetoothForgetNotice>{notice});
    EXPECT_FALSE(transport->forgetOperation);
    executor.advance(1);
    EXPECT_FALSE(transport->peripheral);
    EXPECT_EQ(unconfirmed.size(), 1u);
}

TEST_F(BluetoothForgetTest, ForgettingAgainWhileDrainingChangesNothingAndAnotherIPadGoesAtOnce) {
    readyLink();
    transport->saveTrustedPeer({BluetoothEndpoint::production, Bytes(16, 2), testing::peripheralNumber(2),
                                "Desk iPad", platform::SecureBytes(Bytes(32, 2)), false, std::nullopt});
    // Keeps the first forget draining for as long as the test needs it.
    neverAcknowledgeWrites();
    forget(1, shownSession());
    ASSERT_TRUE(transport->forgetOperation);
    // The ID tells operations apart. If it is unchanged after a further forget, the running drain
    // was neither replaced nor started again.
    const platform::UUID id = transport->forgetOperation->id;
    forget(1);
    EXPECT_EQ(transport->forgetOperation->id, id);
    EXPECT_TRUE(unconfirmed.empty());
    // Peer 2 is not on the link, so its forget is settled at once with its own notice and must not
    // disturb the drain for peer 1.
    forget(2);
    EXPECT_FALSE(trusted(2));
    const BluetoothForgetNotice second{trustKey(2),
                                       {BluetoothEndpoint::production, testing::peripheralNumber(2)}};
    EXPECT_EQ(unconfirmed, std::vector<BluetoothForgetNotice>{second});
    ASSERT_TRUE(transport->forgetOperation);
    EXPECT_EQ(transport->forgetOperation->id, id) << "the drain goes on";
}

// --- Recovery ---------------------------------------------------------------------------------------------

TEST(BluetoothForgetOperationTest, ARecoveryBeginsOnlyWhileDrainingWithAPeerBeforeTheDeadline) {
    // The deadline is 5 seconds in nanoseconds. The first row is 1 nanosecond before it and
    // begins; the second is exactly at it and does not, so the limit itself already counts as too
    // late.
    const platform::DispatchTime deadline{5'000'000'000};
    struct Case {
        const char* name;
        ForgetPhase phase;
        bool peer;
        platform::DispatchTime now;
        std::optional<CBError> error;
        bool begins;
    };
    const std::optional<CBError> invalidPDU = CBError::att(CBATTErrorCode::invalidPdu);
    // The first row meets every condition. The others each break one, the deadline being broken
    // twice, so a failure names the condition that was not checked.
    const Case cases[] = {
        {"retryable, in time", ForgetPhase::draining, true, {4'999'999'999}, invalidPDU, true},
        {"at the deadline", ForgetPhase::draining, true, deadline, invalidPDU, false},
        {"after it", ForgetPhase::draining, true, {6'000'000'000}, invalidPDU, false},
        {"no recovery peer (lab)", ForgetPhase::draining, false, {1}, invalidPDU, false},
        {"another ATT error",
         ForgetPhase::draining,
         true,
         {1},
         CBError::att(CBATTErrorCode::unlikelyError),
         false},
        {"no error", ForgetPhase::draining, true, {1}, std::nullopt, false},
        {"already waiting", ForgetPhase::waitingForDisconnect, true, {1}, invalidPDU, false},
        {"recovering", ForgetPhase::recovering, true, {1}, invalidPDU, false},
    };
    for (const Case& c : cases) {
        BluetoothTransport::ForgetOperation operation{platform::UUID::random(), {trustKey(1), {}}};
        // An empty peer will do, because the decision depends on whether there is one and not on
        // its contents.
        if (c.peer) operation.recoveryPeer = BluetoothTrustedPeer{};
        operation.deadline = deadline;
        operation.phase = c.phase;
        EXPECT_EQ(operation.beginRecovery(c.error, c.now), c.begins) << c.name;
        // A refused recovery must leave the phase as it was; otherwise a drain or a running
        // recovery would lose its place.
        EXPECT_EQ(operation.phase, c.begins ? ForgetPhase::waitingForDisconnect : c.phase) << c.name;
    }
}

TEST_F(BluetoothForgetTest, ARetryableRevokeErrorReconnectsResumesAndDeliversTheRevokeAgain) {
    readyLink();
    // The failure lasts only until the iPad is unsubscribed, so the first link refuses the revoke
    // and the fresh one accepts it.
    handshake->failWritesUntilUnsubscribed(CBATTErrorCode::invalidPdu);
    forget(1, shownSession());
    executor.advance(0.1);
    EXPECT_EQ(logged("ble_forget_recovery_scheduled"), 1u);
    EXPECT_EQ(handshake->revocations(), 0);
    const int requestsBefore = handshake->requests();
    // Cleared so that the search for a handshaking state covers only the recovery.
    states.clear();
    // With the 0.1 before, this is 1.6 seconds after the forget, inside the recovery's time limit.
    executor.advance(1.5);
    EXPECT_EQ(handshake->requests(), requestsBefore + 1) << "a fresh resume handshake";
    EXPECT_EQ(handshake->request()->mode, DirectPairingMode::resume);
    EXPECT_EQ(handshake->revocations(), 1) << "delivered on the recovery session";
    EXPECT_FALSE(handshake->options().trustSecret);
    EXPECT_FALSE(transport->forgetOperation);
    EXPECT_TRUE(unconfirmed.empty());
    EXPECT_TRUE(std::none_of(states.begin(), states.end(), [](const ConnectionState& s) {
        return s.kind() == ConnectionState::Kind::handshaking;
    })) << "the recovery is invisible";
    // The recovery resumes with the peer kept in the operation. Completing that handshake must not
    // write the peer back into the store, or the forget would be undone.
    EXPECT_FALSE(trusted(1)) << "nothing was saved";
    // Carries the clock to 5.6 seconds after the forget, beyond its deadline, where a leftover
    // timer would show up as a false notice.
    executor.advance(4);
    EXPECT_TRUE(unconfirmed.empty()) << "the forget's deadline finds no operation";
}

TEST_F(BluetoothForgetTest, ANonRetryableRevokeErrorEndsTheLinkAndReportsOnce) {
    readyLink();
    // This error is not one that a new link is expected to cure, so the forget gives up without a
    // recovery. The single handshake request counted at the end is the one that made the original
    // link.
    handshake->failWritesUntilUnsubscribed(CBATTErrorCode::unlikelyError);
    forget(1, shownSession());
    executor.advance(2);
    EXPECT_EQ(logged("ble_forget_recovery_scheduled"), 0u);
    EXPECT_EQ(unconfirmed, std::vector<BluetoothForgetNotice>{notice});
    EXPECT_FALSE(transport->forgetOperation);
    executor.advance(5);
    EXPECT_EQ(unconfirmed.size(), 1u);
    EXPECT_EQ(handshake->requests(), 1) << "no recovery link";
}

TEST_F(BluetoothForgetTest, ARecoveryThatCannotResumeIsGivenUpAtTheDeadline) {
    readyLink();
    handshake->failWritesUntilUnsubscribed(CBATTErrorCode::invalidPdu);
    // Set only after the first link is ready, so the silence hits the handshake of the recovery
    // and not the one before it.
    handshake->options().misbehaviour = BluetoothPeerHandshake::Misbehaviour::silent;
    forget(1, shownSession());
    // Brackets the overall limit of 4 seconds with the 0.02 below. No notice has come by 3.99
    // although 2 seconds are long past, so a forget in recovery is not bound by the shorter wait
    // for an acknowledgement.
    executor.advance(3.99);
    EXPECT_TRUE(unconfirmed.empty());
    ASSERT_TRUE(transport->forgetOperation);
    EXPECT_EQ(transport->forgetOperation->phase, ForgetPhase::recovering);
    executor.advance(0.02);
    EXPECT_EQ(unconfirmed, std::vector<BluetoothForgetNotice>{notice});
    EXPECT_FALSE(transport->forgetOperation);
    // The half-finished resume has to go together with the operation, or it would linger without a
    // purpose.
    EXPECT_FALSE(transport->pairingAttempt);
    executor.advance(5);
    EXPECT_EQ(unconfirmed.size(), 1u);
}

TEST_F(BluetoothForgetTest, NoRecoveryIsScheduledOnceTheForgetDeadlinePassed) {
    readyLink();
    neverAcknowledgeWrites();
    forget(1, shownSession());
    onIO([&] {
        // The deadline is set to the present moment and the recovery is tried in the same step. A
        // deadline equal to now counts as passed, so the phase stays draining and nothing is
        // logged.
        transport->forgetOperation->deadline = transport->dispatchNow();
        transport->scheduleForgetRecovery(CBError::att(CBATTErrorCode::invalidPdu));
    });
    EXPECT_EQ(transport->forgetOperation->phase, ForgetPhase::draining);
    EXPECT_EQ(logged("ble_forget_recovery_scheduled"), 0u);
}

// --- From the user's side ----------------------------------------------------------------------------------

TEST_F(BluetoothForgetTest, PairedFromTheDeviceListThenForgottenTheIPadNoLongerTrustsThisMac) {
    startTransport(false);
    record();
    pairFromTheDeviceList();
    // A failed assertion inside the helper ends only the helper. Without this return the test
    // would go on with a pairing that never finished.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(std::any_of(manualEvents.begin(), manualEvents.end(), [](const auto& e) {
        return e.second == ManualConnectionEvent::connected(trustKey(1));
    }));
    ASSERT_FALSE(trustedLists.empty());
    ASSERT_EQ(trustedLists.back().size(), 1u);

    transport->forget(trustKey(1), shownSession());
    // Half a second is enough for the revoke to be acknowledged and the link to end. The iPad has
    // then dropped its secret itself, so no notice of an unconfirmed forget is due.
    executor.advance(0.5);
    EXPECT_FALSE(handshake->trustSecret()) << "the iPad dropped this Mac";
    EXPECT_TRUE(trustedLists.back().empty());
    EXPECT_TRUE(unconfirmed.empty());
    EXPECT_FALSE(transport->peripheral);
}

}  // namespace
}  // namespace quillcast
