// The Wi-Fi link end to end on the fake network in virtual time: the Mac's link as the Wi-Fi transport
// sets it up (WiFiHost) against the simulated iPad (WiFiPeer). No test prints a key, token or code.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "shared/ByteCoding.hpp"
#include "shared/DirectEphemeralKey.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/Hello.hpp"
#include "shared/WirelessDatagram.hpp"
#include "shared/WirelessHandshake.hpp"
#include "shared/WirelessLinkDatagramIO.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiHost.hpp"
#include "tests/peer/WiFiPeer.hpp"

namespace quillcast {
namespace {

using platform::FakeNetwork;
using platform::ManualExecutor;
using platform::NWConnectionState;
using platform::NWError;
using Lane = WirelessLink::Lane;
using Kind = WirelessHandshake::MessageType;

constexpr std::uint8_t appFrame = 0x40;  // a frame type the link does not know

// The size test comes first, as it guards the read of byte 4, where the type follows the four
// bytes of magic. Five bytes are enough to match, so a true result says nothing about the rest of
// the datagram.
bool isHandshake(const Bytes& datagram, Kind type) {
    return datagram.size() > 4 &&
           std::equal(WirelessHandshake::magic.begin(), WirelessHandshake::magic.end(), datagram.begin()) &&
           datagram[4] == static_cast<std::uint8_t>(type);
}

std::size_t countHandshakes(const std::vector<Bytes>& sent, Kind type) {
    return std::count_if(sent.begin(), sent.end(), [&](const Bytes& d) { return isHandshake(d, type); });
}

class WirelessLinkTest : public ::testing::Test {
  protected:
    WirelessLinkTest() {
        peer = std::make_unique<WiFiPeer>(ipadIdentity, WiFiFixtures::seededStore(2));
        executor.runUntilIdle();  // the listener is ready and advertised
    }

    // Takes the trusts from the current host, which is why callers assign the result to host
    // without resetting it first: after a pairing the new host resumes, and with host null it
    // pairs from scratch. expected defaults to the iPad's real ID.
    std::unique_ptr<WiFiHost> makeHost(std::optional<WirelessIdentity::ID> expected = std::nullopt) {
        auto made = std::make_unique<WiFiHost>(macIdentity, WiFiFixtures::seededStore(++seed),
                                               peer->endpoint(), expected.value_or(ipadIdentity.id()));
        if (host) made->trusts = host->trusts;
        return made;
    }

    // A fresh host (keeping the trusts of the last one) started and run until both sides are ready.
    void connect(double within = 3.0) {
        if (host) host->link()->cancel();
        host = makeHost();
        host->start();
        const double start = executor.now();
        // The peer lives for the whole test and its counter goes on rising, so it is compared with
        // a baseline; the host is new and starts at 0.
        const std::size_t peerReady = peer->readyCount;
        while (executor.now() - start < within && (host->readyCount == 0 || peer->readyCount == peerReady))
            executor.advance(0.01);
        // A failed ASSERT only returns from this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(host->readyCount, 1u);
        ASSERT_EQ(peer->readyCount, peerReady + 1);
        executor.advance(0.05);  // greetings delivered
    }

    // A fresh host whose user leaves the prompt unanswered, half a second in: the pending prompt's id.
    Bytes promptLeftUnanswered() {
        host = makeHost();
        host->answer = WiFiHost::PromptAnswer::none;
        host->start();
        executor.advance(0.5);
        EXPECT_TRUE(host->link()->prompt().has_value());
        // Without a prompt the result is empty, so callers check HasFailure before they use it.
        return host->link()->prompt() ? host->link()->prompt()->id : Bytes{};
    }

    FakeNetwork::Connection& hostWire() { return *hostConnection(); }
    std::shared_ptr<FakeNetwork::Connection> hostConnection() {
        return std::static_pointer_cast<FakeNetwork::Connection>(host->connection());
    }
    std::shared_ptr<FakeNetwork::Connection> peerConnection() {
        return std::static_pointer_cast<FakeNetwork::Connection>(peer->connection());
    }

    // The executor is declared first because network refers to it, and members are destroyed in
    // reverse, so it outlives the peer and the host.
    ManualExecutor executor;
    FakeNetwork network{executor};
    WirelessIdentity macIdentity = WiFiFixtures::identity(0x10);
    WirelessIdentity ipadIdentity = WiFiFixtures::identity(0x20);
    std::unique_ptr<WiFiPeer> peer;
    std::unique_ptr<WiFiHost> host;
    std::uint64_t seed = 100;
};

// --- Pairing and resume

TEST_F(WirelessLinkTest, UntrustedPairingShowsTheSameCodeOnBothSidesPersistsOnceAndReachesReady) {
    const double wallAtStart = executor.clock().wallTime();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(host->prompts.size(), 1u);
    ASSERT_EQ(peer->prompts.size(), 1u);
    // A plain comparison inside EXPECT_TRUE keeps the codes out of the failure output, where
    // EXPECT_EQ would print both. The secrets below are compared the same way.
    EXPECT_TRUE(host->prompts[0].code == peer->prompts[0].code) << "the codes differ";
    EXPECT_EQ(host->prompts[0].code.size(), 6u);
    EXPECT_EQ(host->prompts[0].id, peer->prompts[0].id);
    // Prompts expire 120 s after they appear; the tolerance of 1 s covers the handshake steps that
    // come before.
    EXPECT_NEAR(host->prompts[0].expires.timeIntervalSince1970(), wallAtStart + 120, 1.0);
    EXPECT_EQ(host->persistCount, 1u);
    EXPECT_EQ(peer->persistCount, 1u);
    EXPECT_TRUE(host->trusts.contains(ipadIdentity.id()));
    const WirelessTrust& kept = host->trusts.at(ipadIdentity.id());
    EXPECT_TRUE(peer->trusts.at(macIdentity.id()).secret == kept.secret) << "the secrets differ";
    EXPECT_EQ(kept.signingKey, ipadIdentity.publicKey());
    EXPECT_EQ(peer->trusts.at(macIdentity.id()).signingKey, macIdentity.publicKey());
    EXPECT_FALSE(host->link()->prompt().has_value());
    EXPECT_TRUE(host->link()->isUsable());
    EXPECT_EQ(host->link()->peerID(), ipadIdentity.id());
    // Trust counts only when it was there before the handshake, so a fresh pairing still reports
    // false, and the resume in the next test reports true.
    EXPECT_FALSE(host->link()->peerIsTrusted());
    // The greetings: the iPad's Hello reaches the receiver and onFrame, its device info onFrame.
    ASSERT_EQ(host->frames.size(), 2u);
    EXPECT_EQ(host->frames[0].type, rawValue(FrameType::hello));
    EXPECT_EQ(Hello::decode(host->frames[0].body), WiFiPeer::defaultHello());
    EXPECT_EQ(host->frames[1].type, rawValue(FrameType::deviceInfo));
    EXPECT_EQ(host->input->hellos, 1u);
    ASSERT_EQ(peer->frames.size(), 1u);
    EXPECT_EQ(Hello::decode(peer->frames[0].body)->side, Side::mac);
}

TEST_F(WirelessLinkTest, TrustedResumeNeedsNoPromptFinishesWithinThreeSecondsAndPersistsNothing) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const double start = executor.now();
    ASSERT_NO_FATAL_FAILURE(connect(3.0));
    EXPECT_LT(executor.now() - start, 3.0);
    EXPECT_TRUE(host->prompts.empty());
    // The peer's counters run across both connections, while those of the new host cover the
    // resume alone.
    EXPECT_EQ(peer->prompts.size(), 1u);  // the first pairing's only
    EXPECT_EQ(host->persistCount, 0u);
    EXPECT_EQ(peer->persistCount, 1u);
    EXPECT_TRUE(host->link()->peerIsTrusted());
    EXPECT_EQ(host->link()->peerRequestsTakeover(), false);
}

TEST_F(WirelessLinkTest, ResumeStillPersistsWhenTheStoredTrustLacksTheSigningKey) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // The map is edited on the current host because connect copies it to the next one. The secret
    // stays, so there is still a trust to resume from.
    host->trusts.at(ipadIdentity.id()).signingKey.reset();
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(host->persistCount, 1u);
    EXPECT_TRUE(host->trusts.at(ipadIdentity.id()).signingKey.has_value());
}

TEST_F(WirelessLinkTest, ADeclinedPromptCancelsBothSidesWithTheCancelToken) {
    host = makeHost();
    host->answer = WiFiHost::PromptAnswer::decline;
    peer->options().answer = WiFiPeer::PromptAnswer::none;
    host->start();
    executor.advance(1.0);
    EXPECT_EQ(host->endCount, 1u);
    EXPECT_EQ(countHandshakes(hostWire().sent(), Kind::cancel), 1u);
    EXPECT_EQ(peer->endCount, 1u);  // the iPad took the token
    EXPECT_EQ(peer->persistCount, 0u);
    EXPECT_EQ(host->persistCount, 0u);
}

TEST_F(WirelessLinkTest, AHelloFromAnotherPeerEndsTheLinkWithoutPrompt) {
    WirelessIdentity::ID other = ipadIdentity.id();
    other[0] ^= 0xFF;
    host = makeHost(other);
    host->start();
    executor.advance(1.0);
    EXPECT_EQ(host->endCount, 1u);
    EXPECT_TRUE(host->prompts.empty());
    EXPECT_FALSE(host->link()->isUsable());
}

// A spoofer on the LAN sees the Mac's hello and answers first. Its answers carry the magic and the
// response type but fail verification, so the link drops them like stale messages and waits for the
// iPad's own answer until its deadline.
struct ForgedAnswer {
    // Becomes the test name's suffix, which gtest allows to hold only letters, digits and
    // underscores.
    const char* name;
    // The forged datagram for the Mac's request, given the stored trust and an earlier attempt's answer.
    std::function<Bytes(const Bytes& request, const WirelessTrust& trust, const Bytes& earlier)> make;
};

// Answers a request as the iPad would, under whichever identity it is given. Ephemeral key and
// nonce are fixed, so the forgeries are repeatable.
WirelessHandshake answerer(const WirelessIdentity& identity) {
    Bytes context = bytesOf("_quillcast._udp");
    context.push_back(0);
    WirelessHandshake::Nonce nonce{};
    nonce.fill(0x6d);
    return WirelessHandshake(identity, context, DirectEphemeralKey::restore(Bytes(32, 0x5c)), nonce);
}

// A secret of the right length with the wrong contents, so a refusal cannot come from the size.
WirelessTrust guessedTrust() {
    return WirelessTrust{platform::SecureBytes(Bytes(WirelessTrust::secretByteCount, 0x3e)), std::nullopt};
}

// The rows range from a bare header to an otherwise genuine answer with one flipped bit, each
// wrong in its own way.
const ForgedAnswer forgedAnswers[] = {
    {"OnlyTheTypeByte",
     [](const Bytes&, const WirelessTrust&, const Bytes&) {
         Bytes d(WirelessHandshake::magic.begin(), WirelessHandshake::magic.end());
         d.push_back(static_cast<std::uint8_t>(Kind::response));
         return d;
     }},
    {"TheAnswerToAnEarlierHello",
     [](const Bytes&, const WirelessTrust&, const Bytes& earlier) { return earlier; }},
    {"AnotherKeyUnderTheIPadsID",
     [](const Bytes& request, const WirelessTrust&, const Bytes&) {
         // The spoofer takes the iPad's ID and signs with its own key, so a check of the ID alone
         // would let it through.
         const WirelessIdentity ipad = WiFiFixtures::identity(0x20);
         const WirelessIdentity spoofer(Bytes(ipad.id().begin(), ipad.id().end()), Bytes(32, 0x99));
         return answerer(spoofer).hello(ByteView(request), guessedTrust(), false);
     }},
    {"AWrongTrustMAC",
     [](const Bytes& request, const WirelessTrust&, const Bytes&) {
         // The identity and its signature are the iPad's own here; only the secret behind the
         // trust MAC is a guess.
         return answerer(WiFiFixtures::identity(0x20)).hello(ByteView(request), guessedTrust(), false);
     }},
    {"AChangedSignatureByte",
     [](const Bytes& request, const WirelessTrust& trust, const Bytes&) {
         // Built with the real stored trust, so the flipped signature bit is the only fault. The
         // response has a 32-byte key at responseKeyOffset and the signature right behind it.
         Bytes d = answerer(WiFiFixtures::identity(0x20)).hello(ByteView(request), trust, false);
         d[WirelessHandshake::responseKeyOffset + 32] ^= 0x01;  // the signature's first byte
         return d;
     }},
};

class WirelessLinkForgedAnswer : public WirelessLinkTest, public ::testing::WithParamInterface<std::size_t> {
  protected:
    // Pairs once, then starts a resume whose hello is in flight for 50 ms (lost for good with
    // `unanswered`), and puts the case's forged answer on the Mac's wire first.
    void startWithAForgedAnswer(bool unanswered) {
        ASSERT_NO_FATAL_FAILURE(connect());
        const std::vector<Bytes>& iPadSent = peerConnection()->sent();
        auto earlier = std::find_if(iPadSent.begin(), iPadSent.end(),
                                    [](const Bytes& d) { return isHandshake(d, Kind::response); });
        ASSERT_NE(earlier, iPadSent.end());
        // Copied because it is replayed later, when this connection has been given up and its list
        // may be gone.
        const Bytes earlierAnswer = *earlier;
        host->link()->cancel();
        host = makeHost();
        // Set before start so that even the first hello is lost. sent() lists dropped datagrams
        // too, which is how the request can be read below in both variants.
        if (unanswered) hostWire().outbound().dropNext(1000);
        hostWire().outbound().delay = 0.05;
        host->start();
        start = executor.now();
        // At 10 ms the hello has left the Mac but needs another 40 ms to reach the iPad, so the
        // forgery is bound to arrive before any real answer.
        executor.advance(0.01);
        ASSERT_FALSE(hostWire().sent().empty());
        const Bytes request = hostWire().sent().front();
        ASSERT_TRUE(isHandshake(request, Kind::request));
        const Bytes forged =
            forgedAnswers[GetParam()].make(request, host->trusts.at(ipadIdentity.id()), earlierAnswer);
        ASSERT_TRUE(isHandshake(forged, Kind::response));
        hostWire().inject(forged);
        executor.advance(0.01);
    }
    double start = 0;
};

TEST_P(WirelessLinkForgedAnswer, IsDroppedAndTheIPadsAnswerStillCompletesTheResume) {
    ASSERT_NO_FATAL_FAILURE(startWithAForgedAnswer(false));
    EXPECT_EQ(host->endCount, 0u);
    while (executor.now() - start < 3.0 && host->readyCount == 0) executor.advance(0.01);
    EXPECT_EQ(host->readyCount, 1u);
    EXPECT_EQ(host->endCount, 0u);
    EXPECT_TRUE(host->prompts.empty());
    EXPECT_TRUE(host->link()->isUsable());
    EXPECT_TRUE(host->link()->peerIsTrusted());
}

TEST_P(WirelessLinkForgedAnswer, WithoutTheIPadsAnswerTheLinkWaitsForItsDeadline) {
    ASSERT_NO_FATAL_FAILURE(startWithAForgedAnswer(true));
    // The handshake deadline is 3 s after start. The two checks at 2.95 s and 3.05 s show that the
    // forgery neither ends the link early nor extends its wait.
    executor.runUntil(start + 2.95);
    EXPECT_EQ(host->endCount, 0u);
    executor.runUntil(start + 3.05);
    EXPECT_EQ(host->endCount, 1u);
    EXPECT_EQ(host->readyCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WirelessLinkForgedAnswer,
                         ::testing::Range<std::size_t>(0, std::size(forgedAnswers)),
                         [](const auto& info) { return std::string(forgedAnswers[info.param].name); });

TEST_F(WirelessLinkTest, AnAnswerAfterTheDeadlineIsRefusedAndTheNextTickCancels) {
    const Bytes id = promptLeftUnanswered();
    ASSERT_FALSE(HasFailure());
    Bytes wrong = id;
    wrong[0] ^= 1;
    EXPECT_FALSE(host->link()->answerPrompt(wrong, true));  // not the pending prompt: nothing changes
    EXPECT_TRUE(host->link()->prompt().has_value());
    // The helper has used up 0.5 s since the prompt, so this stops at about 119.95 s of its life,
    // and the next 0.1 s crosses the deadline together with a tick.
    executor.runUntil(executor.now() + 120.0 - 0.5 -
                      0.05);  // the prompt's deadline is 120 s after it appeared
    EXPECT_EQ(host->endCount, 0u);
    executor.advance(0.1);
    EXPECT_EQ(host->endCount, 1u);
    bool called = false;
    // The ID is right this time, so lateness alone causes the refusal, and the callback must not
    // run.
    EXPECT_FALSE(host->link()->answerPrompt(id, true, [&](const WirelessLink::Prompt&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(host->persistCount, 0u);
}

TEST_F(WirelessLinkTest, AnAcceptPastTheDeadlineBeforeTheTickIsRefused) {
    peer->options().answer = WiFiPeer::PromptAnswer::none;
    host = makeHost();
    host->answer = WiFiHost::PromptAnswer::none;
    std::optional<double> shownAt;
    // Replaces the host's own handler, so the prompt is only timed and no answer is given.
    host->link()->onPrompt = [&](const WirelessLink::Prompt&) { shownAt = executor.now(); };
    // The network's first connection is the host's, and the delay must be set before start to
    // shift the hello.
    network.connection(0)->outbound().delay = 0.03;  // the prompt appears between two ticks
    host->start();
    executor.advance(0.5);
    ASSERT_TRUE(shownAt.has_value());
    const Bytes id = host->link()->prompt()->id;
    // 20 ms past the deadline the tick has not come round yet, as the end count of 0 confirms, so
    // answerPrompt must check the clock itself instead of relying on the tick to have cancelled.
    executor.runUntil(*shownAt + 120.0 + 0.02);
    ASSERT_EQ(host->endCount, 0u);
    EXPECT_FALSE(host->link()->answerPrompt(id, true));
    EXPECT_TRUE(host->link()->prompt().has_value());
    executor.advance(0.1);
    EXPECT_EQ(host->endCount, 1u);
}

TEST_F(WirelessLinkTest, APeerFinishPastTheDeadlineBeforeTheTickDoesNotCompletePairing) {
    peer->options().answer = WiFiPeer::PromptAnswer::none;
    host = makeHost();  // the Mac's user accepts at once
    std::optional<double> shownAt;
    // The init-capture copies the host's handler before the assignment replaces it. Without the
    // call to shown, the Mac's user would never accept and the test would prove nothing about the
    // late finish.
    host->link()->onPrompt = [&, shown = host->link()->onPrompt](const WirelessLink::Prompt& prompt) {
        shownAt = executor.now();
        shown(prompt);
    };
    network.connection(0)->outbound().delay = 0.03;  // the prompt appears between two ticks
    host->start();
    executor.advance(0.5);
    ASSERT_TRUE(shownAt.has_value());
    executor.runUntil(*shownAt + 120.0 + 0.02);
    ASSERT_EQ(host->endCount, 0u);
    // The iPad's prompt appeared later, so its user may still answer; its finish reaches the Mac before
    // the Mac's next tick.
    ASSERT_TRUE(peer->answerPrompt(true));
    // Runs what is due without moving the clock, so the iPad's finish is handled while the link is
    // past its deadline but not yet cancelled.
    executor.runUntilIdle();
    EXPECT_EQ(host->readyCount, 0u);
    EXPECT_EQ(host->persistCount, 0u);
    executor.advance(0.1);
    EXPECT_EQ(host->endCount, 1u);
    EXPECT_EQ(host->readyCount, 0u);
}

TEST_F(WirelessLinkTest, AnAnswerToALinkCancelledBeforeItsDeadlineIsRefusedAndCallsNothing) {
    const Bytes id = promptLeftUnanswered();
    ASSERT_FALSE(HasFailure());
    // Here the time is not up, so the refusal must come from the cancelled state alone.
    host->link()->cancel();
    bool called = false;
    EXPECT_FALSE(host->link()->answerPrompt(id, true, [&](const WirelessLink::Prompt&) { called = true; }));
    EXPECT_FALSE(called);
    executor.advance(1.0);
    EXPECT_EQ(host->readyCount, 0u);
    EXPECT_EQ(host->persistCount, 0u);
    EXPECT_EQ(host->endCount, 1u);
}

TEST_F(WirelessLinkTest, WithoutPersistTheHandshakeNeverCompletesAndTheDeadlineCancels) {
    ASSERT_NO_FATAL_FAILURE(connect());  // pair, so the resume needs no prompt
    host->link()->cancel();
    host = makeHost();
    // A missing handler stalls the handshake until the 3 s deadline, while a handler that fails,
    // as in the next test, ends the link well before it.
    host->link()->persist = nullptr;
    host->start();
    executor.advance(2.9);
    EXPECT_EQ(host->readyCount, 0u);
    EXPECT_EQ(host->endCount, 0u);
    executor.advance(0.2);
    EXPECT_EQ(host->endCount, 1u);
}

TEST_F(WirelessLinkTest, APersistErrorCancelsTheLink) {
    host = makeHost();
    host->failPersist = true;
    host->start();
    executor.advance(1.0);
    EXPECT_EQ(host->readyCount, 0u);
    EXPECT_EQ(host->endCount, 1u);
}

TEST_F(WirelessLinkTest, StartTwiceAndStartAfterCancelDoNothing) {
    host = makeHost();
    host->start();
    host->start();
    executor.advance(0.01);
    EXPECT_EQ(countHandshakes(hostWire().sent(), Kind::request), 1u);

    auto second = makeHost();
    // Cancelling before start still reports one end, and a later start must not open the
    // connection.
    second->link()->cancel();
    second->start();
    executor.advance(0.5);
    EXPECT_EQ(second->endCount, 1u);
    EXPECT_FALSE(std::static_pointer_cast<FakeNetwork::Connection>(second->connection())->isStarted());
}

TEST_F(WirelessLinkTest, SendIsDroppedBeforeEstablishmentWhileClosingAndAfterClose) {
    host = makeHost();
    host->answer = WiFiHost::PromptAnswer::none;
    host->start();
    host->link()->send(appFrame, bytesOf("early"), Lane::reliable);
    executor.advance(0.3);
    const std::size_t sentBefore = hostWire().sent().size();
    host->link()->send(appFrame, bytesOf("keyed"), Lane::reliable);  // still in the handshake
    // runUntilIdle keeps the clock still, so no timed handshake message can leave and blur the
    // count.
    executor.runUntilIdle();
    EXPECT_EQ(hostWire().sent().size(), sentBefore);
    host->link()->cancel();
    host.reset();

    ASSERT_NO_FATAL_FAILURE(connect());
    // Both late sends would show up in the same peer log: one while the close awaits its
    // acknowledgement, one after the link has ended.
    host->link()->close();
    host->link()->send(appFrame, bytesOf("closing"), Lane::reliable);
    executor.advance(1.0);
    host->link()->send(appFrame, bytesOf("closed"), Lane::reliable);
    executor.advance(1.0);
    for (const auto& frame : peer->frames) EXPECT_NE(frame.type, appFrame);
}

// --- Frames

TEST_F(WirelessLinkTest, FramesFlowOnAllLanesAndSamplesGoOnlyToTheReceiver) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Stamps each datagram 2 ms ahead of its callback, the difference checked below between
    // callback and ip.
    peerConnection()->outbound().stampLead = 0.002;
    // Drops the greetings, so that the final comparison of the whole list also shows that no
    // sample was reported as a frame.
    host->frames.clear();
    const double before = executor.now();
    peer->sendSample(WiFiFixtures::sample(EventType::hoverEnter, 1));
    executor.advance(0.01);
    peer->sendSamples({WiFiFixtures::sample(EventType::move, 2), WiFiFixtures::sample(EventType::move, 3)},
                      0.004);
    executor.advance(0.02);
    peer->sendSample(WiFiFixtures::sample(EventType::tipDown, 4));
    peer->send(appFrame, bytesOf("on latest"), Lane::latest);
    peer->send(appFrame, bytesOf("on reliable"), Lane::reliable);
    peer->send(appFrame, bytesOf("on edge"), Lane::edge);
    executor.advance(0.05);

    const auto samples = host->samples();
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0].event, WiFiFixtures::sample(EventType::hoverEnter, 1));
    EXPECT_EQ(samples[1].event, WiFiFixtures::sample(EventType::move, 2));
    EXPECT_EQ(samples[3].event, WiFiFixtures::sample(EventType::tipDown, 4));
    for (const auto& s : samples) {
        EXPECT_GE(s.arrival.callback, before);
        ASSERT_TRUE(s.arrival.ip.has_value());
        EXPECT_NEAR(s.arrival.callback - *s.arrival.ip, 0.002, 1e-6);
    }
    const std::vector<WiFiHost::Frame> expected{{appFrame, bytesOf("on latest"), Lane::latest},
                                                {appFrame, bytesOf("on reliable"), Lane::reliable},
                                                {appFrame, bytesOf("on edge"), Lane::edge}};
    // Latest-lane frames stand on the newest edge; the edge frame sent after it still arrives.
    EXPECT_EQ(host->frames, expected);
    for (const auto& uptime : host->frameUptimes) ASSERT_TRUE(uptime.has_value());
    // The Mac's frames reach the iPad on the lane they were sent on.
    host->link()->send(appFrame, bytesOf("to the iPad"), Lane::edge);
    executor.advance(0.05);
    EXPECT_EQ(peer->frames.back(), (WiFiPeer::Frame{appFrame, bytesOf("to the iPad"), Lane::edge}));
}

TEST_F(WirelessLinkTest, WithoutAReceiverEveryFrameIsReportedEventsIncluded) {
    // Without the greetings, the two frames counted below can only be the ones sent here.
    peer->options().greet = false;
    host = makeHost();
    host->link()->inputReceiver.reset();
    host->start();
    executor.advance(1.0);
    ASSERT_EQ(host->readyCount, 1u);
    peer->sendSample(WiFiFixtures::sample(EventType::tipDown, 7));
    peer->send(rawValue(FrameType::hello), WiFiPeer::defaultHello().encode(), Lane::reliable);
    executor.advance(0.05);
    ASSERT_EQ(host->frames.size(), 2u);
    EXPECT_EQ(host->frames[0].type, rawValue(FrameType::events));
    EXPECT_EQ(host->frames[0].lane, Lane::edge);
    EXPECT_EQ(host->sampleCount(), 0u);
    EXPECT_EQ(host->input->hellos, 0u);
}

struct EventsCase {
    const char* name;
    Bytes body;
    Lane lane;
};

TEST_F(WirelessLinkTest, EventsFramesThatFailTheChecksAreDroppedSilently) {
    ASSERT_NO_FATAL_FAILURE(connect());
    host->frames.clear();
    auto record = [](EventType type) {
        // An encoded record is 24 bytes long, so the short and long bodies miss by one byte each
        // way.
        auto r = EventCodec::encode(WiFiFixtures::sample(type, 9));
        return Bytes(r.begin(), r.end());
    };
    Bytes shortBody = record(EventType::tipDown);
    shortBody.pop_back();
    Bytes longBody = record(EventType::tipDown);
    longBody.push_back(0);
    Bytes badRecord = record(EventType::tipDown);
    badRecord[0] ^= 0xFF;  // the magic
    // Each row has a single fault. Moves and finger scrolls belong on the latest lane and tipDown
    // on edge, so a well-formed record is refused on the wrong lane.
    const std::vector<EventsCase> cases{
        {"23-byte body", shortBody, Lane::edge},
        {"25-byte body", longBody, Lane::edge},
        {"bad record", badRecord, Lane::edge},
        {"move on edge", record(EventType::move), Lane::edge},
        {"finger scroll on edge", record(EventType::fingerScroll), Lane::edge},
        {"tipDown on latest", record(EventType::tipDown), Lane::latest},
        {"tipDown on reliable", record(EventType::tipDown), Lane::reliable},
        {"move on reliable", record(EventType::move), Lane::reliable},
    };
    for (const auto& c : cases) {
        peer->send(rawValue(FrameType::events), c.body, c.lane);
        executor.advance(0.02);
        EXPECT_EQ(host->sampleCount(), 0u) << c.name;
    }
    EXPECT_TRUE(host->frames.empty());
    EXPECT_TRUE(host->link()->isUsable());
}

TEST_F(WirelessLinkTest, OnlyAnEmptyRevokeOnTheReliableLaneEndsTheInput) {
    ASSERT_NO_FATAL_FAILURE(connect());
    host->frames.clear();
    const auto revoke = rawValue(FrameType::revoke);
    // One has a body and the other the wrong lane. Both are still reported as frames; the
    // receiver's end takes an empty body and the reliable lane together.
    peer->send(revoke, bytesOf("x"), Lane::reliable);
    peer->send(revoke, {}, Lane::edge);
    executor.advance(0.05);
    EXPECT_EQ(host->frames.size(), 2u);
    EXPECT_EQ(host->input->ends, 0u);
    peer->send(revoke, {}, Lane::reliable);
    executor.advance(0.05);
    EXPECT_EQ(host->frames.size(), 3u);
    EXPECT_EQ(host->input->ends, 1u);
}

TEST_F(WirelessLinkTest, AFrameTooBigToSealEndsTheLink) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // The type byte is counted with the body, so a body of the full payload size is one byte too
    // many. The link ends instead of dropping the frame, and the receiver is told once.
    host->link()->send(appFrame, Bytes(WirelessDatagram::maximumPayloadSize, 0), Lane::reliable);  // 1 + 1171
    executor.advance(0.01);
    EXPECT_EQ(host->endCount, 1u);
    EXPECT_EQ(host->input->ends, 1u);
}

TEST_F(WirelessLinkTest, BadOversizeAndReplayedDatagramsAreDroppedAndTheLinkGoesOn) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::size_t frames = host->frames.size();
    peer->sendRaw(Bytes(1201, 0xAB));
    peer->sendRaw(Bytes(40, 0x01));
    peer->sendRaw(bytesOf("QCW1 not a handshake"));
    // A copy, because each sendRaw adds to the list that the loop would otherwise be walking
    // through.
    const std::vector<Bytes> earlier = peerConnection()->sent();
    for (const Bytes& d : earlier) peer->sendRaw(d);  // replays, the handshake's included
    executor.advance(0.1);
    EXPECT_EQ(host->frames.size(), frames);
    EXPECT_TRUE(host->link()->isUsable());
    peer->send(appFrame, bytesOf("after"), Lane::reliable);
    executor.advance(0.05);
    EXPECT_EQ(host->frames.back().body, bytesOf("after"));
}

TEST_F(WirelessLinkTest, ARepeatedClientFinishIsAnsweredWithTheServerFinishOnly) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const auto& sent = hostWire().sent();
    auto finish = std::find_if(sent.begin(), sent.end(),
                               [](const Bytes& d) { return isHandshake(d, Kind::clientFinish); });
    ASSERT_NE(finish, sent.end());
    // Copied before sending again: the send adds to sent, which can invalidate the iterator.
    const Bytes clientFinish = *finish;
    const std::size_t answers = countHandshakes(peerConnection()->sent(), Kind::serverFinish);
    const std::size_t peerFrames = peer->frames.size();
    // Goes straight through the connection, past the link, as a resend of a finish whose answer
    // was lost would look to the iPad. The answer goes out once more, but no frame is delivered
    // and the session stays up.
    host->connection()->send(clientFinish, platform::NWSendCompletion::idempotent());
    executor.advance(0.01);
    EXPECT_EQ(countHandshakes(peerConnection()->sent(), Kind::serverFinish), answers + 1);
    EXPECT_EQ(peer->frames.size(), peerFrames);
    EXPECT_TRUE(peer->link()->isUsable());
}

TEST_F(WirelessLinkTest, PingsLeaveEveryFourHundredMillisecondsAndYieldRoundTrips) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // 3 ms each way make a round trip of 6 ms. Only the newest value is compared, because earlier
    // ones may date from before the delay.
    network.connection(0)->outbound().delay = 0.003;
    peerConnection()->outbound().delay = 0.003;
    executor.advance(2.0);
    // 2.0 s hold five intervals of 400 ms; four are demanded to allow for where the window falls
    // between pings.
    ASSERT_GE(host->roundTrips.size(), 4u);
    EXPECT_NEAR(host->roundTrips.back(), 6.0, 0.01);
    EXPECT_TRUE(host->link()->isUsable());  // pings keep both sides alive
}

// --- Ends

TEST_F(WirelessLinkTest, OnePointFiveSecondsOfSilenceEndTheLink) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Silence from the moment a pong arrives: the last datagram the Mac opened.
    const std::size_t pongs = host->roundTrips.size();
    while (host->roundTrips.size() == pongs) executor.advance(0.001);
    // From here the iPad's datagrams vanish, though the Mac goes on sending. The checks fall at
    // 1.45 s and 1.60 s, either side of the 1.5 s limit.
    peerConnection()->outbound().dropNext(100000);
    executor.advance(1.45);
    EXPECT_EQ(host->endCount, 0u);
    executor.advance(0.15);
    EXPECT_EQ(host->endCount, 1u);
    EXPECT_EQ(host->input->ends, 1u);
    EXPECT_TRUE(hostConnection()->isCancelled());
}

enum class Closing { close, closeNow, closeDetached };

class WirelessLinkCloseTest : public WirelessLinkTest, public ::testing::WithParamInterface<Closing> {};

TEST_P(WirelessLinkCloseTest, EachCloseEndsInOneEndReportOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::function<void()> finisher;
    // close waits for the acknowledgement before it reports the end, while the other two report it
    // before they return. In all three the iPad still learns of the close, and the end is reported
    // once.
    switch (GetParam()) {
        case Closing::close:
            host->link()->close();
            EXPECT_EQ(host->endCount, 0u);  // ends once the close is acknowledged
            break;
        case Closing::closeNow:
            host->link()->closeNow();
            EXPECT_EQ(host->endCount, 1u);
            break;
        case Closing::closeDetached:
            finisher = host->link()->closeDetached();
            EXPECT_EQ(host->endCount, 1u);
            break;
    }
    executor.advance(0.05);
    EXPECT_EQ(host->endCount, 1u);
    EXPECT_EQ(peer->peerCloseCount, 1u);
    EXPECT_EQ(peer->endCount, 1u);
    // The finisher runs after the iPad has already handled the close, and like the cancel and
    // close that follow it must not bring a second end report.
    if (finisher) finisher();
    host->link()->cancel();
    host->link()->close();
    executor.advance(2.0);
    EXPECT_EQ(host->endCount, 1u);
    EXPECT_EQ(host->input->ends, 1u);
    EXPECT_TRUE(hostConnection()->isCancelled());
}

std::string closingName(const ::testing::TestParamInfo<Closing>& info) {
    switch (info.param) {
        case Closing::close:
            return "close";
        case Closing::closeNow:
            return "closeNow";
        case Closing::closeDetached:
            return "closeDetached";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Closes, WirelessLinkCloseTest,
                         ::testing::Values(Closing::close, Closing::closeNow, Closing::closeDetached),
                         closingName);

TEST_F(WirelessLinkTest, AnUnacknowledgedCloseEndsAfterThreeHundredMilliseconds) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // The close itself is lost, so no acknowledgement can come. The checks at 0.29 s and 0.31 s
    // lie either side of the 300 ms limit.
    hostWire().outbound().dropNext(1000);
    host->link()->close();
    executor.advance(0.29);
    EXPECT_EQ(host->endCount, 0u);
    executor.advance(0.02);
    EXPECT_EQ(host->endCount, 1u);
}

TEST_F(WirelessLinkTest, ClosingBeforeEstablishmentCancelsAndASecondCloseCancelsAtOnce) {
    host = makeHost();
    host->start();
    host->link()->close();  // before the connection is ready
    // Checked with no time passed: without a session there is nothing to acknowledge, so close
    // acts like cancel.
    EXPECT_EQ(host->endCount, 1u);
    executor.advance(0.5);
    EXPECT_TRUE(hostWire().sent().empty());
    host->link()->cancel();
    host.reset();

    ASSERT_NO_FATAL_FAILURE(connect());
    // With acknowledgements dropped, the first close stays pending, and the second one ends the
    // link with no time passing.
    peerConnection()->outbound().dropNext(1000);  // the close is never acknowledged
    host->link()->close();
    host->link()->close();
    EXPECT_EQ(host->endCount, 1u);
}

TEST_F(WirelessLinkTest, CancelAfterEstablishmentSendsNothingOnTheWire) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::size_t sent = hostWire().sent().size();
    host->link()->cancel();
    host->link()->cancel();
    executor.advance(1.0);
    EXPECT_EQ(hostWire().sent().size(), sent);
    EXPECT_EQ(host->endCount, 1u);
    // Unlike closeNow, cancel sends no close message, so the iPad learns of the end only through
    // its own 1.5 s silence limit: still up after 1 s, ended after 2 s.
    EXPECT_EQ(peer->endCount, 0u);
    executor.advance(1.0);
    EXPECT_EQ(peer->endCount, 1u);  // the iPad's side falls silent and ends
}

TEST_F(WirelessLinkTest, ThePeersCloseIsReportedBeforeTheEnd) {
    ASSERT_NO_FATAL_FAILURE(connect());
    peer->close();
    // 50 ms are well short of the 300 ms after which an unacknowledged close gives up, so the
    // iPad's end proves the acknowledgement arrived.
    executor.advance(0.05);
    EXPECT_EQ(host->peerCloseCount, 1u);
    EXPECT_EQ(host->endCount, 1u);
    EXPECT_EQ(peer->endCount, 1u);  // the Mac's acknowledgement came as its shutdown token
}

// --- Connection states

struct AccessCase {
    const char* name;
    NWConnectionState state;
    std::vector<std::string> issues;
    bool endsAtOnce;
};

TEST_F(WirelessLinkTest, PermissionErrorsAreReportedAndOnlyFailedEndsAtOnce) {
    const std::vector<AccessCase> cases{
        {"waiting EACCES", NWConnectionState::waiting(NWError::posix(EACCES)), {"firewall"}, false},
        {"waiting policy",
         NWConnectionState::waiting(NWError::dns(NWError::dnsPolicyDenied)),
         {"localNetwork"},
         false},
        {"waiting other", NWConnectionState::waiting(NWError::posix(ENETUNREACH)), {}, false},
        {"failed EPERM", NWConnectionState::failed(NWError::posix(EPERM)), {"firewall"}, true},
        {"failed other", NWConnectionState::failed(NWError::posix(ECONNREFUSED)), {}, true},
    };
    for (const auto& c : cases) {
        // Must come before makeHost, which creates the connection that takes up the script. The
        // script never reaches ready, so a waiting link can only run into its deadline.
        network.scriptNextConnection({NWConnectionState::preparing(), c.state});
        auto h = makeHost();
        h->start();
        executor.advance(0.5);
        EXPECT_EQ(h->accessIssues, c.issues) << c.name;
        EXPECT_EQ(h->endCount, c.endsAtOnce ? 1u : 0u) << c.name;
        executor.advance(2.6);  // the handshake deadline
        // 0.5 s and 2.6 s add up to 3.1 s, past the deadline. Failed links had ended before and
        // must not report again.
        EXPECT_EQ(h->endCount, 1u) << c.name;
    }
}

// --- Faults on the wire

TEST_F(WirelessLinkTest, UnderLossDuplicationAndReorderingEveryReliableFrameArrivesOnceInOrder) {
    ASSERT_NO_FATAL_FAILURE(connect());
    host->frames.clear();
    std::mt19937 random(7);
    std::bernoulli_distribution fault(0.2);
    // Sets all three faults afresh, so one that found no datagram in the last step does not pile
    // up.
    auto shake = [&](FakeNetwork::Wire& wire) {
        wire.drop = fault(random) ? 1 : 0;
        wire.duplicate = fault(random) ? 1 : 0;
        wire.reorder = fault(random);
    };
    constexpr int count = 300;
    int sent = 0;
    const double end = executor.now() + 8.0;
    while (executor.now() < end && host->endCount == 0) {
        // Keeps at most 40 frames outstanding: with none delivered yet, frames 0 to 39 go out and
        // the next waits for an arrival. One frame is sent per pass, so faults are redrawn between
        // sends.
        if (sent < count && host->frames.size() + 40 > static_cast<std::size_t>(sent)) {
            Bytes body;
            ByteWriter(body).writeU32(static_cast<std::uint32_t>(sent++));
            peer->send(appFrame, body, Lane::reliable);
        }
        shake(peerConnection()->outbound());
        shake(hostWire().outbound());
        // Jumps from event to event instead of in fixed steps; with nothing scheduled it jumps to
        // end, so the loop cannot hang.
        executor.runUntil(executor.nextDeadline().value_or(platform::DispatchTime::fromUptime(end)));
        if (sent == count && host->frames.size() == count) break;
    }
    ASSERT_EQ(host->endCount, 0u);
    EXPECT_GT(peerConnection()->sent().size(), count * 5 / 4) << "the faults forced resends";
    ASSERT_EQ(host->frames.size(), static_cast<std::size_t>(count));
    // Each body holds its number in sending order, so equality with the index proves order and the
    // absence of gaps and repeats.
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(*ByteReader(host->frames[i].body).readU32(), static_cast<std::uint32_t>(i));
        EXPECT_EQ(host->frames[i].lane, Lane::reliable);
    }
}

// --- Teardown

TEST_F(WirelessLinkTest, ACallbackReleasingTheLinkLeavesEverythingSound) {
    const std::vector<std::string> where{"onEnd", "onFrame", "onReady", "onPrompt", "receiver end"};
    for (const auto& place : where) {
        auto h = makeHost();
        // A raw pointer, since handlers that owned the host would be held by the link the host
        // owns, a cycle that would keep both alive.
        WiFiHost* raw = h.get();
        auto release = [raw] { raw->release(); };
        WirelessLink& link = *h->link();
        if (place == "onEnd") link.onEnd = release;
        if (place == "onReady")
            link.onReady = [raw] {
                // The creator has to end the link before letting go of it, hence cancel before
                // release; the link must survive both inside its own callback.
                raw->link()->cancel();
                raw->release();
            };
        if (place == "onPrompt")
            link.onPrompt = [raw](const WirelessLink::Prompt&) {
                raw->link()->cancel();
                raw->release();
            };
        if (place == "onFrame")
            link.onFrame = [raw](std::uint8_t, const Bytes&, Lane) {
                raw->link()->closeNow();
                raw->release();
            };
        if (place == "receiver end") link.inputReceiver->end = release;  // on the link's queue
        std::weak_ptr<WirelessLink> weak = h->link();
        h->start();
        executor.advance(1.0);
        // Those two handlers fire only at an end, so one is brought about here. The link may be
        // gone already, hence the check.
        if (place == "onEnd" || place == "receiver end") {
            if (h->link()) h->link()->close();
            executor.advance(0.5);
        }
        executor.advance(2.0);
        h.reset();
        executor.advance(1.0);
        // An expired pointer shows that no timer, queued task or handler still holds the link.
        EXPECT_TRUE(weak.expired()) << place;
    }
}

TEST_F(WirelessLinkTest, ALinkReleasedWithoutAnEndStopsItsTimerAndConnection) {
    ASSERT_NO_FATAL_FAILURE(connect());
    auto connection = hostConnection();
    host->link()->onEnd = nullptr;
    host->release();  // the creator broke its contract: memory safety only
    executor.advance(0.5);
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(host->endCount, 0u);
    const std::size_t pending = executor.pendingCount();
    executor.advance(5.0);
    EXPECT_LE(executor.pendingCount(), pending);
}

// --- The I/O's sample rules as a table

TEST(WirelessLinkDatagramIOTest, InputSampleLaneRules) {
    struct Case {
        EventType type;
        Lane lane;
        bool accepted;
    };
    const std::vector<Case> cases{
        {EventType::move, Lane::latest, true},     {EventType::fingerScroll, Lane::latest, true},
        {EventType::move, Lane::edge, false},      {EventType::fingerScroll, Lane::edge, false},
        {EventType::tipDown, Lane::edge, true},    {EventType::tipUp, Lane::edge, true},
        {EventType::hoverEnter, Lane::edge, true}, {EventType::fingerScrollBegin, Lane::edge, true},
        {EventType::tipDown, Lane::latest, false}, {EventType::tipDown, Lane::reliable, false},
        {EventType::move, Lane::reliable, false},
    };
    for (const auto& c : cases) {
        // The record is passed without the frame's type byte. inputSample is static, so the rules
        // can be checked without a link, keys or a clock.
        auto record = EventCodec::encode(WiFiFixtures::sample(c.type, 5));
        EXPECT_EQ(WirelessLink::DatagramIO::inputSample(record, c.lane).has_value(), c.accepted)
            << static_cast<int>(c.type) << " on lane " << static_cast<int>(c.lane);
    }
}

}  // namespace
}  // namespace quillcast
