// Key schedule (th = transcript hash, S = X25519 shared secret, T = stored trust secret):
//   th              = SHA-256(request transcript form || response transcript form)
//   salt            = th (pair), HMAC(T, resume-salt label || th) (resume)
//   handshakeSecret = HKDF(S, salt, handshake label), 32 bytes
//   code            = big-endian u32 of HMAC(handshakeSecret, pairing-code label || th)[0..4] mod 10^6
//   trustSecret     = HKDF(handshakeSecret, th, trust label), 32 bytes
//   windowsToIPad || iPadToWindows = HKDF(handshakeSecret, th, session label), 64 bytes
#include "shared/DirectSessionSecrets.hpp"

#include <cstdio>

#include "platform/Crypto/HKDF.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "platform/Crypto/SecureBytes.hpp"
#include "shared/ByteCoding.hpp"
#include "shared/DirectSecureError.hpp"
#include "shared/DirectSecureProtocol.hpp"
#include "shared/ProtocolLabels.hpp"

namespace quillcast {

using platform::HKDF;
using platform::SHA256;
using platform::SymmetricKey;

namespace {

using Kdf = HKDF<SHA256>;
constexpr size_t keyBytes = DirectSessionSecrets::keyByteCount;

// A 32-byte secret on the stack, wiped on every way out.
struct StackSecret {
    DirectSecureProtocol::AuthenticationCode bytes{};
    ~StackSecret() { platform::secureWipe(bytes); }
};

}  // namespace

DirectSessionSecrets DirectSessionSecrets::derive(ByteView sharedSecret, const DirectPairingMessage& request,
                                                  const DirectPairingMessage& response,
                                                  std::optional<ByteView> trustSecret) {
    if (request.mode != response.mode) throw DirectSecureError(DirectSecureError::Kind::pairingModeMismatch);
    const bool resume = request.mode == DirectPairingMode::resume;
    if (resume != trustSecret.has_value())
        throw DirectSecureError(DirectSecureError::Kind::pairingModeMismatch);

    SHA256 hasher;
    hasher.update(request.transcriptForm());
    hasher.update(response.transcriptForm());
    const Transcript th = hasher.finalize();

    // In resume mode the salt is a secret of its own: it carries the trust secret into the schedule.
    StackSecret resumeSalt;
    if (resume) {
        resumeSalt.bytes = DirectSecureProtocol::authenticationCode(SymmetricKey(*trustSecret),
                                                                    {viewOf(ProtocolLabels::resumeSalt), th});
    }
    SymmetricKey handshakeSecret =
        Kdf::deriveKey(sharedSecret, resume ? ByteView(resumeSalt.bytes) : ByteView(th),
                       viewOf(ProtocolLabels::handshake), keyBytes);

    const auto codeMac =
        DirectSecureProtocol::authenticationCode(handshakeSecret, {viewOf(ProtocolLabels::pairingCode), th});
    ByteReader codeReader(codeMac);
    std::string code = comparisonCode(*codeReader.readU32BigEndian());

    SymmetricKey trust = Kdf::deriveKey(handshakeSecret, th, viewOf(ProtocolLabels::trust), keyBytes);
    SymmetricKey directions =
        Kdf::deriveKey(handshakeSecret, th, viewOf(ProtocolLabels::session), 2 * keyBytes);

    return DirectSessionSecrets{
        .code = std::move(code),
        .trustSecret = platform::SecureBytes(trust.view()),
        .windowsToIPad = SymmetricKey(directions.view().first(keyBytes)),
        .iPadToWindows = SymmetricKey(directions.view().subspan(keyBytes, keyBytes)),
        .transcript = th,
        .handshakeSecret = std::move(handshakeSecret),
    };
}

std::string DirectSessionSecrets::comparisonCode(std::uint32_t number) {
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(number % 1'000'000));
    return std::string(text, 6);
}

}  // namespace quillcast
