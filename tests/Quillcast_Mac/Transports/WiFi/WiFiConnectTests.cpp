// The Wi-Fi connect road against the simulated iPad on the fake network in virtual time: refusals,
// resume and pairing through to a session, the session's frames and lanes, the iPad's revoke, forget,
// disconnect and the retry after an end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Log/Logger.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/IPadModelDB.hpp"
#include "tests/Quillcast_Mac/Transports/WiFi/WiFiTransportTestSupport.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiPeer.hpp"

namespace quillcast {
namespace {

using testing::WiFiHarness;
using Lane = WirelessLink::Lane;

// Shared by all the tests below. The harness base supplies the executor, the transport and the
// fake Bluetooth side; this class adds the peer and records what the transport reports, so a test
// acts, advances the executor and then reads the vectors. Google Test builds a fresh fixture for
// each test, so nothing carries over between them.
class WiFiConnectTest : public ::testing::Test, public WiFiHarness {
  protected:
    WiFiConnectTest() {
        // The peer and the vectors are constructed before this body runs, so work queued by then
        // is drained here, ahead of the callbacks and start().
        executor.runUntilIdle();
        transport->onEvent = [this](const PencilEvent& e) { events.push_back(e); };
        transport->onDeviceConnected = [this](const ConnectedDevice& d) { connected.push_back(d); };
        transport->onDeviceInfo = [this](const DeviceInfo& i) { infos.push_back(i); };
        transport->onManualEvent = [this](const ManualAttempt& a, const ManualConnectionEvent& e) {
            manualEvents.emplace_back(a, e);
        };
        transport->onState = [this](const ConnectionState& s) { states.push_back(s); };
        transport->start();
    }
    ~WiFiConnectTest() override {
        // The callbacks capture `this` and the vectors die before the harness base does, so the
        // transport is stopped and its remaining work drained while they still exist.
        if (transport) transport->stop();
        executor.runUntilIdle();
    }

    // The peer's iPad, listed; trusted on both sides unless told otherwise.
    WiFiDevice listPeer(bool trusted = true, bool p2p = false) {
        return WiFiHarness::listPeer(peer, trusted, p2p);
    }
    // Steps the clock by 10 ms until the condition holds or the time is used up. The condition is
    // tested before the first step, so one that is already true costs no time. It can be noticed
    // up to one step late, which tests that measure times must allow for.
    bool runUntil(const std::function<bool()>& done, double seconds = 5) {
        for (double t = 0; t < seconds && !done(); t += 0.01) executor.advance(0.01);
        return done();
    }
    // Judges the latest state alone: a connection that has since ended gives false, and so does an
    // empty list, which is checked before back() is called.
    bool isConnected() const {
        return !states.empty() && states.back().kind() == ConnectionState::Kind::connected;
    }
    // Counts over peer.frames, which grows until a test clears it, so a test that connects more
    // than once has to reset it in between.
    std::size_t macHellos() const {
        std::size_t n = 0;
        for (const auto& f : peer.frames) n += f.type == rawValue(FrameType::hello);
        return n;
    }

    WiFiPeer peer{WiFiFixtures::identity(0x20), WiFiFixtures::seededStore(2)};
    std::vector<PencilEvent> events;
    std::vector<ConnectedDevice> connected;
    std::vector<DeviceInfo> infos;
    std::vector<std::pair<ManualAttempt, ManualConnectionEvent>> manualEvents;
    std::vector<ConnectionState> states;
    ManualAttempt attempt{platform::UUID({1}), {}, "iPad", TransportKind::wifi};
};

TEST_F(WiFiConnectTest, ATrustedIPadResumesSaysHelloAndConnects) {
    platform::LogCapture capture;
    const WiFiDevice d = listPeer();
    transport->reevaluate();
    // No time has passed since reevaluate(): the link and the handshaking state must appear within
    // the call itself.
    ASSERT_TRUE(transport->link);
    EXPECT_EQ(states.at(0).kind(), ConnectionState::Kind::handshaking);
    EXPECT_TRUE(bluetooth->wifiConnecting);
    ASSERT_TRUE(runUntil([&] { return isConnected(); }));

    EXPECT_EQ(states.back(), ConnectionState::connected(IPadModelDB::shortName("iPad13,4")));
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].ipadSize.width, 1180);
    EXPECT_EQ(connected[0].ipadSize.height, 820);
    // The hello brings the screen size but no model. The model identifier comes with the device
    // info frame and is reported through onDeviceInfo, as checked below.
    EXPECT_TRUE(connected[0].modelIdentifier.empty());
    EXPECT_EQ(transport->connectedKey, d.key);
    executor.advance(0.1);
    // Asserting exactly one hello also keeps the loop below from passing without having compared
    // anything.
    ASSERT_EQ(macHellos(), 1u);
    for (const auto& f : peer.frames)
        if (f.type == rawValue(FrameType::hello)) {
            EXPECT_EQ(f.lane, Lane::reliable);
            // Pins all 16 bytes of the Mac's hello, so a change to its encoding fails here even if
            // both ends still agree with each other.
            EXPECT_EQ(f.body, Bytes({'Q', 'C', 'S', 'T', 2, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
        }
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].modelIdentifier, "iPad13,4");
    EXPECT_TRUE(capture.contains("peer_fallback=false"));
    EXPECT_TRUE(capture.contains("wifi_resume_ms="));
    EXPECT_TRUE(capture.contains("wifi_authenticated family=na interfaces=wlan0"));

    // No pipeline: samples come through the slow road, each on its own lane.
    peer.sendSample(WiFiFixtures::sample(EventType::move, 1));
    // Encoded by hand and sent raw so that the test, not sendSample, picks the lane. Of the two
    // moves one must arrive, hence the single event expected below.
    peer.send(
        rawValue(FrameType::events),
        [] {
            std::array<std::uint8_t, EventCodec::size> out{};
            EventCodec::encode(WiFiFixtures::sample(EventType::move, 2), out);
            return Bytes(out.begin(), out.end());
        }(),
        Lane::edge);  // a move on the edge lane is dropped
    executor.advance(0.1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EventType::move);
}

// Each refused connect calls its completion before returning, with the executor never advanced,
// and leaves no link, no current device and no reported state. The counter goes up by one per
// refusal, which shows which call was turned down.
TEST_F(WiFiConnectTest, RefusalsOnlyCallTheCompletion) {
    const WiFiDevice d = listPeer(false);
    int completions = 0;
    const auto completion = [&] { ++completions; };
    transport->connect(d, false, std::nullopt, completion);  // untrusted, automatic
    EXPECT_EQ(completions, 1);
    // The key is unchanged and just one other field differs, so this shows that the whole record
    // is compared with the listed one, not the key alone.
    WiFiDevice changed = d;
    changed.peerToPeer = true;
    transport->connect(changed, true, std::nullopt, completion);  // the listed entry differs
    EXPECT_EQ(completions, 2);
    transport->mayConnect = [](const BluetoothTrustKey&) { return false; };
    transport->connect(d, true, std::nullopt, completion);
    EXPECT_EQ(completions, 3);
    transport->mayConnect = [](const BluetoothTrustKey&) { return true; };
    // Without a local ID for the endpoint the Mac has no identity to present, so even a connect
    // that may pair is refused.
    bluetooth->localIDs.clear();
    transport->connect(d, true, std::nullopt, completion);
    EXPECT_EQ(completions, 4);
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(transport->link);
    EXPECT_FALSE(transport->current);

    // Puts the ID back, which removes the last obstacle: the same untrusted device that was
    // refused at first is now accepted, because the second argument allows pairing.
    bluetooth->localIDs[BluetoothEndpoint::production] =
        Bytes(macIdentity.id().begin(), macIdentity.id().end());
    transport->connect(d, true, attempt, completion);  // a pairing proceeds
    // An accepted connect does not call its completion at the start, so the count stays at 4. The
    // next call is refused because of the live link and takes it to 5.
    EXPECT_EQ(completions, 4);
    EXPECT_TRUE(transport->link);
    transport->connect(d, true, std::nullopt, completion);  // a link exists
    EXPECT_EQ(completions, 5);
}

TEST_F(WiFiConnectTest, AManualPairingShowsTheCodeStoresTheTrustAndConnects) {
    const WiFiDevice d = listPeer(false);
    transport->connect(d, true, attempt, nullptr);
    ASSERT_TRUE(runUntil([&] { return !manualEvents.empty(); }));
    const auto* prompt = manualEvents[0].second.as<ManualConnectionEvent::Prompt>();
    ASSERT_TRUE(prompt);
    EXPECT_FALSE(prompt->prompt.isConfirmedOnMac);
    EXPECT_EQ(prompt->prompt.code.size(), 6u);
    EXPECT_EQ(prompt->prompt.discoveryKey, peerUUID(d.key));
    // An answer is matched by the attempt ID of the prompt. A wrong ID returns false and leaves
    // the prompt open, as the correct answer right after it shows.
    EXPECT_FALSE(transport->answerPrompt(Bytes{1, 2, 3}, true)) << "another prompt id";
    ASSERT_TRUE(transport->answerPrompt(prompt->prompt.attemptID, true));
    ASSERT_TRUE(runUntil([&] { return isConnected(); }));

    ASSERT_TRUE(bluetooth->trusted.contains(d.key));
    const BluetoothTrustedPeer& stored = bluetooth->trusted.at(d.key);
    EXPECT_EQ(stored.peripheralID, peerUUID(d.key).peripheralID);
    EXPECT_EQ(stored.name, IPadModelDB::shortName("iPad13,4"));
    EXPECT_EQ(stored.secret.size(), BluetoothTrustedPeer::secretSize);
    EXPECT_FALSE(stored.requiresPairing);
    std::vector<std::string> kinds;
    // Turns each event into a word so that the order can be compared as a whole. A prompt event
    // comes twice, the second time with isConfirmedOnMac set, and whatever is neither a prompt nor
    // a connection counts as "ended", so the exact list also rules out an early end.
    for (const auto& [a, e] : manualEvents) {
        EXPECT_EQ(a, attempt);
        kinds.push_back(
            e.as<ManualConnectionEvent::Prompt>()
                ? (e.as<ManualConnectionEvent::Prompt>()->prompt.isConfirmedOnMac ? "confirmed" : "prompt")
            : e.as<ManualConnectionEvent::Connected>() ? "connected"
                                                       : "ended");
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"prompt", "confirmed", "connected"}));
    EXPECT_FALSE(transport->manualAttempt);
}

// Pairing is allowed here but no manual attempt is given. The prompt on the iPad proves that the
// handshake did reach pairing; without that check the empty event list could just mean that
// nothing had happened.
TEST_F(WiFiConnectTest, AnAutomaticPairingShowsNothing) {
    const WiFiDevice d = listPeer(false);
    transport->connect(d, true, std::nullopt, nullptr);
    executor.advance(1);
    EXPECT_FALSE(peer.prompts.empty());
    EXPECT_TRUE(manualEvents.empty());
    EXPECT_FALSE(bluetooth->trusted.contains(d.key));
}

TEST_F(WiFiConnectTest, BadHellosCancelTheLinkAndReportNoDevice) {
    struct Case {
        const char* name;
        std::uint16_t version, height;
        Lane lane;
    };
    for (const Case& c : {Case{"version 3", 3, 820, Lane::reliable},
                          Case{"zero height", 2, 0, Lane::reliable}, Case{"edge lane", 2, 820, Lane::edge}}) {
        SCOPED_TRACE(c.name);
        // Stops the peer from sending its own valid hello, which would otherwise start the session
        // before the bad one arrives.
        peer.options().greet = false;
        const WiFiDevice d = listPeer();
        // The previous case ended in a failure that may have left a retry time for this same iPad;
        // clearing it lets reevaluate() connect at once.
        transport->retryAfter.clear();
        transport->reevaluate();
        ASSERT_TRUE(runUntil([&] { return peer.readyCount > 0 && macHellos() > 0; }));
        // Holds its own reference, because the transport drops the link when it ends and
        // isClosed() is still to be asked.
        auto link = transport->link;
        Hello hello = WiFiPeer::defaultHello();
        hello.version = c.version;
        hello.ipadH = c.height;
        peer.send(rawValue(FrameType::hello), hello.encode(), c.lane);
        executor.advance(0.1);
        EXPECT_TRUE(link->isClosed());
        EXPECT_TRUE(connected.empty());
        EXPECT_FALSE(transport->session);
        // The wait at the top of the loop reads these two. Left as they were, they would satisfy
        // it at once with the last case's data. `connected` is not cleared, since it must stay
        // empty through all three cases.
        peer.readyCount = 0;
        peer.frames.clear();
        (void)d;
    }
}

TEST_F(WiFiConnectTest, NoHelloWithinFourSecondsCancelsUnlessBluetoothHoldsTheIPad) {
    peer.options().greet = false;
    listPeer();
    transport->reevaluate();
    ASSERT_TRUE(runUntil([&] { return macHellos() > 0; }));
    auto link = transport->link;
    // The two advances bracket the limit: at 3.5 s after the Mac's hello the link is still open,
    // at 4.1 s it is closed.
    executor.advance(3.5);
    EXPECT_FALSE(link->isClosed());
    executor.advance(0.6);
    EXPECT_TRUE(link->isClosed());
    EXPECT_EQ(states.back().kind(), ConnectionState::Kind::disconnected);
}

TEST_F(WiFiConnectTest, FramesBeforeTheHelloAndRevokesOnTheWrongLaneAreDropped) {
    peer.options().greet = false;
    const WiFiDevice d = listPeer();
    transport->reevaluate();
    ASSERT_TRUE(runUntil([&] { return macHellos() > 0; }));
    // Sent ahead of the hello, this must be dropped and not kept for later: infos is still empty
    // once the hello has been accepted.
    peer.send(rawValue(FrameType::deviceInfo), platform::encodeJSON(WiFiPeer::defaultDeviceInfo()),
              Lane::reliable);
    peer.send(rawValue(FrameType::hello), WiFiPeer::defaultHello().encode(), Lane::reliable);
    executor.advance(0.1);
    EXPECT_TRUE(infos.empty());
    ASSERT_TRUE(isConnected());
    // A revoke counts when it is empty and on the reliable lane. Each of these two breaks one of
    // those conditions, and neither may touch the trust or the session.
    peer.send(rawValue(FrameType::revoke), Bytes{1}, Lane::reliable);
    peer.send(rawValue(FrameType::revoke), {}, Lane::latest);
    executor.advance(0.1);
    EXPECT_TRUE(bluetooth->trusted.contains(d.key));
    EXPECT_TRUE(transport->session);

    // The iPad's empty revoke on the reliable lane removes the trust, answers and closes: no retry.
    peer.send(rawValue(FrameType::revoke), {}, Lane::reliable);
    executor.advance(1);
    EXPECT_FALSE(bluetooth->trusted.contains(d.key));
    EXPECT_FALSE(transport->link);
    EXPECT_TRUE(transport->cancelled);
    EXPECT_FALSE(transport->reconnect) << "no retry after the iPad revoked";
    bool answered = false;
    for (const auto& f : peer.frames) answered |= f.type == rawValue(FrameType::revoke) && f.body.empty();
    EXPECT_TRUE(answered);
}

TEST_F(WiFiConnectTest, ForgetDuringASessionRevokesAndEndsOnTheIPadsAnswer) {
    const WiFiDevice d = listPeer();
    // The refused call must leave the trust in place, or the resume that follows could not
    // connect.
    EXPECT_FALSE(transport->forget(d.key)) << "no link";
    transport->reevaluate();
    ASSERT_TRUE(runUntil([&] { return isConnected(); }));
    EXPECT_FALSE(transport->forget(std::nullopt)) << "not the current iPad";
    ASSERT_TRUE(transport->forget(d.key));
    // The trust goes at once, but the link stays up until the iPad answers the revoke;
    // `forgetting` marks that wait.
    EXPECT_TRUE(transport->forgetting);
    EXPECT_FALSE(bluetooth->trusted.contains(d.key));
    auto link = transport->link;
    executor.advance(0.1);
    bool revoked = false;
    for (const auto& f : peer.frames) revoked |= f.type == rawValue(FrameType::revoke);
    EXPECT_TRUE(revoked);
    // Device info that comes in during the wait must not be reported; the iPad's own revoke is
    // what ends it.
    peer.send(rawValue(FrameType::deviceInfo), platform::encodeJSON(WiFiPeer::defaultDeviceInfo()),
              Lane::reliable);
    const std::size_t infosBefore = infos.size();
    peer.send(rawValue(FrameType::revoke), {}, Lane::reliable);
    executor.advance(0.5);
    EXPECT_EQ(infos.size(), infosBefore);
    EXPECT_TRUE(link->isClosed());
    EXPECT_FALSE(transport->forgetting);
}

TEST_F(WiFiConnectTest, ForgetWithAStoreThatCannotRemoveReportsTheErrorAndEndsTheLink) {
    const WiFiDevice d = listPeer();
    transport->reevaluate();
    bluetooth->removeFails = true;
    EXPECT_TRUE(transport->forget(d.key));
    // Ending the link reports one more state after the error, so the error is the last but one.
    // With fewer than two states the index would wrap and at() would throw, failing the test.
    EXPECT_EQ(states.at(states.size() - 2), ConnectionState::error("Pairing data unavailable"));
    EXPECT_FALSE(transport->link);
}

TEST_F(WiFiConnectTest, ForgetDuringTheHandshakeOfAnIPadOnBluetoothCancelsAndHandsItBack) {
    const WiFiDevice d = listPeer();
    transport->reevaluate();
    // Makes the same iPad count as connected over Bluetooth while the Wi-Fi handshake is still
    // running. forget() then drops the Wi-Fi link, returns false and keeps the trust.
    bluetooth->connectedKey = d.key;
    EXPECT_FALSE(transport->forget(d.key));
    EXPECT_FALSE(transport->link);
    EXPECT_TRUE(bluetooth->trusted.contains(d.key));
}

TEST_F(WiFiConnectTest, DisconnectRecordsTheUserAndEndsOnlyTheCurrentIPad) {
    const WiFiDevice d = listPeer();
    transport->reevaluate();
    ASSERT_TRUE(runUntil([&] { return isConnected(); }));
    WiFiDevice other = device(9, routeToMac());
    // The user's choice is recorded even for an iPad that is not the current one, while the link
    // to the current one stays up.
    transport->disconnect(other.key);
    EXPECT_TRUE(bluetooth->userDisconnected.contains(other.key));
    EXPECT_TRUE(transport->link);
    transport->disconnect(d.key);
    EXPECT_TRUE(bluetooth->userDisconnected.contains(d.key));
    EXPECT_FALSE(transport->link);
    EXPECT_FALSE(transport->reconnect) << "the user ended it: no retry";
}

TEST_F(WiFiConnectTest, ASessionsEndRetriesAfterAQuarterSecond) {
    const WiFiDevice d = listPeer();
    transport->reevaluate();
    ASSERT_TRUE(runUntil([&] { return isConnected(); }));
    const double now = platform::systemUptime();
    peer.closeNow();
    ASSERT_TRUE(runUntil([&] { return !transport->link; }));
    // `now` was read before the close, and runUntil notices the end in 10 ms steps, so the
    // tolerance is 50 ms.
    EXPECT_NEAR(transport->retryAfter.at(d.key) - now, WiFiTransport::retryAfterSessionSeconds, 0.05);
    EXPECT_TRUE(transport->reconnect);
}

TEST_F(WiFiConnectTest, AManualAttemptEndingBeforeTheHandshakeCallsItsCompletion) {
    // A peer that does not answer keeps the link in its handshake, so both ends below happen
    // before any session.
    peer.goSilent();
    const WiFiDevice d = listPeer();
    int completions = 0;
    transport->connect(d, false, attempt, [&] { ++completions; });
    ASSERT_TRUE(transport->link);
    transport->cancelManualAttempt(attempt);  // the user ended it: no retry, ended without text
    // An end by the user is told through the manual event and not through the completion. The
    // second attempt shows the reverse: the completion runs and no further event is added.
    EXPECT_EQ(completions, 0);
    ASSERT_EQ(manualEvents.size(), 1u);
    EXPECT_EQ(manualEvents[0].second, ManualConnectionEvent::ended());
    EXPECT_FALSE(transport->reconnect);

    transport->connect(d, false, attempt, [&] { ++completions; });
    transport->link->cancel();  // not the user: the transport will retry, the completion runs instead
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(manualEvents.size(), 1u);
    EXPECT_EQ(states.back().kind(), ConnectionState::Kind::disconnected);
    EXPECT_TRUE(transport->reconnect);
    // No time passes between the cancel and this check, so the retry time can be compared almost
    // exactly.
    EXPECT_NEAR(transport->retryAfter.at(d.key) - platform::systemUptime(),
                WiFiTransport::retryAfterFailureSeconds, 1e-6);
}

TEST_F(WiFiConnectTest, RestartingTheSameManualAttemptReplacesItsLink) {
    const WiFiDevice d = listPeer();
    transport->connect(d, false, attempt, nullptr);
    // Keeping the first link alive also makes the later comparison sound, as a new link cannot be
    // given the address of one that still exists.
    auto first = transport->link;
    transport->connect(d, false, attempt, nullptr);
    EXPECT_TRUE(first->isClosed());
    ASSERT_TRUE(transport->link);
    EXPECT_NE(transport->link, first);
    EXPECT_EQ(transport->manualAttempt, attempt);
    EXPECT_TRUE(manualEvents.empty()) << "the restarted attempt is not reported as ended";
    // Closing the first link to replace it must not leave behind the flag that an end such as the
    // iPad's revoke sets.
    EXPECT_FALSE(transport->cancelled);
}

TEST_F(WiFiConnectTest, RescanDuringASessionBrowsesForFiveSeconds) {
    listPeer();
    transport->reevaluate();
    ASSERT_TRUE(runUntil([&] { return isConnected(); }));
    EXPECT_EQ(browsersRunning(false), 0u);
    transport->rescan();
    EXPECT_EQ(browsersRunning(false), 2u);
    // Just past the five seconds, so the browsers started by rescan() must have stopped by
    // themselves.
    executor.advance(5.1);
    EXPECT_EQ(browsersRunning(false), 0u);
    // Set directly, with the session still up, so the manual attempt is the one thing that differs
    // from the rescan that worked.
    transport->manualAttempt = attempt;
    transport->rescan();
    EXPECT_EQ(browsersRunning(false), 0u) << "nothing during a manual attempt";
}

// Calls accessDenied() directly, without a link or a listed iPad. The DNS policy error and EPERM
// must lead to different issue names, reported in the order of the calls.
TEST_F(WiFiConnectTest, AccessDeniedNamesThePane) {
    std::vector<std::optional<std::string>> issues;
    transport->onAccessIssue = [&](const std::optional<std::string>& issue) { issues.push_back(issue); };
    transport->accessDenied(platform::NWError::dns(platform::NWError::dnsPolicyDenied));
    transport->accessDenied(platform::NWError::posix(EPERM));
    EXPECT_EQ(issues, (std::vector<std::optional<std::string>>{"localNetwork", "firewall"}));
}

}  // namespace
}  // namespace quillcast
