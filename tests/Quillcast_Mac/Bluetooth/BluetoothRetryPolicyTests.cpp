/*
 * Checks how a retry policy turns failed Bluetooth links into a back-off for one peripheral and,
 * for some failures, a pause on reconnecting. The tests feed recordFailure a reason, an optional
 * CoreBluetooth error, a session, a generation number and the time, then compare the retry it
 * returns with the policy's own state: backoff, pause and lastFailedGeneration. A policy counts a
 * generation once, so tests that record several failures raise the number each time. Table tests
 * also cover the two predicates that classify errors and the text form of a pause.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothRetryPolicy.hpp"
#include "platform/CoreBluetooth/CBError.hpp"
#include "shared/DirectSecureError.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothTrustFixture.hpp"

namespace quillcast {
namespace {

using Failure = BluetoothRetryPolicy::Failure;
using Pause = BluetoothRetryPolicy::Pause;
using Phase = BluetoothEndpointSession::Phase;
using platform::CBError;
using platform::CBErrorCode;
using testing::peripheralNumber;

// Both keys share the endpoint and differ only in the peripheral, so a test that finds their
// back-offs apart shows that the peripheral number separates them.
const BluetoothDiscoveryKey studio{BluetoothEndpoint::production, peripheralNumber(1)};
const BluetoothDiscoveryKey desk{BluetoothEndpoint::production, peripheralNumber(2)};
// Time is an argument of recordFailure, not read from a clock, so expected deadlines can be
// compared exactly: a one-second delay must give 1001.
constexpr double now = 1000;

// A link to `key` in `phase`, with generation `generation`.
BluetoothEndpointSession session(std::uint64_t generation, Phase phase = Phase::connecting,
                                 const BluetoothDiscoveryKey& key = studio) {
    // Only these three fields are set; the rest of the session keeps its defaults.
    BluetoothEndpointSession s;
    s.generation = generation;
    s.phase = phase;
    s.discoveryKey = key;
    return s;
}

TEST(BluetoothRetryPolicyTest, TheDelayDoublesFromOneSecondToThirtyAndTheCountStopsAtThirtyTwo) {
    struct Case {
        int count;
        double delay;
    };
    // Count n waits 2^(n-1) seconds up to the cap: count 5 gives 16, and count 6 would give 32 but
    // is cut to 30.
    const std::vector<Case> cases{{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {7, 30}};
    BluetoothRetryPolicy policy;
    std::uint64_t generation = 0;
    for (const Case& c : cases) {
        // A repeated generation would be ignored and return no retry, so each failure needs a new
        // one.
        ++generation;
        auto retry =
            policy.recordFailure(Failure::connect, std::nullopt, session(generation), generation, now);
        ASSERT_TRUE(retry) << c.count;
        EXPECT_EQ(retry->count, c.count);
        EXPECT_EQ(retry->delay, c.delay) << c.count;
        // The stored entry holds the count and the absolute time before which no retry is due: the
        // third failure leaves {3, 1004}.
        EXPECT_EQ(policy.backoff[studio], (BluetoothRetryPolicy::Backoff{c.count, now + c.delay})) << c.count;
    }
    // Jumps the count close to its limit instead of recording some twenty more failures. The next
    // three give 31, 32 and 32 again, while the delay stays at its cap.
    policy.backoff[studio].count = 30;
    for (int expected : {31, 32, 32}) {
        ++generation;
        auto retry = policy.recordFailure(Failure::write, std::nullopt, session(generation), generation, now);
        ASSERT_TRUE(retry);
        EXPECT_EQ(retry->count, expected);
        EXPECT_EQ(retry->delay, 30);
    }
    // contains looks without adding; backoff[desk] would create an empty entry and spoil the
    // check.
    EXPECT_FALSE(policy.backoff.contains(desk)) << "only the failing peripheral is held back";
}

TEST(BluetoothRetryPolicyTest, ABusyPeerWaitsThreeSecondsAtEveryCountWhileTheCountGrows) {
    BluetoothRetryPolicy policy;
    // Starts high on the doubling scale, so the three-second wait can't come from it: the first
    // failure here makes the count 6, which for a failed connect would mean 30 seconds.
    policy.backoff[studio] = {5, 0};
    for (std::uint64_t generation : {1, 2, 3}) {
        auto retry =
            policy.recordFailure(Failure::peerBusy, std::nullopt, session(generation), generation, now);
        ASSERT_TRUE(retry);
        EXPECT_EQ(retry->count, 5 + static_cast<int>(generation));
        EXPECT_EQ(retry->delay, 3);
        EXPECT_EQ(policy.backoff[studio].notBefore, now + 3);
    }
}

// A failure that is refused must return no retry and leave all three parts of the policy as they
// were.
TEST(BluetoothRetryPolicyTest, IgnoredFailuresChangeNothing) {
    struct Case {
        const char* name;
        BluetoothEndpointSession session;
        std::uint64_t generation;
    };
    BluetoothEndpointSession withoutKey = session(4);
    withoutKey.discoveryKey.reset();
    // Each row has one ground for refusal. The first reports generation 4 for a session already at
    // 5, and the second repeats the generation 3 that the policy has counted. The last three use
    // 4, which would count as new, so only the missing key or the phase can cause the refusal.
    const std::vector<Case> cases{
        {"stale generation", session(5), 4},
        {"already counted", session(3), 3},
        {"no discovery key", withoutKey, 4},
        {"ending", session(4, Phase::ending), 4},
        {"cancelling", session(4, Phase::cancelling), 4},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh policy with one counted failure at generation 3, so there is a
        // count, a deadline and a last generation that a wrongly accepted failure would alter.
        BluetoothRetryPolicy policy;
        ASSERT_TRUE(
            policy.recordFailure(Failure::preAuthenticationTimeout, std::nullopt, session(3), 3, now));
        const BluetoothRetryPolicy before = policy;
        // The later time and different reason make a change visible: if this were counted, the
        // count would go from 1 to 2.
        EXPECT_FALSE(policy.recordFailure(Failure::security, std::nullopt, c.session, c.generation, now + 1))
            << c.name;
        EXPECT_EQ(policy.backoff, before.backoff) << c.name;
        EXPECT_EQ(policy.lastFailedGeneration, before.lastFailedGeneration) << c.name;
        EXPECT_EQ(policy.pause, before.pause) << c.name;
    }
}

TEST(BluetoothRetryPolicyTest, TimeoutsBeforeAuthenticationCostOnlyTheirOwnPeripheralsBackoff) {
    // Whoever answers a connection before it authenticates has proven nothing, so time-outs in a row,
    // from one peripheral or from several, never pause reconnection for the others.
    const CBError centralTimeout = CBError::central(CBErrorCode::connectionTimeout);
    struct Step {
        Failure reason;
        std::optional<CBError> error;
        Phase phase;
        // A reference to one of the two file-level keys, which outlive the table. A key built
        // inside the braces would be gone by the time the step is read.
        const BluetoothDiscoveryKey& key;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int studioCount;
        int deskCount;
    };
    const std::vector<Case> cases{
        {"two iPads time out",
         {{Failure::preAuthenticationTimeout, std::nullopt, Phase::subscribing, studio},
          {Failure::preAuthenticationTimeout, std::nullopt, Phase::authenticating, desk}},
         1,
         1},
        {"one peripheral times out three times",
         {{Failure::preAuthenticationTimeout, std::nullopt, Phase::authenticating, desk},
          {Failure::preAuthenticationTimeout, std::nullopt, Phase::authenticating, desk},
          {Failure::preAuthenticationTimeout, std::nullopt, Phase::authenticating, desk}},
         0,
         3},
        {"the central's time-outs while connecting, whatever the reason given",
         {{Failure::connect, centralTimeout, Phase::connecting, studio},
          {Failure::disconnect, centralTimeout, Phase::discoveringServices, desk},
          {Failure::disconnect, centralTimeout, Phase::subscribing, studio}},
         2,
         1},
    };
    for (const Case& c : cases) {
        BluetoothRetryPolicy policy;
        std::uint64_t generation = 0;
        for (const Step& step : c.steps) {
            ++generation;
            auto retry = policy.recordFailure(step.reason, step.error,
                                              session(generation, step.phase, step.key), generation, now);
            ASSERT_TRUE(retry) << c.name;
            // Checked after each step as well as at the end, so a pause set midway and then
            // dropped would still show.
            EXPECT_FALSE(retry->pause) << c.name << ", step " << generation;
        }
        EXPECT_FALSE(policy.pause) << c.name;
        // Indexing adds an entry with count 0 for a peripheral that never failed, which is what
        // the case expecting 0 for studio relies on.
        EXPECT_EQ(policy.backoff[studio].count, c.studioCount) << c.name;
        EXPECT_EQ(policy.backoff[desk].count, c.deskCount) << c.name;
    }
}

// A new pause needs two things together: a security reason or a link-security error, and a link
// already authenticated. Any other failure is still counted and returns a retry, but leaves the
// pause as it was, set or empty.
TEST(BluetoothRetryPolicyTest, APauseHasOneCauseAndACountedFailureWithoutOneKeepsIt) {
    struct Case {
        const char* name;
        std::optional<Pause> before;
        Failure reason;
        std::optional<CBError> error;
        Phase phase;
        std::optional<Pause> after;
    };
    // isLinkSecurityError accepts this error while subscribing or authenticating but not while
    // connecting. None of the three may pause, because none of those phases is authenticated.
    const CBError connectionFailed = CBError::central(CBErrorCode::connectionFailed);
    const std::vector<Case> cases{
        {"security", std::nullopt, Failure::security, std::nullopt, Phase::authenticated,
         Pause::linkSecurity},
        {"link-security error after authenticating", std::nullopt, Failure::write,
         CBError::att(platform::CBATTErrorCode::insufficientEncryption), Phase::authenticated,
         Pause::linkSecurity},
        {"encryption timed out after authenticating", std::nullopt, Failure::disconnect,
         CBError::central(CBErrorCode::encryptionTimedOut), Phase::authenticated, Pause::linkSecurity},
        // Before authentication the peer proved nothing, and the link-security errors its link reports
        // are its own doing: its own back-off only.
        {"link-security error while subscribing", std::nullopt, Failure::subscribe,
         CBError::att(platform::CBATTErrorCode::insufficientEncryption), Phase::subscribing, std::nullopt},
        {"peer removed pairing while connecting", std::nullopt, Failure::connect,
         CBError::central(CBErrorCode::peerRemovedPairingInformation), Phase::connecting, std::nullopt},
        {"link-security error keeps the old pause", Pause::linkSecurity, Failure::disconnect,
         CBError::central(CBErrorCode::encryptionTimedOut), Phase::authenticating, Pause::linkSecurity},
        {"revoke", std::nullopt, Failure::unauthenticatedRevoke, std::nullopt, Phase::authenticating,
         std::nullopt},
        {"security before authenticating", std::nullopt, Failure::security, std::nullopt,
         Phase::authenticating, std::nullopt},
        {"security before authenticating keeps the old pause", Pause::unauthenticatedRevoke,
         Failure::security, std::nullopt, Phase::authenticating, Pause::unauthenticatedRevoke},
        {"code 10 while subscribing", std::nullopt, Failure::connect, connectionFailed, Phase::subscribing,
         std::nullopt},
        {"code 10 while authenticating", std::nullopt, Failure::connect, connectionFailed,
         Phase::authenticating, std::nullopt},
        {"code 10 while connecting", std::nullopt, Failure::connect, connectionFailed, Phase::connecting,
         std::nullopt},
        {"no cause keeps the old pause", Pause::unauthenticatedRevoke, Failure::write, std::nullopt,
         Phase::authenticated, Pause::unauthenticatedRevoke},
        {"a new cause replaces it", Pause::unauthenticatedRevoke, Failure::security, std::nullopt,
         Phase::authenticated, Pause::linkSecurity},
    };
    for (const Case& c : cases) {
        BluetoothRetryPolicy policy;
        policy.pause = c.before;
        // The first failure a policy sees may carry any new generation; 7 is counted although
        // nothing came before it.
        auto retry = policy.recordFailure(c.reason, c.error, session(7, c.phase), 7, now);
        ASSERT_TRUE(retry) << c.name;
        EXPECT_EQ(policy.pause, c.after) << c.name;
        // The retry reports the pause in force after the failure, not just one this failure
        // caused: a plain write error under an unauthenticatedRevoke pause returns that same
        // pause.
        EXPECT_EQ(retry->pause, c.after) << c.name;
    }
}

// This predicate only classifies an error. A true answer before authentication doesn't lead to a
// pause, as the pause table above shows.
TEST(BluetoothRetryPolicyTest, LinkSecurityErrors) {
    using platform::CBATTErrorDomain;
    using platform::CBErrorDomain;
    struct Case {
        std::string_view domain;
        std::int64_t code;
        Phase phase;
        bool expected;
    };
    // The domain decides what a number means: 5 counts in the ATT domain but not in CBErrorDomain,
    // and 15 counts in both but not under NSPOSIXErrorDomain. The phase matters for CBErrorDomain
    // 10, which counts while subscribing or authenticating and not while connecting or
    // authenticated.
    const std::vector<Case> cases{
        {CBATTErrorDomain, 5, Phase::connecting, true},
        {CBATTErrorDomain, 8, Phase::authenticated, true},
        {CBATTErrorDomain, 12, Phase::subscribing, true},
        {CBATTErrorDomain, 15, Phase::idle, true},
        {CBATTErrorDomain, 4, Phase::subscribing, false},
        {CBATTErrorDomain, 10, Phase::subscribing, false},
        {CBATTErrorDomain, 14, Phase::subscribing, false},
        {CBErrorDomain, 14, Phase::connecting, true},
        {CBErrorDomain, 15, Phase::authenticated, true},
        {CBErrorDomain, 16, Phase::discoveringServices, true},
        {CBErrorDomain, 10, Phase::subscribing, true},
        {CBErrorDomain, 10, Phase::authenticating, true},
        {CBErrorDomain, 10, Phase::connecting, false},
        {CBErrorDomain, 10, Phase::authenticated, false},
        {CBErrorDomain, 5, Phase::subscribing, false},
        {CBErrorDomain, 6, Phase::subscribing, false},
        {"NSPOSIXErrorDomain", 15, Phase::subscribing, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isLinkSecurityError(CBError{std::string(c.domain), c.code, {}}, c.phase), c.expected)
            << c.domain << " " << c.code << " " << caseName(c.phase);
    EXPECT_FALSE(isLinkSecurityError(std::nullopt, Phase::subscribing));
}

TEST(BluetoothRetryPolicyTest, RetryableRevocationErrors) {
    EXPECT_TRUE(isRetryableRevocationError(CBError::att(platform::CBATTErrorCode::invalidPdu)));
    EXPECT_FALSE(
        isRetryableRevocationError(CBError::att(platform::CBATTErrorCode::insufficientAuthentication)));
    // The ATT invalidPdu accepted above is also number 4, so this shows that the domain is checked
    // along with the code.
    EXPECT_FALSE(isRetryableRevocationError(CBError{std::string(platform::CBErrorDomain), 4, {}}));
    EXPECT_FALSE(isRetryableRevocationError(std::optional<CBError>{}));
    // A message out of sequence may be tried again, whereas the two kinds below, failed
    // authentication and mismatched pairing modes, may not.
    EXPECT_TRUE(isRetryableRevocationError(DirectSecureError::unexpectedSequence(3, 5)));
    for (auto kind : {DirectSecureError::Kind::authentication, DirectSecureError::Kind::pairingModeMismatch})
        EXPECT_FALSE(isRetryableRevocationError(DirectSecureError(kind)));
}

TEST(BluetoothRetryPolicyTest, APauseIsBuiltFromExactlyItsThreeRawValues) {
    for (Pause pause :
         {Pause::linkSecurity, Pause::repeatedPreAuthenticationTimeouts, Pause::unauthenticatedRevoke})
        EXPECT_EQ(BluetoothRetryPolicy::pauseFromRawValue(BluetoothRetryPolicy::rawValue(pause)), pause);
    // Pins one literal text. The round trip above would still pass if both directions changed
    // their spelling together.
    EXPECT_EQ(BluetoothRetryPolicy::rawValue(Pause::repeatedPreAuthenticationTimeouts),
              "repeatedPreAuthenticationTimeouts");
    // Matching is exact: a capital first letter or a trailing space is enough to be refused, and
    // so is "security", which names a failure reason and not a pause.
    for (std::string_view bad : {"", "LinkSecurity", "linkSecurity ", "paused", "security"})
        EXPECT_FALSE(BluetoothRetryPolicy::pauseFromRawValue(bad)) << '"' << bad << '"';
}

TEST(BluetoothRetryPolicyTest, ResumingReconnectsLiftsThePauseAndKeepsTheBackoff) {
    BluetoothRetryPolicy policy;
    policy.recordFailure(Failure::preAuthenticationTimeout, std::nullopt, session(1), 1, now);
    // The authenticated phase is needed here: with the helper's default, connecting, a security
    // failure sets no pause and the assertion below would stop the test.
    policy.recordFailure(Failure::security, std::nullopt, session(2, Phase::authenticated), 2, now);
    ASSERT_EQ(policy.pause, Pause::linkSecurity);
    policy.resumeReconnects();
    EXPECT_FALSE(policy.pause);
    // Both failures stay counted, so lifting the pause doesn't reset the peripheral's place on the
    // back-off scale.
    EXPECT_EQ(policy.backoff[studio].count, 2);
}

}  // namespace
}  // namespace quillcast
