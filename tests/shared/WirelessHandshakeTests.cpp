/*
 * Checks the signed hello exchange between a Mac and an iPad, and the keys both derive from it.
 * The Mac's request carries a hash of its nonce, the iPad's response carries its own nonce in
 * clear, and the Mac's nonce is revealed last, when the keys are computed. Stored trust adds a MAC
 * to the hellos and its secret to the key input. Fixed keys, ids and nonces make the messages
 * repeatable, so tests can compare them byte by byte, patch known offsets, and recompute the key
 * schedule independently. Refusals are expected as one error kind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Crypto/CryptoError.hpp"
#include "platform/Crypto/HKDF.hpp"
#include "platform/Crypto/HMAC.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"
#include "shared/WirelessError.hpp"
#include "shared/WirelessHandshake.hpp"

using namespace quillcast;
using platform::CryptoError;
using platform::SecureBytes;
using platform::SHA256;
using platform::SymmetricKey;
using SigningPublicKey = platform::Curve25519::Signing::PublicKey;

namespace {

using quillcast::testing::hex;

// Counts upward from the first value: range(0x10, 16) gives 10 to 1f. The cast wraps after ff.
Bytes range(std::uint8_t first, size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(first + i));
    return out;
}

// Concatenates with no separators or lengths, so the order of the parts is the message layout. The
// views must stay valid for the duration of the call.
Bytes join(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Published keys, so that the hellos' key fields and the shared secret are known independently:
// the X25519 pair of RFC 7748 section 6.1 and the Ed25519 keys of RFC 8032 section 7.1 (TESTs 1, 2).
constexpr std::string_view macEphemeralPrivate = quillcast::testing::rfc7748::alicePrivate;
constexpr std::string_view macEphemeralPublic = quillcast::testing::rfc7748::alicePublic;
constexpr std::string_view ipadEphemeralPrivate = quillcast::testing::rfc7748::bobPrivate;
constexpr std::string_view ipadEphemeralPublic = quillcast::testing::rfc7748::bobPublic;
constexpr std::string_view sharedSecret = quillcast::testing::rfc7748::sharedSecret;
constexpr std::string_view macSigningSeed = quillcast::testing::rfc8032::test1Seed;
constexpr std::string_view macSigningPublic = quillcast::testing::rfc8032::test1Public;
constexpr std::string_view ipadSigningSeed = quillcast::testing::rfc8032::test2Seed;
constexpr std::string_view ipadSigningPublic = quillcast::testing::rfc8032::test2Public;

// The four ranges do not overlap, so an id or nonce put in the wrong field shows up in a hex
// comparison.
const Bytes macID = range(0x10, 16);
const Bytes ipadID = range(0x20, 16);
const Bytes macNonce = range(0x30, 16);
const Bytes ipadNonce = range(0x40, 16);

// The context is the service type followed by one zero byte. It goes into signatures, MACs and the
// transcript but is not a field of the hellos, so both sides must already agree on it.
Bytes contextOf(std::string_view text) {
    Bytes out = bytesOf(text);
    out.push_back(0);
    return out;
}
const Bytes context = contextOf("_quillcast._udp");

// The copy does not check sizes: the input must not be longer than the nonce array, and a shorter
// one would leave its tail unwritten.
WirelessHandshake::Nonce nonceOf(const Bytes& bytes) {
    WirelessHandshake::Nonce out;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Each call builds a new handshake with the same keys and nonce, so separate tests produce the
// same hello for the same arguments. The context parameter exists to make the two sides disagree.
WirelessHandshake macHandshake(const Bytes& ctx = context) {
    return WirelessHandshake(WirelessIdentity(macID, hex(macSigningSeed)), ctx,
                             DirectEphemeralKey::restore(hex(macEphemeralPrivate)), nonceOf(macNonce));
}
WirelessHandshake ipadHandshake(const Bytes& ctx = context) {
    return WirelessHandshake(WirelessIdentity(ipadID, hex(ipadSigningSeed)), ctx,
                             DirectEphemeralKey::restore(hex(ipadEphemeralPrivate)), nonceOf(ipadNonce));
}

// The secret is 32 copies of one byte, which makes equal or differing secrets easy to set up: 0x77
// on both sides matches, 0x77 against 0x78 does not.
WirelessTrust trustWith(std::uint8_t fill, std::optional<std::string_view> signingKey) {
    WirelessTrust trust{.secret = SecureBytes(Bytes(32, fill)), .signingKey = std::nullopt};
    if (signingKey) {
        // The optional must hold an array before the copy below can write through it.
        trust.signingKey.emplace();
        auto raw = hex(*signingKey);
        std::copy(raw.begin(), raw.end(), trust.signingKey->begin());
    }
    return trust;
}

// A lookup that knows one peer.
WirelessHandshake::Lookup knows(const Bytes& id, std::optional<WirelessTrust> trust, int* calls = nullptr) {
    // The id and trust are captured by value, so the lookup may outlive the arguments. The counter
    // is captured as a pointer and must outlive the lookup.
    return [=](ByteView peer) -> std::optional<WirelessTrust> {
        if (calls) ++*calls;
        // A known peer without stored trust also ends in an empty result, so a caller cannot tell
        // it from an unknown one.
        if (Bytes(peer.begin(), peer.end()) != id) return std::nullopt;
        return trust;
    };
}
const WirelessHandshake::Lookup nobody = [](ByteView) { return std::optional<WirelessTrust>(); };

template <class F>
void expectInvalidHandshake(F&& f) {
    // Only the kind is compared; the message is printed on a mismatch. An exception of another
    // type is not caught here, and googletest reports it as a failure.
    try {
        f();
        ADD_FAILURE() << "no error thrown";
    } catch (const WirelessError& e) {
        EXPECT_EQ(e.kind(), WirelessError::Kind::invalidHandshake) << e.what();
    }
}

// -- Building hellos -----------------------------------------------------------------------------------

TEST(WirelessHandshake, RequestHelloByteForByte) {
    // A request without trust is 4 magic bytes, type and flags, a 16-byte id at 6, then three
    // 32-byte fields: ephemeral key at 22, commitment at 54, signing key at 86. That makes 118
    // bytes, and the 64-byte signature brings it to 182.
    auto mac = macHandshake();
    const Bytes request = mac.hello(std::nullopt, std::nullopt, false);
    ASSERT_EQ(request.size(), 182u);
    // The request shows just the hash of the nonce. The Mac is bound to its nonce before it sees
    // the iPad's, and keys() later checks the revealed one against this field.
    const auto commitment = SHA256::hash(macNonce);
    const Bytes body = join(
        {bytesOf("QCW1"), Bytes{1, 0}, macID, hex(macEphemeralPublic), commitment, hex(macSigningPublic)});
    ASSERT_EQ(body.size(), 118u);
    EXPECT_EQ(hexString(ByteView(request).first(118)), hexString(body));
    // The signature covers the context in front of the body, although the context is not
    // transmitted.
    EXPECT_TRUE(SigningPublicKey(hex(macSigningPublic))
                    .isValidSignature(ByteView(request).subspan(118, 64), join({context, body})));
}

// The response has the same layout, except that a 16-byte nonce stands at 54 where the request has
// its 32-byte commitment. The body is therefore 102 bytes; the signature ends at 166 and the MAC
// at 198.
TEST(WirelessHandshake, ResponseHelloByteForByteWithTrustMAC) {
    auto mac = macHandshake();
    auto ipad = ipadHandshake();
    const WirelessTrust trust = trustWith(0x77, std::nullopt);
    const Bytes request = mac.hello(std::nullopt, trust, false);
    const Bytes response = ipad.hello(ByteView(request), trust, true);  // takeover counts only in a request
    ASSERT_EQ(response.size(), 198u);
    const Bytes body = join(
        {bytesOf("QCW1"), Bytes{2, 1}, ipadID, hex(ipadEphemeralPublic), ipadNonce, hex(ipadSigningPublic)});
    ASSERT_EQ(body.size(), 102u);
    EXPECT_EQ(hexString(ByteView(response).first(102)), hexString(body));
    // Signed and authenticated over the context and the whole request first.
    EXPECT_TRUE(SigningPublicKey(hex(ipadSigningPublic))
                    .isValidSignature(ByteView(response).subspan(102, 64), join({context, request, body})));
    // The MAC is keyed with the stored secret and also covers the signature, hence the first 166
    // bytes of the response rather than 102.
    const auto mac32 = platform::HMAC<SHA256>::authenticationCode(
        join({context, request, ByteView(response).first(166)}), SymmetricKey(Bytes(32, 0x77)));
    EXPECT_EQ(hexString(ByteView(response).last(32)), hexString(mac32));
}

// Bit 0 of the flags says that a 32-byte MAC follows, and bit 1 asks for a takeover. The takeover
// bit is set only in a request that also has trust, so 1 + 2 = 3 appears just there; elsewhere the
// argument is ignored. The MAC accounts for 182 + 32 = 214 and 166 + 32 = 198.
TEST(WirelessHandshake, HelloSizesAndFlags) {
    auto mac = macHandshake();
    auto ipad = ipadHandshake();
    const WirelessTrust trust = trustWith(0x77, std::nullopt);
    const Bytes request = mac.hello(std::nullopt, std::nullopt, false);
    const struct {
        const char* name;
        Bytes hello;
        size_t size;
        std::uint8_t type, flags;
    } cases[] = {
        {"request", request, 182, 1, 0},
        {"request with takeover but no trust", mac.hello(std::nullopt, std::nullopt, true), 182, 1, 0},
        {"request with trust", mac.hello(std::nullopt, trust, false), 214, 1, 1},
        {"request with trust and takeover", mac.hello(std::nullopt, trust, true), 214, 1, 3},
        {"response", ipad.hello(ByteView(request), std::nullopt, false), 166, 2, 0},
        {"response with trust", ipad.hello(ByteView(request), trust, false), 198, 2, 1},
        {"response with trust and takeover", ipad.hello(ByteView(request), trust, true), 198, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hello.size(), c.size);
        EXPECT_EQ(c.hello[4], c.type);
        EXPECT_EQ(c.hello[5], c.flags);
    }
}

// -- Verifying hellos ----------------------------------------------------------------------------------

TEST(WirelessHandshake, VerifiesARequest) {
    // A request is verified with no earlier request to compare against, which is what the empty
    // second argument says.
    auto mac = macHandshake();
    auto ipad = ipadHandshake();
    int calls = 0;
    auto peer = ipad.verify(mac.hello(std::nullopt, std::nullopt, true), std::nullopt,
                            knows(macID, std::nullopt, &calls));
    EXPECT_EQ(hexString(peer.id), hexString(macID));
    EXPECT_EQ(hexString(peer.key), macSigningPublic);
    EXPECT_EQ(hexString(peer.ephemeral), macEphemeralPublic);
    EXPECT_FALSE(peer.trust);
    EXPECT_FALSE(peer.manualTakeover);
    EXPECT_EQ(calls, 0) << "no MAC, no lookup";

    const WirelessTrust stored = trustWith(0x77, macSigningPublic);
    // Now the hello carries a MAC, so the lookup is called once for the secret, and the takeover
    // flag, covered by that MAC, is reported.
    peer = ipad.verify(mac.hello(std::nullopt, stored, true), std::nullopt, knows(macID, stored, &calls));
    EXPECT_EQ(peer.trust, stored);
    EXPECT_TRUE(peer.manualTakeover);
    EXPECT_EQ(calls, 1);
}

TEST(WirelessHandshake, RefusesMalformedRequests) {
    auto mac = macHandshake();
    auto ipad = ipadHandshake();
    const WirelessTrust stored = trustWith(0x77, macSigningPublic);
    const Bytes plain = mac.hello(std::nullopt, std::nullopt, false);
    const Bytes trusted = mac.hello(std::nullopt, stored, false);
    // Both helpers take the message by value, so the original hellos stay intact for the other
    // rows. Flipping a bit always changes the byte, whereas setting a value needs one that differs
    // from what was there.
    auto with = [](Bytes b, size_t at, std::uint8_t value) {
        b[at] = value;
        return b;
    };
    auto flipped = [](Bytes b, size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    Bytes otherKey = plain;  // a valid key of someone else in place of the signer's
    auto ipadPublic = hex(ipadSigningPublic);
    std::copy(ipadPublic.begin(), ipadPublic.end(), otherKey.begin() + 86);
    // The offsets pick one field each: 6 the id, 22 the ephemeral key, 54 the commitment, 150 the
    // signature and 213 the last MAC byte. The flags must also agree with the length: 182 bytes go
    // with flags 0, and 214 with the trust bit set. The last rows leave the message alone and vary
    // what the receiver has stored.
    const struct {
        const char* name;
        Bytes message;
        WirelessHandshake::Lookup lookup;
    } cases[] = {
        {"extra byte", join({plain, Bytes{0}}), nobody},
        {"bad magic", with(plain, 3, '2'), nobody},
        {"type 2", with(plain, 4, 2), nobody},
        {"type 3", with(plain, 4, 3), nobody},
        {"flags 2", with(plain, 5, 2), nobody},
        {"flags 1 on 182 bytes", with(plain, 5, 1), knows(macID, stored)},
        {"flags 0 on 214 bytes", with(trusted, 5, 0), knows(macID, stored)},
        {"flags 3 on 182 bytes", with(plain, 5, 3), knows(macID, stored)},
        {"id changed", flipped(plain, 6), nobody},
        {"ephemeral changed", flipped(plain, 22), nobody},
        {"commitment changed", flipped(plain, 54), nobody},
        {"another signing key", otherKey, nobody},
        {"signature changed", flipped(plain, 150), nobody},
        {"MAC changed", flipped(trusted, 213), knows(macID, stored)},
        {"MAC from an unknown peer", trusted, nobody},
        {"MAC without a lookup", trusted, WirelessHandshake::Lookup{}},
        {"stored trust of another signing key", trusted, knows(macID, trustWith(0x77, ipadSigningPublic))},
        {"stored trust of another secret", trusted, knows(macID, trustWith(0x78, macSigningPublic))},
        {"stored secret of 31 bytes", trusted,
         knows(macID, WirelessTrust{.secret = SecureBytes(Bytes(31, 0x77)), .signingKey = std::nullopt})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectInvalidHandshake([&] { ipad.verify(c.message, std::nullopt, c.lookup); });
    }
    // Tries each proper prefix, from the empty message to 181 bytes, so a cut inside a field or on
    // its boundary must be refused without reading past the end.
    for (size_t length = 0; length < plain.size(); ++length) {
        SCOPED_TRACE(length);
        expectInvalidHandshake([&] { ipad.verify(ByteView(plain).first(length), std::nullopt, nobody); });
    }
    // Stored trust without a signing key accepts whichever key proves the secret.
    auto peer = ipad.verify(trusted, std::nullopt, knows(macID, trustWith(0x77, std::nullopt)));
    EXPECT_EQ(hexString(peer.key), macSigningPublic);
}

TEST(WirelessHandshake, ASignatureOverAnotherContextFails) {
    // The two sides are set to different service types. Nothing in the hello names the type, so
    // the receiver notices when the signature, computed over its own context, does not verify.
    auto mac = macHandshake(contextOf("_quillcastlab._udp"));
    auto ipad = ipadHandshake();
    expectInvalidHandshake(
        [&] { ipad.verify(mac.hello(std::nullopt, std::nullopt, false), std::nullopt, nobody); });
    // The same goes for a trust MAC: the context is mixed into it too.
    const WirelessTrust stored = trustWith(0x77, std::nullopt);
    expectInvalidHandshake(
        [&] { ipad.verify(mac.hello(std::nullopt, stored, false), std::nullopt, knows(macID, stored)); });
}

TEST(WirelessHandshake, VerifiesAResponseAgainstItsRequest) {
    auto mac = macHandshake();
    auto ipad = ipadHandshake();
    // Both directions use the same 0x77 secret; the signing key stored next to it is the one the
    // Mac expects the iPad's hello to carry.
    const WirelessTrust macTrust = trustWith(0x77, ipadSigningPublic);  // what the Mac keeps of the iPad
    const Bytes plainRequest = mac.hello(std::nullopt, std::nullopt, false);
    const Bytes trustedRequest = mac.hello(std::nullopt, macTrust, true);

    auto peer =
        mac.verify(ipad.hello(ByteView(plainRequest), std::nullopt, false), ByteView(plainRequest), nobody);
    EXPECT_EQ(hexString(peer.id), hexString(ipadID));
    EXPECT_EQ(hexString(peer.ephemeral), ipadEphemeralPublic);
    EXPECT_FALSE(peer.trust);
    EXPECT_FALSE(peer.manualTakeover);

    // The trusted request did ask for a takeover, yet the peer read from a response reports none.
    peer = mac.verify(ipad.hello(ByteView(trustedRequest), macTrust, false), ByteView(trustedRequest),
                      knows(ipadID, macTrust));
    EXPECT_EQ(peer.trust, macTrust);
    EXPECT_FALSE(peer.manualTakeover);
}

// A response must be signed over the exact request and have the same trust flag as that request.
// Either one alone is not enough, as the rows with a valid signature but a differing flag show.
TEST(WirelessHandshake, RefusesResponsesThatDoNotAnswerTheRequest) {
    auto mac = macHandshake();
    auto ipad = ipadHandshake();
    const WirelessTrust macTrust = trustWith(0x77, ipadSigningPublic);
    const Bytes plainRequest = mac.hello(std::nullopt, std::nullopt, false);
    const Bytes trustedRequest = mac.hello(std::nullopt, macTrust, false);
    const Bytes plainResponse = ipad.hello(ByteView(plainRequest), std::nullopt, false);
    const Bytes trustedResponse = ipad.hello(ByteView(trustedRequest), macTrust, false);
    // The same iPad answering a request from another attempt (another ephemeral key and nonce).
    const auto otherAttempt =
        WirelessHandshake(WirelessIdentity(macID, hex(macSigningSeed)), context,
                          DirectEphemeralKey::restore(Bytes(32, 0x5c)), nonceOf(range(0x60, 16)));
    // The Mac's identity is the same; its ephemeral key and commitment differ, so the iPad's
    // signature covers other request bytes.
    const Bytes otherRequest = otherAttempt.hello(std::nullopt, std::nullopt, false);
    // hello() does not put the takeover bit into a response, so this message has to be patched by
    // hand.
    Bytes flags3 = trustedResponse;
    flags3[5] = 3;
    Bytes type1 = plainResponse;
    type1[4] = 1;
    // The 5-byte request in the last row ends just before the flags at offset 5, so the length
    // must be checked before the trust flag is read from it.
    const struct {
        const char* name;
        Bytes message;
        Bytes request;
    } cases[] = {
        {"plain response to a trusted request", plainResponse, trustedRequest},
        {"trusted response to a plain request", trustedResponse, plainRequest},
        // Signed over the very request it answers (and, with trust, carrying a valid MAC): only the
        // trust flag disagrees.
        {"signed trusted response to a plain request", ipad.hello(ByteView(plainRequest), macTrust, false),
         plainRequest},
        {"signed plain response to a trusted request",
         ipad.hello(ByteView(trustedRequest), std::nullopt, false), trustedRequest},
        {"response to another request", ipad.hello(ByteView(otherRequest), std::nullopt, false),
         plainRequest},
        {"response with flags 3", flags3, trustedRequest},
        {"type 1", type1, plainRequest},
        {"a request in place of the response", plainRequest, plainRequest},
        {"request of 5 bytes", plainResponse, Bytes(plainRequest.begin(), plainRequest.begin() + 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup knows the iPad's trust in each row, so a refusal does not come from a missing
        // entry.
        expectInvalidHandshake([&] { mac.verify(c.message, ByteView(c.request), knows(ipadID, macTrust)); });
    }
}

// -- Key schedule --------------------------------------------------------------------------------------

struct Exchange {
    Bytes request, response;
    // The initiator's keys are the Mac's and the responder's are the iPad's; each side computes
    // them from its own private key and the other's hello.
    WirelessHandshake::Keys initiator, responder;
};

// One whole exchange: the Mac's request, the iPad's response, the revealed nonce on the iPad's side.
Exchange runExchange(const std::optional<WirelessTrust>& macKeeps,
                     const std::optional<WirelessTrust>& ipadKeeps) {
    // The steps depend on each other: the response is built over the request, and each side needs
    // the verified peer before it can derive keys. Both derivations take the Mac's nonce, since
    // the iPad's is already inside the response.
    auto mac = macHandshake();
    auto ipad = ipadHandshake();
    Bytes request = mac.hello(std::nullopt, macKeeps, false);
    auto macPeer = ipad.verify(request, std::nullopt, knows(macID, ipadKeeps));
    // Answering with the trust found while verifying keeps the flags of both hellos equal: a
    // request without a MAC yields no trust, and so a response without one.
    Bytes response = ipad.hello(ByteView(request), macPeer.trust, false);
    auto ipadPeer = mac.verify(response, ByteView(request), knows(ipadID, macKeeps));
    auto initiator = mac.keys(ipadPeer, request, response, macNonce);
    auto responder = ipad.keys(macPeer, request, response, macNonce);
    return Exchange{std::move(request), std::move(response), std::move(initiator), std::move(responder)};
}

// The key schedule computed from its definition with the library primitives directly.
struct Expected {
    Bytes transcript;
    // The trust secret is a fresh derived value that matters only when neither side had stored
    // trust; otherwise the old secret is kept.
    SymmetricKey client, server, trustSecret;
    std::string code;
    Bytes clientFinish, serverFinish, cancel;
};
// The input key is the X25519 shared secret alone, or that followed by the stored trust secret, 64
// bytes in total.
Expected expectedKeys(const Exchange& run, ByteView inputKey) {
    // The hash runs over the context, both complete hellos with their signatures and MACs, and the
    // revealed nonce. It enters each derivation, so a difference in one byte changes every output.
    const auto transcriptDigest = SHA256::hash(join({context, run.request, run.response, macNonce}));
    const Bytes transcript(transcriptDigest.begin(), transcriptDigest.end());
    // The outputs share one input key and transcript; the label alone keeps them apart.
    auto hkdf = [&](std::string_view label) {
        return platform::HKDF<SHA256>::deriveKey(inputKey, transcript, viewOf(label), 32);
    };
    const auto sas = hkdf("qcw1-sas");
    // The first four bytes are read big-endian and reduced to six decimal digits. For example, 00
    // 0f 42 6a is 1000042, which leaves 42 and is padded to "000042".
    const std::uint32_t value = (std::uint32_t{sas.view()[0]} << 24) | (std::uint32_t{sas.view()[1]} << 16) |
                                (std::uint32_t{sas.view()[2]} << 8) | sas.view()[3];
    std::string code = std::to_string(value % 1000000);
    // The remainder has at most six digits, so the subtraction cannot go below zero.
    code.insert(0, 6 - code.size(), '0');
    // A token is the magic, a type byte and 32 derived bytes, 37 in all. Types 4 to 6 continue the
    // numbering in which the hellos use 1 and 2.
    auto token = [&](std::uint8_t type, std::string_view label) {
        return join({bytesOf("QCW1"), Bytes{type}, hkdf(label).view()});
    };
    return Expected{transcript,
                    hkdf("qcw1-client"),
                    hkdf("qcw1-server"),
                    hkdf("qcw1-trust"),
                    code,
                    token(4, "qcw1-client-finish"),
                    token(5, "qcw1-server-finish"),
                    token(6, "qcw1-cancel")};
}

// Compares the parts that are computed alike with and without stored trust. The trust itself is
// left to the callers, because it is new in one case and kept in the other.
void expectSchedule(const WirelessHandshake::Keys& keys, const Expected& expected) {
    EXPECT_EQ(hexString(keys.transcript), hexString(expected.transcript));
    // Comparing inside EXPECT_TRUE prints just true or false on failure, where EXPECT_EQ would try
    // to print the key values.
    EXPECT_TRUE(keys.client == expected.client);
    EXPECT_TRUE(keys.server == expected.server);
    EXPECT_FALSE(keys.client == keys.server);
    EXPECT_EQ(keys.code.size(), 6u);
    EXPECT_TRUE(keys.code == expected.code);  // not printed: the comparison code is never shown in logs
    EXPECT_TRUE(keys.clientFinish == SecureBytes(expected.clientFinish));
    EXPECT_TRUE(keys.serverFinish == SecureBytes(expected.serverFinish));
    EXPECT_TRUE(keys.cancel == SecureBytes(expected.cancel));
}

// Both sides are held against the independent calculation, not merely against each other, so an
// error made the same way on both sides is still found.
TEST(WirelessHandshake, BothSidesAgreeWithoutStoredTrust) {
    const Exchange run = runExchange(std::nullopt, std::nullopt);
    const Expected expected = expectedKeys(run, hex(sharedSecret));
    expectSchedule(run.initiator, expected);
    expectSchedule(run.responder, expected);
    // A new trust secret, and each side keeps the other's signing key.
    EXPECT_TRUE(run.initiator.trust.secret == SecureBytes(expected.trustSecret.view()));
    // The keys are crossed: the Mac stores the iPad's signing key, and the iPad the Mac's.
    EXPECT_EQ(hexString(*run.initiator.trust.signingKey), ipadSigningPublic);
    EXPECT_EQ(hexString(*run.responder.trust.signingKey), macSigningPublic);
}

TEST(WirelessHandshake, BothSidesAgreeWithStoredTrust) {
    const WirelessTrust macKeeps = trustWith(0x77, ipadSigningPublic);
    const WirelessTrust ipadKeeps = trustWith(0x77, macSigningPublic);
    const Exchange run = runExchange(macKeeps, ipadKeeps);
    EXPECT_EQ(run.request.size(), 214u);
    EXPECT_EQ(run.response.size(), 198u);
    // The order matters: the shared secret comes first and the stored secret after it.
    const Expected expected = expectedKeys(run, join({hex(sharedSecret), Bytes(32, 0x77)}));
    expectSchedule(run.initiator, expected);
    expectSchedule(run.responder, expected);
    // The stored secret is kept.
    EXPECT_EQ(run.initiator.trust, macKeeps);
    EXPECT_EQ(run.responder.trust, ipadKeeps);
}

// The trusted run differs in its input key and also in its transcript, since its hellos have other
// flags and a MAC.
TEST(WirelessHandshake, StoredTrustChangesEveryKey) {
    const Exchange plain = runExchange(std::nullopt, std::nullopt);
    const Exchange trusted = runExchange(trustWith(0x77, std::nullopt), trustWith(0x77, std::nullopt));
    EXPECT_FALSE(plain.initiator.client == trusted.initiator.client);
    EXPECT_FALSE(plain.initiator.cancel == trusted.initiator.cancel);
}

// keys() hashes the revealed nonce and compares it with the commitment at bytes 54 to 85 of the
// request. A request of 85 bytes is one short of containing it whole.
TEST(WirelessHandshake, KeysRefuseABadNonceOrRequest) {
    const Exchange run = runExchange(std::nullopt, std::nullopt);
    auto ipad = ipadHandshake();
    auto peer = ipad.verify(run.request, std::nullopt, nobody);
    // Changes the last bit, so the nonce has the right length and fails on its hash alone.
    Bytes wrongNonce = macNonce;
    wrongNonce[15] ^= 1;
    const struct {
        const char* name;
        Bytes request;
        Bytes nonce;
    } cases[] = {
        {"nonce not the committed one", run.request, wrongNonce},
        {"the responder's own nonce", run.request, ipadNonce},
        {"15-byte nonce", run.request, Bytes(macNonce.begin(), macNonce.end() - 1)},
        {"17-byte nonce", run.request, join({macNonce, Bytes{0}})},
        {"85-byte request", Bytes(run.request.begin(), run.request.begin() + 85), macNonce},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectInvalidHandshake([&] { ipad.keys(peer, c.request, run.response, c.nonce); });
    }
}

// With either of these points X25519 gives zero whatever the private key is, so the result would
// not depend on the Mac's secret. The derivation has to stop instead of going on with a value that
// anyone can know.
TEST(WirelessHandshake, AllZeroSharedSecretIsRefused) {
    const Exchange run = runExchange(std::nullopt, std::nullopt);
    auto mac = macHandshake();
    auto peer = mac.verify(run.response, ByteView(run.request), nobody);
    for (std::string_view point : {"0000000000000000000000000000000000000000000000000000000000000000",
                                   "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
        SCOPED_TRACE(point);
        auto raw = hex(point);
        // The point is replaced after verification, so the refusal must come from keys() and not
        // from the signature check.
        std::copy(raw.begin(), raw.end(), peer.ephemeral.begin());
        expectInvalidHandshake([&] { mac.keys(peer, run.request, run.response, macNonce); });
    }
}

TEST(WirelessHandshake, TamperedTranscriptFails) {
    auto mac = macHandshake();
    auto ipad = ipadHandshake();
    const Bytes request = mac.hello(std::nullopt, std::nullopt, false);
    const Bytes response = ipad.hello(ByteView(request), std::nullopt, false);
    // One offset for each of the flags, ephemeral key, commitment, signing key and signature of
    // the request.
    for (size_t at : {size_t{5}, size_t{30}, size_t{60}, size_t{100}, size_t{181}}) {
        SCOPED_TRACE(at);
        Bytes tamperedRequest = request;
        tamperedRequest[at] ^= 0x80;
        expectInvalidHandshake([&] { ipad.verify(tamperedRequest, std::nullopt, nobody); });
        // Nor does the genuine response verify against a tampered request.
        expectInvalidHandshake([&] { mac.verify(response, ByteView(tamperedRequest), nobody); });
    }
    // In the response these fall on the id, the first nonce byte, the signing key and the last
    // signature byte.
    for (size_t at : {size_t{6}, size_t{54}, size_t{80}, size_t{165}}) {
        SCOPED_TRACE(at);
        Bytes tamperedResponse = response;
        tamperedResponse[at] ^= 0x80;
        expectInvalidHandshake([&] { mac.verify(tamperedResponse, ByteView(request), nobody); });
    }
}

// The code is the value modulo one million, padded with zeros. 1000000 therefore gives the same
// code as 0, and 4294967295 leaves 967295.
TEST(WirelessHandshake, ComparisonCodeHasSixDigits) {
    const struct {
        std::uint32_t value;
        const char* code;
    } cases[] = {
        {0, "000000"},       {42, "000042"},      {999999, "999999"},
        {1000000, "000000"}, {1000042, "000042"}, {UINT32_MAX, "967295"},
    };
    for (const auto& c : cases) EXPECT_EQ(WirelessHandshake::comparisonCode(c.value), c.code) << c.value;
}

TEST(WirelessHandshake, PrintingShowsNoSecrets) {
    const Exchange run = runExchange(std::nullopt, std::nullopt);
    std::ostringstream out;
    WirelessHandshake::Peer peer{};
    // The peer is otherwise blank; it gets real trust so that printing it would reveal the secret
    // if its output included one.
    peer.trust = run.initiator.trust;
    out << run.initiator << ' ' << peer;
    const std::string text = out.str();
    for (const SecureBytes* secret : {&run.initiator.trust.secret, &run.initiator.clientFinish,
                                      &run.initiator.serverFinish, &run.initiator.cancel}) {
        // Searching for the first eight bytes, 16 hex digits, also catches output that shows a
        // shortened secret.
        EXPECT_EQ(text.find(hexString(secret->view().first(8))), std::string::npos);
    }
    EXPECT_EQ(text.find(hexString(run.initiator.client.view().first(8))), std::string::npos);
    // The code is short enough to turn up by chance in other digits, but the inputs are fixed, so
    // the result is the same on each run.
    EXPECT_EQ(text.find(run.initiator.code), std::string::npos);
}

}  // namespace
