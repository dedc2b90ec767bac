/*
 * Plays both ends of the pairing handshake in memory, then checks the secrets, proofs,
 * confirmations and frames that come out of it. The fixture passes encoded bytes from host to iPad
 * and back, lets each role refuse, and derives both sets of secrets, which the tests then compare
 * and use for traffic. Further tests rebuild the proofs and confirmations from their labels and
 * inputs, and the last ones fix the bytes of the frame inputs. Messages and keys draw on one
 * seeded generator, so the order of the draws affects their values.
 */
#include "shared/DirectSecureProtocol.hpp"

#include <gtest/gtest.h>

#include "DirectHandshakeSupport.hpp"
#include "Thrown.hpp"
#include "platform/Crypto/HMAC.hpp"
#include "shared/DirectSecureError.hpp"
#include "shared/DirectSecureReceiver.hpp"
#include "shared/DirectSecureSender.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::Attempt;
using quillcast::testing::hex;

namespace {

using Proto = DirectSecureProtocol;

// One side's view after the key schedule: its secrets and its two frame records.
struct Party {
    // Holds the same two direction keys that the sender and receiver below were built from.
    DirectSessionSecrets secrets;
    DirectSecureSender sender;
    DirectSecureReceiver receiver;
};

// The host seals under windowsToIPad and opens under iPadToWindows. Both keys are read before s is
// moved into the result; moving it first would leave them in a moved-from object.
Party hostSide(DirectSessionSecrets s) {
    DirectSecureSender sender(s.windowsToIPad);
    DirectSecureReceiver receiver(s.iPadToWindows);
    return Party{std::move(s), std::move(sender), std::move(receiver)};
}

// Mirror of hostSide: the keys change places, and the initForIPad factories select the iPad's end
// of each direction. If only one of the two helpers were changed, frames would no longer open on
// the other side.
Party ipadSide(DirectSessionSecrets s) {
    auto sender = DirectSecureSender::initForIPad(s.iPadToWindows);
    auto receiver = DirectSecureReceiver::initForIPad(s.windowsToIPad);
    return Party{std::move(s), std::move(sender), std::move(receiver)};
}

// Both sides of one handshake, run over the wire bytes with each role's checks. `hostTrust` is what
// the host holds for this iPad, `ipadTrust` what the iPad holds for this host (none: pair mode).
// Gives nothing where a role refuses.
struct Handshake {
    Party host;
    Party ipad;
};

// A new fixture is built for each test, so the generator starts again from the same seed and a
// test does not depend on those run before it.
class DirectSecureProtocolTest : public ::testing::Test {
  protected:
    // The trust arguments are views, so the caller's secrets must outlive the call. An empty
    // result does not tell which role refused or why.
    std::optional<Handshake> run(std::optional<ByteView> hostTrust, std::optional<ByteView> ipadTrust,
                                 bool manualTakeover = false) {
        // Host: request.
        Attempt host = quillcast::testing::hostRequest(random, hostID, hostTrust, manualTakeover);
        // Only these bytes cross to the iPad, so whatever the encoding leaves out is lost to it,
        // as on a real connection.
        const auto requestBytes = host.message.encoded();

        // iPad: parse, check the proof in resume mode, respond.
        auto request = DirectPairingMessage::parse(requestBytes);
        if (!request) return std::nullopt;
        // The missing-trust test comes first because the proof check dereferences ipadTrust. A
        // pair request skips both.
        if (request->mode == DirectPairingMode::resume &&
            (!ipadTrust || !Proto::isValidResumeRequest(*ipadTrust, *request)))
            return std::nullopt;
        // A pair request makes the iPad set aside any trust it holds, for the response as well as
        // for its key schedule. Using it on one side only would give the two sides different
        // inputs.
        const auto ipadMode = request->mode == DirectPairingMode::resume ? ipadTrust : std::nullopt;
        Attempt ipad = quillcast::testing::ipadResponse(random, ipadID, *request, ipadMode);
        const auto responseBytes = ipad.message.encoded();

        // Host: parse and check the response.
        auto response = DirectPairingMessage::parse(responseBytes);
        // The response must repeat the request's mode and may not carry the takeover flag, which
        // belongs to requests.
        if (!response || response->mode != host.message.mode || response->manualTakeover) return std::nullopt;
        // In pair mode there is no shared secret to prove yet, so the authentication field must
        // still hold its initial value.
        if (response->mode == DirectPairingMode::pair &&
            response->authentication != DirectPairingMessage::Authentication{})
            return std::nullopt;
        // The mode already equals the host's own, so this branch runs only when the host asked to
        // resume, and hostTrust can be dereferenced. The peer ID is compared as well, as the trust
        // belongs to one particular iPad.
        if (response->mode == DirectPairingMode::resume &&
            (response->peerID != ipadID ||
             !Proto::isValidResumeResponse(*hostTrust, host.message, *response)))
            return std::nullopt;

        // Both: the key schedule over the exact messages sent and received.
        auto onHost = DirectSessionSecrets::derive(host.key.sharedSecret(response->ephemeralPublic),
                                                   host.message, *response, hostTrust);
        // Each side combines its own key with the other's public one, but both pass the request
        // before the response. Swapping them on one side would break the agreement of the secrets.
        auto onIPad = DirectSessionSecrets::derive(ipad.key.sharedSecret(request->ephemeralPublic), *request,
                                                   ipad.message, ipadMode);
        return Handshake{hostSide(std::move(onHost)), ipadSide(std::move(onIPad))};
    }

    // The confirmations cross and each side accepts the other's.
    static void expectConfirmationsCross(const Handshake& h) {
        // The flag names the role that made the confirmation, not the one checking it, so the iPad
        // verifies with true and the host with false.
        const auto fromHost = Proto::confirmation(h.host.secrets, true);
        const auto fromIPad = Proto::confirmation(h.ipad.secrets, false);
        EXPECT_TRUE(Proto::isValidConfirmation(h.ipad.secrets, true, fromHost));
        EXPECT_TRUE(Proto::isValidConfirmation(h.host.secrets, false, fromIPad));
    }

    // A frame each way opens on the other side.
    static void expectTrafficFlows(Handshake& h) {
        // Sealing and opening move the frame counts on, which is why the handshake is taken by
        // non-const reference.
        const Bytes event = hex("0102030405");
        auto down = h.host.sender.seal(FrameType::activeArea, event);
        EXPECT_EQ(h.ipad.receiver.open(down),
                  (DirectSecureReceiver::InnerFrame{FrameType::activeArea, event}));
        auto up = h.ipad.sender.seal(FrameType::events, event);
        EXPECT_EQ(h.host.receiver.open(up), (DirectSecureReceiver::InnerFrame{FrameType::events, event}));
    }

    // Must be declared before the two IDs: members are initialised in order of declaration, and
    // both IDs draw from this generator.
    SeededSecRandom random{1108};
    DirectPairingMessage::PeerID hostID = quillcast::testing::randomPeerID(random);
    DirectPairingMessage::PeerID ipadID = quillcast::testing::randomPeerID(random);
};

TEST_F(DirectSecureProtocolTest, HostAndIPadPairThenResumeFromTheStoredTrust) {
    auto paired = run(std::nullopt, std::nullopt);
    ASSERT_TRUE(paired);
    // The secrets were derived separately on each side, so equality shows that both fed the same
    // values into the key schedule.
    EXPECT_TRUE(paired->host.secrets == paired->ipad.secrets);
    EXPECT_TRUE(paired->host.secrets.code == paired->ipad.secrets.code);
    expectConfirmationsCross(*paired);
    expectTrafficFlows(*paired);

    // Each side keeps the trust secret under the other's peer ID; the next meeting resumes with it.
    const SecureBytes hostKeeps = paired->host.secrets.trustSecret;
    const SecureBytes ipadKeeps = paired->ipad.secrets.trustSecret;
    // Both rounds start from the secret kept at pairing, not from the one the previous round
    // produced.
    for (bool takeover : {false, true}) {
        SCOPED_TRACE(takeover ? "manual takeover" : "automatic");
        auto resumed = run(ByteView(hostKeeps), ByteView(ipadKeeps), takeover);
        ASSERT_TRUE(resumed);
        EXPECT_TRUE(resumed->host.secrets == resumed->ipad.secrets);
        // A resume produces a new trust secret and a new direction key instead of repeating those
        // of the pairing.
        EXPECT_FALSE(resumed->host.secrets.trustSecret == hostKeeps);
        EXPECT_FALSE(resumed->host.secrets.windowsToIPad == paired->host.secrets.windowsToIPad);
        expectConfirmationsCross(*resumed);
        expectTrafficFlows(*resumed);
    }
}

TEST_F(DirectSecureProtocolTest, ResumeWithAnotherTrustSecretIsRefusedByTheIPad) {
    const SecureBytes trust(Bytes(32, 0x11)), other(Bytes(32, 0x12));
    // The control case: with equal secrets the handshake completes, so the refusals below come
    // from the iPad's trust argument alone.
    EXPECT_TRUE(run(ByteView(trust), ByteView(trust)));
    EXPECT_FALSE(run(ByteView(trust), ByteView(other)));  // the iPad refuses the request proof
    EXPECT_FALSE(run(ByteView(trust), std::nullopt));     // the iPad knows no such host
}

TEST_F(DirectSecureProtocolTest, HostRefusesAResponseProvedWithAnotherTrustSecret) {
    const SecureBytes trust(Bytes(32, 0x21)), other(Bytes(32, 0x22));
    Attempt host = quillcast::testing::hostRequest(random, hostID, ByteView(trust));
    Attempt good = quillcast::testing::ipadResponse(random, ipadID, host.message, ByteView(trust));
    // Built directly instead of through run, where an iPad holding another secret would refuse the
    // request and never get as far as a response.
    Attempt bad = quillcast::testing::ipadResponse(random, ipadID, host.message, ByteView(other));
    EXPECT_TRUE(Proto::isValidResumeResponse(trust, host.message, good.message));
    EXPECT_FALSE(Proto::isValidResumeResponse(trust, host.message, bad.message));
    // The reverse mismatch: a sound response checked by a host that holds the wrong secret.
    EXPECT_FALSE(Proto::isValidResumeResponse(other, host.message, good.message));
}

TEST_F(DirectSecureProtocolTest, ResumeProofsCoverTheirWholeInput) {
    const SecureBytes trust(Bytes(32, 0x31));
    Attempt host = quillcast::testing::hostRequest(random, hostID, ByteView(trust));
    Attempt ipad = quillcast::testing::ipadResponse(random, ipadID, host.message, ByteView(trust));
    // Both proofs must hold before anything is changed, or the refusals below would show nothing.
    ASSERT_TRUE(Proto::isValidResumeRequest(trust, host.message));
    ASSERT_TRUE(Proto::isValidResumeResponse(trust, host.message, ipad.message));

    // Any changed request byte, the proof included, breaks the response proof; any changed byte of
    // the request (a change that still parses) breaks the request proof too.
    const auto request = host.message.encoded();
    for (size_t i = 0; i < request.size(); ++i) {
        SCOPED_TRACE(i);
        auto changed = request;
        // Flipping the lowest bit of byte 5 would give 0x00, a pair request, and would test the
        // mode instead of the proof.
        changed[i] ^= (i == 5) ? 0x02 : 0x01;  // byte 5 goes 0x01 -> 0x03: a resume with takeover
        auto parsed = DirectPairingMessage::parse(changed);
        if (!parsed) {
            EXPECT_LT(i, 5u);  // only magic and version changes stop parsing
            continue;
        }
        // The iPad's message stays as it was, computed over the original request, so one changed
        // request byte is enough to break it.
        EXPECT_FALSE(Proto::isValidResumeResponse(trust, *parsed, ipad.message));
        // Below byte 70 the change alters the input of the proof; from byte 70 on it alters the
        // proof itself. Either way the two no longer match.
        EXPECT_FALSE(Proto::isValidResumeRequest(trust, *parsed));
    }
    // The response's own fields are covered through its transcript form.
    auto response = ipad.message;
    response.nonce[0] ^= 1;
    EXPECT_FALSE(Proto::isValidResumeResponse(trust, host.message, response));
    // Starts again from the intact response, so that the nonce change above cannot cause the next
    // refusal.
    response = ipad.message;
    response.authentication[31] ^= 1;
    EXPECT_FALSE(Proto::isValidResumeResponse(trust, host.message, response));

    // Setting the takeover bit on a signed request, as an attacker might, breaks its proof.
    auto takeover = host.message;
    takeover.manualTakeover = true;
    EXPECT_FALSE(Proto::isValidResumeRequest(trust, takeover));
}

TEST_F(DirectSecureProtocolTest, ResumeProofsFollowTheirDefinition) {
    const SecureBytes trust(Bytes(32, 0x41));
    // Takeover is on, so the flags byte inside the authenticated input is 0x03 here, not the plain
    // resume value.
    Attempt host = quillcast::testing::hostRequest(random, hostID, ByteView(trust), true);
    Attempt ipad = quillcast::testing::ipadResponse(random, ipadID, host.message, ByteView(trust));
    const auto q = host.message.encoded(), r = ipad.message.encoded();

    Bytes requestInput = bytesOf("quillcast-dp-resume-request");
    // The first 70 bytes are everything before the 32-byte authentication field, which cannot be
    // part of its own input.
    requestInput.insert(requestInput.end(), q.begin(), q.begin() + 70);
    EXPECT_TRUE(host.message.authentication ==
                HMAC<SHA256>::authenticationCode(requestInput, SymmetricKey(trust)));

    Bytes responseInput = bytesOf("quillcast-dp-resume-response");
    // The request goes in whole, all 102 bytes with its proof, and the response adds its first 70.
    // That ties a response to the one request it answers.
    responseInput.insert(responseInput.end(), q.begin(), q.end());
    responseInput.insert(responseInput.end(), r.begin(), r.begin() + 70);
    EXPECT_TRUE(ipad.message.authentication ==
                HMAC<SHA256>::authenticationCode(responseInput, SymmetricKey(trust)));
}

TEST_F(DirectSecureProtocolTest, ConfirmationsDifferByRoleAndVerifyOnlyWithTheirOwnFlag) {
    auto h = run(std::nullopt, std::nullopt);
    ASSERT_TRUE(h);
    // Both confirmations come from this one set of secrets, so only the role flag can make them
    // differ.
    const auto& s = h->host.secrets;
    const auto byHost = Proto::confirmation(s, true);
    const auto byIPad = Proto::confirmation(s, false);
    EXPECT_FALSE(byHost == byIPad);
    EXPECT_TRUE(Proto::isValidConfirmation(s, true, byHost));
    EXPECT_FALSE(Proto::isValidConfirmation(s, false, byHost));
    EXPECT_TRUE(Proto::isValidConfirmation(s, false, byIPad));
    EXPECT_FALSE(Proto::isValidConfirmation(s, true, byIPad));
    // Only the full length counts: the first 31 of 32 correct bytes are refused, and so is an
    // empty value.
    EXPECT_FALSE(Proto::isValidConfirmation(s, true, ByteView(byHost).first(31)));
    EXPECT_FALSE(Proto::isValidConfirmation(s, true, Bytes{}));

    // Recomputed from the definition: HMAC(handshakeSecret, label || transcript).
    Bytes input = bytesOf("quillcast-dp-confirm-by-host");
    input.insert(input.end(), s.transcript.begin(), s.transcript.end());
    EXPECT_TRUE(byHost == HMAC<SHA256>::authenticationCode(input, s.handshakeSecret));
    // The two labels are not formed alike: the host's has "by" in it and this one does not. Both
    // sides need the exact text, so making them uniform would change the protocol.
    input = bytesOf("quillcast-dp-confirm-ipad");
    input.insert(input.end(), s.transcript.begin(), s.transcript.end());
    EXPECT_TRUE(byIPad == HMAC<SHA256>::authenticationCode(input, s.handshakeSecret));

    // A confirmation of another session does not verify.
    auto other = run(std::nullopt, std::nullopt);
    ASSERT_TRUE(other);
    // The role flag is the right one for byHost, so the refusal comes from the other session's
    // secrets.
    EXPECT_FALSE(Proto::isValidConfirmation(other->ipad.secrets, true, byHost));
}

TEST_F(DirectSecureProtocolTest, AResponseOfAnotherModeIsRefused) {
    const SecureBytes trust(Bytes(32, 0x51));
    Attempt host = quillcast::testing::hostRequest(random, hostID, ByteView(trust));
    // A well-formed message from the expected iPad, but in pair mode, while the host's request is
    // a resume.
    auto ipad = quillcast::testing::freshMessage(random, DirectPairingMode::pair, ipadID);
    EXPECT_FALSE(Proto::isValidResumeResponse(trust, host.message, ipad.message));
    const auto shared = host.key.sharedSecret(ipad.message.ephemeralPublic);
    // The key schedule checks the modes for itself and throws, so a caller that skipped the proof
    // check still gets no secrets.
    EXPECT_EQ(quillcast::testing::thrown<DirectSecureError>(
                  [&] { DirectSessionSecrets::derive(shared, host.message, ipad.message, ByteView(trust)); }),
              DirectSecureError(DirectSecureError::Kind::pairingModeMismatch));
}

TEST(DirectSecureProtocol, AuthenticationCodeIsTheHMACOfTheConcatenation) {
    const SymmetricKey key(hex("000102030405060708090a0b0c0d0e0f"));
    const Bytes whole = bytesOf("label-and-some-data");
    const auto expected = HMAC<SHA256>::authenticationCode(whole, key);
    const ByteView v(whole);
    EXPECT_TRUE(Proto::authenticationCode(key, {v}) == expected);
    // The parts are "label", "-and", an empty one and "-some-data". Neither the cuts nor the empty
    // part may leave a trace in the result.
    EXPECT_TRUE(Proto::authenticationCode(key, {v.first(5), v.subspan(5, 4), ByteView{}, v.subspan(9)}) ==
                expected);
    EXPECT_TRUE(Proto::isValidAuthenticationCode(key, {v.first(6), v.subspan(6)}, expected));

    auto flipped = expected;
    flipped[0] ^= 0x80;
    EXPECT_FALSE(Proto::isValidAuthenticationCode(key, {v}, flipped));
    // The first half of the correct code is refused, so a shortened code does not pass as a match.
    EXPECT_FALSE(Proto::isValidAuthenticationCode(key, {v}, ByteView(expected).first(16)));
    EXPECT_FALSE(Proto::isValidAuthenticationCode(SymmetricKey(hex("00")), {v}, expected));

    // RFC 4231 test case 2 ("Jefe"), split into parts.
    EXPECT_EQ(hexString(Proto::authenticationCode(SymmetricKey(bytesOf("Jefe")),
                                                  {viewOf("what do ya want "), viewOf("for nothing?")})),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(DirectSecureProtocol, FrameInputsByteForByte) {
    // The associated data is this label followed by the number in eight bytes, lowest byte first:
    // 0x0102030405060708 is written as 0807060504030201.
    const std::string label = hexString(viewOf("quillcast-dp-secure-frame"));
    EXPECT_EQ(hexString(Proto::associatedData(0)), label + "0000000000000000");
    EXPECT_EQ(hexString(Proto::associatedData(0x0102030405060708)), label + "0807060504030201");
    EXPECT_EQ(hexString(Proto::associatedData(~std::uint64_t{0})), label + "ffffffffffffffff");

    EXPECT_EQ(hexString(Proto::nonce(Proto::hostToIPadPrefix, 1).bytes()),
              "575449000100000000000000");
    // The nonce has 12 bytes: three for the direction, a zero byte, then the number with its
    // lowest byte first, so 0x0A0B appears as 0b0a.
    EXPECT_EQ(hexString(Proto::nonce(Proto::iPadToHostPrefix, 0x0A0B).bytes()),
              "495457000b0a000000000000");

    EXPECT_EQ(Proto::sequenceNumber(hex("0807060504030201")), 0x0102030405060708u);
    // Only the first eight bytes are read, so the trailing 00 has no effect and a whole frame can
    // be passed in.
    EXPECT_EQ(Proto::sequenceNumber(hex("ffffffffffffffff00")), ~std::uint64_t{0});
    // Seven bytes are a caller fault that ends the process, so the length has to be checked before
    // this call.
    EXPECT_DEATH(Proto::sequenceNumber(hex("01020304050607")), "8 sequence bytes");
}

}  // namespace
