/*
 * Checks the state of one Bluetooth link: its phase, its generation number and its keys. begin()
 * leaves idle for a new link, authenticate() ties it to a peer, and isCurrent() tells a delayed
 * callback whether the link it was armed for is still the one in progress. The fields are open and
 * the transport moves the later phases itself, so the tests set phases and raise the generation by
 * hand where the transport would.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothEndpointSession.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using testing::hex;
using Phase = BluetoothEndpointSession::Phase;
using Phases = BluetoothEndpointSession::Phases;

// parse() gives an optional; the literal is well formed, so it can be dereferenced directly.
const platform::UUID ipadID = *platform::UUID::parse("11111111-2222-3333-4444-555555555555");
const BluetoothDiscoveryKey productionIPad{BluetoothEndpoint::production, ipadID};
// Both peer identifiers have 16 bytes, the one length authenticate() takes.
const Bytes peerA = hex("00112233445566778899aabbccddeeff");
const Bytes peerB = hex("ffeeddccbbaa99887766554433221100");

// The same nine phases twice: as a list to loop over and as the set that isCurrent() takes. A
// phase added to one must be added to the other, or the loops and the accept-everything checks no
// longer match.
const std::vector<Phase> allPhases{
    Phase::idle,        Phase::connecting,     Phase::discoveringServices, Phase::discoveringCharacteristics,
    Phase::subscribing, Phase::authenticating, Phase::authenticated,       Phase::ending,
    Phase::cancelling};
const Phases everyPhase{
    Phase::idle,        Phase::connecting,     Phase::discoveringServices, Phase::discoveringCharacteristics,
    Phase::subscribing, Phase::authenticating, Phase::authenticated,       Phase::ending,
    Phase::cancelling};

TEST(BluetoothEndpointSession, StartsIdleAtGenerationZeroWithNoKeys) {
    BluetoothEndpointSession session;
    EXPECT_EQ(session.generation, 0u);
    EXPECT_EQ(session.phase, Phase::idle);
    EXPECT_FALSE(session.discoveryKey || session.expectedTrustKey || session.authenticatedTrustKey);
    // The generation matches and the set contains idle, and still the answer is no: a session
    // without a link has nothing a timer could belong to.
    EXPECT_FALSE(session.isCurrent(0, everyPhase));
}

// One link's walk as the transport makes it: begin, a disconnect to cancelling (generation + 1), the
// cleanup to idle (generation + 1), and the next link. A timer armed under the first generation is
// stale in every later state, whatever phases it accepts.
TEST(BluetoothEndpointSession, GenerationWalkRefusesStaleTimersInEveryLaterState) {
    BluetoothEndpointSession session;
    // Starting away from zero keeps the numbers apart from those of a fresh session. begin()
    // raises 41 to 42, the disconnect makes it 43, the cleanup 44 and the next begin() 45.
    session.generation = 41;
    ASSERT_TRUE(session.begin(productionIPad, std::nullopt));
    EXPECT_EQ(session.generation, 42u);
    EXPECT_EQ(session.phase, Phase::connecting);
    const std::uint64_t connectTimer = session.generation;
    EXPECT_TRUE(session.isCurrent(connectTimer, {Phase::connecting}));

    // Disconnect: to cancelling, the keys but the authenticated one stay.
    ++session.generation;
    session.phase = Phase::cancelling;
    session.authenticatedTrustKey.reset();
    // Taken after the increment, so the watchdog belongs to the cancelling state. A number read
    // before it would be stale at once.
    const std::uint64_t watchdog = session.generation;
    EXPECT_EQ(watchdog, 43u);
    // With all phases accepted, the generation is the only thing left that can refuse the timer.
    EXPECT_FALSE(session.isCurrent(connectTimer, everyPhase));
    EXPECT_TRUE(session.isCurrent(watchdog, {Phase::cancelling}));
    EXPECT_FALSE(session.isCurrent(watchdog, {Phase::connecting, Phase::authenticated}));

    // Cleanup: to idle with no keys.
    ++session.generation;
    session.phase = Phase::idle;
    session.discoveryKey.reset();
    session.expectedTrustKey.reset();
    EXPECT_EQ(session.generation, 44u);
    EXPECT_FALSE(session.isCurrent(connectTimer, everyPhase));
    EXPECT_FALSE(session.isCurrent(watchdog, everyPhase));
    EXPECT_FALSE(session.isCurrent(44, everyPhase)) << "idle is never current";

    ASSERT_TRUE(session.begin(productionIPad, BluetoothTrustKey{BluetoothEndpoint::production, peerA}));
    EXPECT_EQ(session.generation, 45u);
    // Moves the new link through each phase by hand with the generation fixed at 45. The numbers
    // 42 and 43 must be refused even where the phase equals the one their timer was armed in, such
    // as connecting.
    for (Phase phase : allPhases) {
        session.phase = phase;
        EXPECT_FALSE(session.isCurrent(connectTimer, everyPhase)) << caseName(phase);
        EXPECT_FALSE(session.isCurrent(watchdog, everyPhase)) << caseName(phase);
    }
}

TEST(BluetoothEndpointSession, BeginRefusesOutsideIdleAndAnExpectedKeyOfTheOtherEndpoint) {
    for (Phase phase : allPhases) {
        if (phase == Phase::idle) continue;
        BluetoothEndpointSession session;
        session.generation = 7;
        session.phase = phase;
        // A lab key that differs from the production key passed to begin(), so that a refused call
        // which still wrote its argument would show up in the comparison.
        session.discoveryKey = BluetoothDiscoveryKey{BluetoothEndpoint::lab, ipadID};
        const BluetoothEndpointSession before = session;
        EXPECT_FALSE(session.begin(productionIPad, std::nullopt)) << caseName(phase);
        // A refusal changes nothing at all. Raising the generation alone would already make the
        // timers of the running link stale.
        EXPECT_EQ(session, before) << caseName(phase);
    }
    BluetoothEndpointSession session;
    // The session is idle here, so the mismatch between the production link and the lab key is the
    // only ground for refusal.
    EXPECT_FALSE(session.begin(productionIPad, BluetoothTrustKey{BluetoothEndpoint::lab, peerA}));
    EXPECT_EQ(session, BluetoothEndpointSession{});
}

// The leftover key is planted by hand. If begin() kept it, the new link would look authenticated
// as peerB before any peer had proved itself.
TEST(BluetoothEndpointSession, BeginSetsTheKeysAndClearsAnEarlierAuthentication) {
    BluetoothEndpointSession session;
    session.authenticatedTrustKey = BluetoothTrustKey{BluetoothEndpoint::production, peerB};
    const BluetoothTrustKey expected{BluetoothEndpoint::production, peerA};
    ASSERT_TRUE(session.begin(productionIPad, expected));
    EXPECT_EQ(session.discoveryKey, productionIPad);
    EXPECT_EQ(session.expectedTrustKey, expected);
    EXPECT_FALSE(session.authenticatedTrustKey);
}

TEST(BluetoothEndpointSession, AuthenticateTable) {
    struct Case {
        const char* name;
        Phase phase;
        std::optional<BluetoothTrustKey> expected;
        Bytes peerID;
        bool accepted;
    };
    const BluetoothTrustKey expectedA{BluetoothEndpoint::production, peerA};
    // Acceptance needs three things: the authenticating phase, an identifier of 16 bytes, and a
    // match with the expected key if there is one. Without an expected key any identifier of the
    // right length will do. The rows at 15, 17 and 0 bytes have no expected key, so the length
    // alone refuses them, and the phase rows use a valid identifier for the same reason.
    const std::vector<Case> cases{
        {"the expected iPad", Phase::authenticating, expectedA, peerA, true},
        {"any iPad for a first pairing", Phase::authenticating, std::nullopt, peerB, true},
        {"another iPad than the expected one", Phase::authenticating, expectedA, peerB, false},
        {"15 bytes", Phase::authenticating, std::nullopt, Bytes(peerA.begin(), peerA.end() - 1), false},
        {"17 bytes", Phase::authenticating, std::nullopt, hex("00112233445566778899aabbccddeeff00"), false},
        {"no bytes", Phase::authenticating, std::nullopt, {}, false},
        {"before authenticating", Phase::subscribing, std::nullopt, peerA, false},
        {"already authenticated", Phase::authenticated, std::nullopt, peerA, false},
        {"while cancelling", Phase::cancelling, std::nullopt, peerA, false},
    };
    for (const Case& c : cases) {
        BluetoothEndpointSession session;
        ASSERT_TRUE(session.begin(productionIPad, c.expected));
        // begin() leaves the session connecting, so the phase under test is set afterwards.
        session.phase = c.phase;
        const BluetoothEndpointSession before = session;
        EXPECT_EQ(session.authenticate(c.peerID), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(session.phase, Phase::authenticated) << c.name;
            EXPECT_EQ(session.authenticatedTrustKey,
                      (BluetoothTrustKey{BluetoothEndpoint::production, c.peerID}))
                << c.name;
            // Authentication is a step within the same link, so the generation stays and timers
            // armed earlier on this link still match it.
            EXPECT_EQ(session.generation, before.generation) << c.name;
        } else {
            EXPECT_EQ(session, before) << c.name;
        }
    }
}

// The trusted key takes its endpoint from the link's discovery key, so a lab link yields a lab
// key. A session that never began has no such key and is refused even in the right phase.
TEST(BluetoothEndpointSession, AuthenticateUsesTheLinksEndpointAndNeedsADiscoveryKey) {
    BluetoothEndpointSession lab;
    ASSERT_TRUE(
        lab.begin({BluetoothEndpoint::lab, ipadID}, BluetoothTrustKey{BluetoothEndpoint::lab, peerA}));
    lab.phase = Phase::authenticating;
    ASSERT_TRUE(lab.authenticate(peerA));
    EXPECT_EQ(lab.authenticatedTrustKey, (BluetoothTrustKey{BluetoothEndpoint::lab, peerA}));

    BluetoothEndpointSession keyless;
    keyless.phase = Phase::authenticating;
    EXPECT_FALSE(keyless.authenticate(peerA));
}

TEST(BluetoothEndpointSession, IsCurrentNeedsThePhaseInTheSet) {
    BluetoothEndpointSession session;
    ASSERT_TRUE(session.begin(productionIPad, std::nullopt));
    session.phase = Phase::subscribing;
    EXPECT_TRUE(session.isCurrent(session.generation, {Phase::subscribing, Phase::authenticating}));
    EXPECT_FALSE(session.isCurrent(session.generation, {Phase::authenticating, Phase::authenticated}));
    // An empty set accepts no phase, so a matching generation is not enough.
    EXPECT_FALSE(session.isCurrent(session.generation, {}));
    // The generation must be equal; a higher number is refused just as an older one is.
    EXPECT_FALSE(session.isCurrent(session.generation + 1, {Phase::subscribing}));
}

}  // namespace
}  // namespace quillcast
