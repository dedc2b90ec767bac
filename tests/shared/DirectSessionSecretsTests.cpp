/*
 * Compares DirectSessionSecrets::derive with a second computation of the same key schedule, made
 * directly from SHA256, HMAC and HKDF. The fixture makes a request and its response, each side
 * combines its own private key with the other's public key, and the result goes through derive and
 * byHand. Giving the exchange a stored trust secret puts both messages in resume mode, and derive
 * then needs a trust secret too. The other tests alter one input, such as the message order, the
 * trust secret or the mode, and check which outputs change or that the call is refused.
 */
#include "shared/DirectSessionSecrets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "DirectHandshakeSupport.hpp"
#include "Thrown.hpp"
#include "platform/Crypto/HKDF.hpp"
#include "platform/Crypto/HMAC.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "shared/DirectSecureError.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::Attempt;

namespace {

// The schedule recomputed from the primitives with the label texts written out, over the encoded
// bytes rather than the transcript forms. Never prints a value.
struct HandDerived {
    SHA256::Digest th;
    SymmetricKey handshake;
    std::string code;
    SecureBytes trust;
    SymmetricKey windowsToIPad;
    SymmetricKey iPadToWindows;
};

// Works down a chain: the hash of both messages gives the salt, salt and shared secret give the
// handshake key, and the code, trust secret and direction keys all come from that key. q must be
// the request and r the response, because their order enters the hash.
HandDerived byHand(ByteView shared, const DirectPairingMessage& q, const DirectPairingMessage& r,
                   std::optional<ByteView> trust) {
    auto qBytes = q.encoded(), rBytes = r.encoded();
    // Both 70-byte halves are copied into a buffer sized once: growing the vector by insert here makes
    // GCC 12 at -O2 report a false out-of-bounds memmove.
    Bytes transcript(140);
    std::copy_n(qBytes.begin(), 70, transcript.begin());
    std::copy_n(rBytes.begin(), 70, transcript.begin() + 70);
    const auto th = SHA256::hash(transcript);

    // In pair mode the transcript hash itself is the salt.
    Bytes salt(th.begin(), th.end());
    // In resume mode the salt is an HMAC over label and transcript hash, keyed with the trust
    // secret, so two sides with different trust secrets part ways from the handshake key onwards.
    if (trust) {
        Bytes input = bytesOf("quillcast-dp-resume-salt");
        input.insert(input.end(), th.begin(), th.end());
        auto mac = HMAC<SHA256>::authenticationCode(input, SymmetricKey(*trust));
        salt.assign(mac.begin(), mac.end());
    }
    auto handshake = HKDF<SHA256>::deriveKey(shared, salt, viewOf("quillcast-dp-handshake"), 32);

    Bytes codeInput = bytesOf("quillcast-dp-pairing-code");
    codeInput.insert(codeInput.end(), th.begin(), th.end());
    const auto codeMac = HMAC<SHA256>::authenticationCode(codeInput, handshake);
    // Reads the first four MAC bytes as a big-endian number. Bytes 00 0F 42 6A give 1000042, which
    // leaves 42 after the modulo and becomes "000042". Widening before the shift keeps a high
    // first byte out of the sign bit of int.
    const std::uint32_t n = std::uint32_t{codeMac[0]} << 24 | std::uint32_t{codeMac[1]} << 16 |
                            std::uint32_t{codeMac[2]} << 8 | std::uint32_t{codeMac[3]};
    std::string code = std::to_string(n % 1000000);
    // The remainder has at most six digits, so the subtraction cannot go below zero; "42" gets
    // four zeros in front.
    code.insert(0, 6 - code.size(), '0');

    // Trust and session keys share input key and salt, so the label is what separates them.
    auto trustOut = HKDF<SHA256>::deriveKey(handshake, th, viewOf("quillcast-dp-trust"), 32);
    auto session = HKDF<SHA256>::deriveKey(handshake, th, viewOf("quillcast-dp-session"), 64);
    // Filled by position: the two direction keys have the same type, and exchanging them would
    // still compile. Bytes 0 to 31 of the session output are windowsToIPad, bytes 32 to 63
    // iPadToWindows.
    return HandDerived{th,
                       handshake,
                       code,
                       SecureBytes(trustOut.view()),
                       SymmetricKey(session.view().subspan(0, 32)),
                       SymmetricKey(session.view().subspan(32, 32))};
}

// Secrets are compared inside EXPECT_TRUE so that a failure reports just "false"; EXPECT_EQ would
// print both operands. The sizes reveal nothing and may be printed.
void expectMatches(const DirectSessionSecrets& s, const HandDerived& h) {
    EXPECT_TRUE(s.transcript == h.th);
    EXPECT_TRUE(s.handshakeSecret == h.handshake);
    EXPECT_TRUE(s.code == h.code);
    EXPECT_TRUE(s.trustSecret == h.trust);
    EXPECT_TRUE(s.windowsToIPad == h.windowsToIPad);
    EXPECT_TRUE(s.iPadToWindows == h.iPadToWindows);
    EXPECT_EQ(s.code.size(), 6u);
    EXPECT_EQ(s.trustSecret.size(), 32u);
    EXPECT_EQ(s.windowsToIPad.byteCount(), 32u);
    EXPECT_EQ(s.iPadToWindows.byteCount(), 32u);
}

// Every key of the two differs (the transcripts are checked apart).
void expectKeysDiffer(const DirectSessionSecrets& a, const DirectSessionSecrets& b) {
    EXPECT_FALSE(a.handshakeSecret == b.handshakeSecret);
    EXPECT_FALSE(a.trustSecret == b.trustSecret);
    EXPECT_FALSE(a.windowsToIPad == b.windowsToIPad);
    EXPECT_FALSE(a.iPadToWindows == b.iPadToWindows);
}

class DirectSessionSecretsTest : public ::testing::Test {
  protected:
    // The host's request and the iPad's response of one attempt; resume mode when `trust` is given.
    std::pair<Attempt, Attempt> exchange(std::optional<ByteView> trust) {
        // The request has to exist first, since the response is built from it.
        Attempt host = quillcast::testing::hostRequest(random, hostID, trust);
        Attempt ipad = quillcast::testing::ipadResponse(random, ipadID, host.message, trust);
        return {std::move(host), std::move(ipad)};
    }

    // Must stay above the two peer IDs, which draw from it while the members are initialised.
    SeededSecRandom random{1107};
    DirectPairingMessage::PeerID hostID = quillcast::testing::randomPeerID(random);
    DirectPairingMessage::PeerID ipadID = quillcast::testing::randomPeerID(random);
    // 32 bytes of 0x5A. Tests pass views of it, which stay valid because the fixture lives as long
    // as the test.
    const SecureBytes storedTrust{Bytes(32, 0x5A)};
};

TEST_F(DirectSessionSecretsTest, BothRolesDerivePairSecretsThatMatchTheScheduleByHand) {
    auto [host, ipad] = exchange(std::nullopt);
    // Each role uses its own private key and the other's public key; key agreement makes both
    // results equal, and the comparison of the two roles rests on that.
    const auto hostShared = host.key.sharedSecret(ipad.message.ephemeralPublic);
    const auto ipadShared = ipad.key.sharedSecret(host.message.ephemeralPublic);

    const auto onHost = DirectSessionSecrets::derive(hostShared, host.message, ipad.message);
    // The iPad also passes the request first. Putting its own message first would give it another
    // transcript and other keys.
    const auto onIPad = DirectSessionSecrets::derive(ipadShared, host.message, ipad.message);
    EXPECT_TRUE(onHost == onIPad);
    expectMatches(onHost, byHand(hostShared, host.message, ipad.message, std::nullopt));
    // If both directions had equal keys, the match above could not notice the two halves being
    // exchanged.
    EXPECT_FALSE(onHost.windowsToIPad == onHost.iPadToWindows);
}

TEST_F(DirectSessionSecretsTest, ResumeSaltCarriesTheTrustSecret) {
    auto [host, ipad] = exchange(storedTrust);
    const auto shared = host.key.sharedSecret(ipad.message.ephemeralPublic);

    const auto secrets = DirectSessionSecrets::derive(shared, host.message, ipad.message, storedTrust);
    expectMatches(secrets, byHand(shared, host.message, ipad.message, storedTrust));
    // The iPad side must reach the same secrets from its own private key in resume mode as well.
    EXPECT_TRUE(secrets == DirectSessionSecrets::derive(ipad.key.sharedSecret(host.message.ephemeralPublic),
                                                        host.message, ipad.message, storedTrust));
    // Another trust secret (of any length: it is an HMAC key) gives another root key, same transcript.
    const Bytes otherTrust(16, 0x5A);
    const auto other = DirectSessionSecrets::derive(shared, host.message, ipad.message, ByteView(otherTrust));
    expectMatches(other, byHand(shared, host.message, ipad.message, ByteView(otherTrust)));
    // The transcript hashes just the two messages, so the trust secret cannot alter it; the
    // difference enters with the salt.
    EXPECT_TRUE(other.transcript == secrets.transcript);
    expectKeysDiffer(other, secrets);
}

TEST_F(DirectSessionSecretsTest, SwappingRequestAndResponseChangesEverything) {
    auto [host, ipad] = exchange(std::nullopt);
    const auto shared = host.key.sharedSecret(ipad.message.ephemeralPublic);
    const auto right = DirectSessionSecrets::derive(shared, host.message, ipad.message);
    // Both messages are in pair mode, so swapping them is no mode mismatch and derive goes
    // through. The shared secret is unchanged, which leaves the message order as the sole cause of
    // the differences.
    const auto swapped = DirectSessionSecrets::derive(shared, ipad.message, host.message);
    EXPECT_FALSE(right.transcript == swapped.transcript);
    expectKeysDiffer(right, swapped);
    // Two random codes agree one time in a million; this seed is not that time.
    EXPECT_FALSE(right.code == swapped.code);
}

TEST_F(DirectSessionSecretsTest, ModeDisagreementsThrowPairingModeMismatch) {
    auto [pairQ, pairR] = exchange(std::nullopt);
    auto [resumeQ, resumeR] = exchange(storedTrust);
    const auto shared = pairQ.key.sharedSecret(pairR.message.ephemeralPublic);
    // Holds references and views, so the exchanges and storedTrust have to outlive the table.
    struct Case {
        const char* name;
        const DirectPairingMessage& request;
        const DirectPairingMessage& response;
        std::optional<ByteView> trust;
    };
    // Request mode, response mode and presence of trust give eight combinations. These six
    // disagree somewhere; the two consistent ones, all pair without trust and all resume with
    // trust, are derived in the tests above.
    const Case cases[] = {
        {"resume without trust", resumeQ.message, resumeR.message, std::nullopt},
        {"pair with trust", pairQ.message, pairR.message, ByteView(storedTrust)},
        {"pair request, resume response", pairQ.message, resumeR.message, std::nullopt},
        {"pair request, resume response, trust", pairQ.message, resumeR.message, ByteView(storedTrust)},
        {"resume request, pair response", resumeQ.message, pairR.message, ByteView(storedTrust)},
        {"resume request, pair response, no trust", resumeQ.message, pairR.message, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = quillcast::testing::thrown<DirectSecureError>(
            [&] { DirectSessionSecrets::derive(shared, c.request, c.response, c.trust); });
        // Stops the test when nothing was thrown, so the dereference below has an error to read.
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, DirectSecureError(DirectSecureError::Kind::pairingModeMismatch));
    }
}

TEST(DirectSessionSecrets, ComparisonCodeIsSixZeroPaddedDigits) {
    // Covers padding, the edges around 100000 and one million, where the code starts again at
    // zero, and the largest 32-bit number: 4294967295 modulo 1000000 is 967295.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "000000"},       {42, "000042"},        {99'999, "099999"},    {100'000, "100000"},
        {999'999, "999999"}, {1'000'000, "000000"}, {1'000'042, "000042"}, {4'294'967'295u, "967295"},
    };
    for (auto [number, code] : cases) EXPECT_EQ(DirectSessionSecrets::comparisonCode(number), code) << number;
}

}  // namespace
