// The signed Diffie-Hellman handshake of the Wi-Fi link, as pure operations: building and verifying
// the two hellos, and the key schedule that yields the traffic keys, the six-digit comparison code,
// the trust to store and the finish and cancel tokens. The initiator (always the Mac) commits to its
// nonce in its request and reveals it after the response; both sides hash context, request, response
// and that nonce into the transcript. No I/O and no state: the link sends, resends and decides.
// An immutable value for one connection attempt; every operation may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Crypto/Curve25519KeyAgreement.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/DirectEphemeralKey.hpp"
#include "shared/WirelessIdentity.hpp"
#include "shared/WirelessTrust.hpp"

namespace quillcast {

class WirelessHandshake {
  public:
    // Every handshake message starts with the magic and one of these type bytes.
    static constexpr std::array<std::uint8_t, 4> magic{'Q', 'C', 'W', '1'};
    enum class MessageType : std::uint8_t {
        request = 1,
        response = 2,
        nonceReveal = 3,
        clientFinish = 4,
        serverFinish = 5,
        cancel = 6,
    };
    // The hello flags byte.
    static constexpr std::uint8_t flagsNoTrust = 0;
    static constexpr std::uint8_t flagsTrust = 1;             // a trust MAC is appended
    static constexpr std::uint8_t flagsTrustAndTakeover = 3;  // request only: and leave the current host

    static constexpr size_t nonceByteCount = 16;
    static constexpr size_t signatureByteCount = platform::Curve25519::Signing::signatureByteCount;
    static constexpr size_t macByteCount = 32;
    // Where the signing key starts (e): after the nonce commitment of a request, the nonce of a response.
    static constexpr size_t requestKeyOffset = 86;
    static constexpr size_t responseKeyOffset = 70;
    static constexpr size_t requestSize = requestKeyOffset + 32 + signatureByteCount;    // 182; +32 with MAC
    static constexpr size_t responseSize = responseKeyOffset + 32 + signatureByteCount;  // 166; +32 with MAC
    static constexpr size_t tokenSize = 4 + 1 + 32;

    using Nonce = std::array<std::uint8_t, nonceByteCount>;
    using Lookup = std::function<std::optional<WirelessTrust>(ByteView peerID)>;

    // A verified hello.
    struct Peer {
        WirelessIdentity::ID id;
        platform::Curve25519::Signing::PublicKey::Raw key;
        platform::Curve25519::KeyAgreement::PublicKey::Raw ephemeral;
        std::optional<WirelessTrust> trust;  // the stored trust the hello's MAC proved
        bool manualTakeover = false;         // flags byte 3
        friend bool operator==(const Peer&, const Peer&) = default;
    };

    // The key schedule's result. Tokens are whole messages: magic, type, 32-byte value.
    struct Keys {
        platform::SHA256::Digest transcript;
        platform::SymmetricKey client;  // initiator to responder datagrams
        platform::SymmetricKey server;  // responder to initiator datagrams
        WirelessTrust trust;            // to store for this peer
        std::string code;               // six decimal digits
        platform::SecureBytes clientFinish;
        platform::SecureBytes serverFinish;
        platform::SecureBytes cancel;
        friend bool operator==(const Keys&, const Keys&) = default;
    };

    // `context` is mixed into every signature, MAC and transcript (the link passes the Bonjour service
    // type followed by one zero byte); `ephemeral` and `nonce` are fresh for every attempt.
    WirelessHandshake(WirelessIdentity identity, Bytes context, DirectEphemeralKey ephemeral, Nonce nonce);

    // A request hello (no request given) or the response hello to `request`, with a trust MAC when
    // `trust` is given; `takeover` counts only in a request with trust. Throws CryptoError.
    Bytes hello(std::optional<ByteView> request, const std::optional<WirelessTrust>& trust,
                bool takeover) const;

    // Checks a request hello (no request given) or the response to our `request`. `lookup` is asked
    // for the stored trust only when the hello carries a MAC. Throws WirelessError invalidHandshake.
    Peer verify(ByteView message, std::optional<ByteView> request, const Lookup& lookup) const;

    // The key schedule with the initiator's 16-byte `nonce` (the initiator passes its own, the
    // responder the revealed one). Throws WirelessError invalidHandshake for a bad nonce or request, a
    // nonce that does not match the request's commitment, or an all-zero shared secret; CryptoError
    // for a key the agreement refuses otherwise.
    Keys keys(const Peer& peer, ByteView request, ByteView response, ByteView nonce) const;

    // HKDF-SHA256: `inputKey` as keying material, `transcript` as salt, `label` as info, 32 bytes.
    static platform::SymmetricKey derive(std::string_view label, ByteView inputKey, ByteView transcript);
    // The six-digit comparison code of a derived 32-bit value: value modulo 1,000,000, zero-padded.
    static std::string comparisonCode(std::uint32_t value);

    const WirelessIdentity& identity() const { return identity_; }
    const Bytes& context() const { return context_; }
    const DirectEphemeralKey& ephemeral() const { return ephemeral_; }
    const Nonce& nonce() const { return nonce_; }

  private:
    WirelessIdentity identity_;
    Bytes context_;
    DirectEphemeralKey ephemeral_;
    Nonce nonce_;
};

// Prints no key, secret, token or code bytes: only the transcript and the trust's public part.
std::ostream& operator<<(std::ostream& out, const WirelessHandshake::Peer& peer);
std::ostream& operator<<(std::ostream& out, const WirelessHandshake::Keys& keys);

}  // namespace quillcast
