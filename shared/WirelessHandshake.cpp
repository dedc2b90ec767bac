// Hello, request (e = 86) or response (e = 70); 32 more bytes when flags bit 0 is set:
//   offset 0      4  "QCW1"
//          4      1  type: 1 request, 2 response
//          5      1  flags: 0 no trust MAC; 1 trust MAC; 3 trust MAC and manual takeover (request only)
//          6     16  sender's identity id
//         22     32  sender's ephemeral X25519 public key
//         54  32/16  request: SHA-256 of the sender's nonce; response: the sender's nonce
//          e     32  sender's Ed25519 public key
//       e+32     64  Ed25519 signature over prefix || bytes 0 ..< e+32
//       e+96     32  HMAC-SHA256 under the trust secret over prefix || bytes 0 ..< e+96
// prefix = context, followed in a response by the whole request it answers.
// Tokens (37 bytes): "QCW1", type 4 client finish / 5 server finish / 6 cancel, 32 derived bytes.
#include "shared/WirelessHandshake.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "platform/Crypto/CryptoError.hpp"
#include "platform/Crypto/HKDF.hpp"
#include "platform/Crypto/HMAC.hpp"
#include "shared/ByteCoding.hpp"
#include "shared/ProtocolLabels.hpp"
#include "shared/WirelessError.hpp"

namespace quillcast {

using platform::CryptoError;
using platform::SecureBytes;
using platform::SHA256;
using platform::SymmetricKey;
using SigningKey = platform::Curve25519::Signing::PublicKey;

namespace {

constexpr size_t typeOffset = 4;
constexpr size_t flagsOffset = 5;
// The fields before it take 4 + 1 + 1 + 16 + 32 = 54 bytes. The 32-byte hash then ends at 86,
// where the request's signing key starts.
constexpr size_t commitmentOffset = 54;
constexpr size_t derivedByteCount = 32;

[[noreturn]] void invalid() {
    throw WirelessError(WirelessError::Kind::invalidHandshake);
}

// prefix || body, in one buffer for the signature.
Bytes concatenated(ByteView context, ByteView request, ByteView body) {
    Bytes out;
    out.reserve(context.size() + request.size() + body.size());
    out.insert(out.end(), context.begin(), context.end());
    out.insert(out.end(), request.begin(), request.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Feeds the MAC the same byte order as concatenated, without building a buffer. hello and verify
// both go through here, so the two sides compute over identical input; a change of order would
// break reconnects with stored trust.
platform::HMAC<SHA256>::AuthenticationCode trustMAC(const SecureBytes& secret, ByteView context,
                                                    ByteView request, ByteView body) {
    platform::HMAC<SHA256> mac{SymmetricKey(secret)};
    mac.update(context);
    mac.update(request);
    mac.update(body);
    return mac.finalize();
}

// The buffer is sized up front as 4 + 1 + 32 = 37 bytes, so value has to be exactly 32 bytes,
// which derive guarantees.
SecureBytes token(WirelessHandshake::MessageType type, const SymmetricKey& value) {
    SecureBytes out(WirelessHandshake::tokenSize);
    ByteWriter w(out.mutableView());
    w.writeBytes(WirelessHandshake::magic);
    w.writeU8(static_cast<std::uint8_t>(type));
    w.writeBytes(value.view());
    return out;
}

}  // namespace

WirelessHandshake::WirelessHandshake(WirelessIdentity identity, Bytes context, DirectEphemeralKey ephemeral,
                                     Nonce nonce)
    : identity_(std::move(identity)),
      context_(std::move(context)),
      ephemeral_(std::move(ephemeral)),
      nonce_(nonce) {}

Bytes WirelessHandshake::hello(std::optional<ByteView> request, const std::optional<WirelessTrust>& trust,
                               bool takeover) const {
    // With trust, takeover gives 3 in a request but 1 in a response; without trust the flags are 0
    // and takeover is dropped.
    const std::uint8_t flags = !trust                   ? flagsNoTrust
                               : (takeover && !request) ? flagsTrustAndTakeover
                                                        : flagsTrust;
    const ByteView answered = request.value_or(ByteView{});

    Bytes message;
    // The sizes are exact: a request with trust takes 182 + 32 = 214 bytes, a response without it
    // 166.
    message.reserve((request ? responseSize : requestSize) + (trust ? macByteCount : 0));
    ByteWriter w(message);
    w.writeBytes(magic);
    w.writeU8(static_cast<std::uint8_t>(request ? MessageType::response : MessageType::request));
    w.writeU8(flags);
    w.writeBytes(identity_.id());
    w.writeBytes(ephemeral_.publicKey());
    // A request shows only the hash of its nonce, so the responder must fix its own key and nonce
    // before learning it. Neither side can then try out values to steer the six-digit code.
    if (request)
        w.writeBytes(nonce_);
    else
        w.writeBytes(SHA256::hash(nonce_));
    w.writeBytes(identity_.publicKey());

    // Signs what has been written so far, flags included, so this has to come after the public key
    // and before the signature is appended.
    const auto signature = identity_.key().signature(concatenated(context_, answered, message));
    w.writeBytes(signature);
    if (trust) {
        // By now the message includes the signature, so the MAC covers that too.
        const auto mac = trustMAC(trust->secret, context_, answered, message);
        w.writeBytes(mac);
    }
    return message;
}

// Goes from cheap to costly: layout and flags, then the signature, then the trust lookup and MAC.
// The first failure throws, so a Peer is returned only when all checks passed.
WirelessHandshake::Peer WirelessHandshake::verify(ByteView message, std::optional<ByteView> request,
                                                  const Lookup& lookup) const {
    const size_t keyOffset = request ? responseKeyOffset : requestKeyOffset;
    const size_t signedSize = keyOffset + 32;
    const size_t bareSize = signedSize + signatureByteCount;
    // The length test comes first because the magic comparison and the fixed offsets below read
    // without bounds checks.
    if (message.size() < bareSize || !std::equal(magic.begin(), magic.end(), message.begin())) invalid();

    const std::uint8_t type = message[typeOffset];
    const std::uint8_t flags = message[flagsOffset];
    if (!request) {
        if (type != static_cast<std::uint8_t>(MessageType::request)) invalid();
        if (flags != flagsNoTrust && flags != flagsTrust && flags != flagsTrustAndTakeover) invalid();
    } else {
        if (type != static_cast<std::uint8_t>(MessageType::response)) invalid();
        if (flags != flagsNoTrust && flags != flagsTrust) invalid();
        // A response must carry a MAC exactly when the request did. Request flags 3 give 3 & 1 =
        // 1, so only a response with flags 1 passes; this stops an answer from silently dropping
        // the trust proof.
        if (request->size() <= flagsOffset || flags != ((*request)[flagsOffset] & 1)) invalid();
    }
    const bool carriesMAC = (flags & 1) != 0;
    // Exact, not a minimum: trailing bytes are refused, and the MAC is known to be the last 32
    // bytes.
    if (message.size() != bareSize + (carriesMAC ? macByteCount : 0)) invalid();

    Peer peer;
    ByteReader r(message);
    // Skips magic, type and flags. The reads below are dereferenced unchecked because the size
    // test above already covers them.
    r.skip(6);
    std::copy_n(r.readBytes(peer.id.size())->begin(), peer.id.size(), peer.id.begin());
    std::copy_n(r.readBytes(peer.ephemeral.size())->begin(), peer.ephemeral.size(), peer.ephemeral.begin());
    // The position is 54 here, so this passes over the 32-byte commitment of a request or the
    // 16-byte nonce of a response.
    r.skip(keyOffset - r.position());
    std::copy_n(r.readBytes(peer.key.size())->begin(), peer.key.size(), peer.key.begin());
    const ByteView signature = *r.readBytes(signatureByteCount);

    const ByteView answered = request.value_or(ByteView{});
    const SigningKey signingKey(peer.key);
    // The key comes from the hello itself, so this proves only that the sender holds it. Tying it
    // to a known peer is left to the MAC below or to the comparison code.
    if (!signingKey.isValidSignature(signature, concatenated(context_, answered, message.first(signedSize))))
        invalid();

    if (carriesMAC) {
        // An empty lookup counts as no stored trust. A hello with a MAC that cannot be checked
        // fails outright and does not fall back to a new pairing.
        auto stored = lookup ? lookup(peer.id) : std::nullopt;
        if (!stored || stored->secret.size() != WirelessTrust::secretByteCount) invalid();
        // Stored trust without a signing key passes this test; keys() then puts the peer's key
        // into the trust it returns.
        if (stored->signingKey && *stored->signingKey != peer.key) invalid();
        const auto expected = trustMAC(stored->secret, context_, answered, message.first(bareSize));
        if (!platform::constantTimeEquals(expected, message.last(macByteCount))) invalid();
        peer.trust = std::move(stored);
    }
    peer.manualTakeover = flags == flagsTrustAndTakeover;
    return peer;
}

WirelessHandshake::Keys WirelessHandshake::keys(const Peer& peer, ByteView request, ByteView response,
                                                ByteView nonce) const {
    // The minimum of 86 bytes keeps the commitment subspan, 54 + 32, inside the request.
    if (nonce.size() != nonceByteCount || request.size() < requestKeyOffset) invalid();
    if (!platform::constantTimeEquals(SHA256::hash(nonce),
                                      request.subspan(commitmentOffset, SHA256::byteCount)))
        invalid();

    // Both sides must hash the same bytes in this order. One differing byte changes the salt and
    // so every derived key, the code and the tokens.
    SHA256 hasher;
    hasher.update(context_);
    hasher.update(request);
    hasher.update(response);
    hasher.update(nonce);
    const SHA256::Digest transcript = hasher.finalize();

    SecureBytes shared;
    try {
        shared = ephemeral_.sharedSecret(peer.ephemeral);
    } catch (const CryptoError& e) {
        // The agreement refuses a 32-byte peer key only for an all-zero result (a low-order point).
        if (e.kind() == CryptoError::Kind::keyAgreementFailed) invalid();
        throw;
    }
    if (platform::isAllZero(shared)) invalid();
    // With stored trust, the keys depend on both the fresh shared secret and the stored one.
    const SecureBytes input = peer.trust ? shared.appending(peer.trust->secret) : shared;

    auto derived = [&](std::string_view label) { return derive(label, input, transcript); };
    // The code has its own label, so showing it on screen reveals nothing about the traffic keys.
    const SymmetricKey codeKey = derived(ProtocolLabels::wirelessComparisonCode);
    std::string code = comparisonCode(*ByteReader(codeKey.view()).readU32BigEndian());

    // Existing trust keeps its secret across reconnects; a new one is derived only when the peer
    // had none.
    WirelessTrust trust{.secret = peer.trust ? peer.trust->secret
                                             : SecureBytes(derived(ProtocolLabels::wirelessTrust).view()),
                        .signingKey = peer.key};
    return Keys{
        .transcript = transcript,
        .client = derived(ProtocolLabels::wirelessClient),
        .server = derived(ProtocolLabels::wirelessServer),
        .trust = std::move(trust),
        .code = std::move(code),
        .clientFinish = token(MessageType::clientFinish, derived(ProtocolLabels::wirelessClientFinish)),
        .serverFinish = token(MessageType::serverFinish, derived(ProtocolLabels::wirelessServerFinish)),
        .cancel = token(MessageType::cancel, derived(ProtocolLabels::wirelessCancel)),
    };
}

SymmetricKey WirelessHandshake::derive(std::string_view label, ByteView inputKey, ByteView transcript) {
    return platform::HKDF<SHA256>::deriveKey(inputKey, transcript, viewOf(label), derivedByteCount);
}

std::string WirelessHandshake::comparisonCode(std::uint32_t value) {
    // Six digits and the terminator need 7 bytes. For example, 4,294,967,295 gives 967295 and 42
    // gives 000042.
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value % 1'000'000u));
    return text;
}

std::ostream& operator<<(std::ostream& out, const WirelessHandshake::Peer& peer) {
    out << "Peer{id: " << hexString(peer.id) << ", key: " << hexString(peer.key) << ", trust: ";
    if (peer.trust)
        out << *peer.trust;
    else
        out << "none";
    return out << ", manualTakeover: " << peer.manualTakeover << "}";
}

std::ostream& operator<<(std::ostream& out, const WirelessHandshake::Keys& keys) {
    return out << "Keys{transcript: " << hexString(keys.transcript) << ", trust: " << keys.trust << "}";
}

}  // namespace quillcast
