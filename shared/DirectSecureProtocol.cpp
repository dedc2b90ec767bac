/*
 * Computes the handshake's HMAC proofs and the nonce and associated data of sealed frames. A proof
 * covers a label followed by message bytes or the session transcript; its check recomputes the
 * code from the same parts and compares. Resume proofs are keyed with the trust secret,
 * confirmations with the handshake secret. Sender and receiver derive the per-frame inputs from
 * the sequence number, so that number is the only one of them on the wire.
 */
#include "shared/DirectSecureProtocol.hpp"

#include "platform/Crypto/HMAC.hpp"
#include "platform/Precondition.hpp"
#include "shared/ByteCoding.hpp"
#include "shared/ProtocolLabels.hpp"

namespace quillcast {

using platform::SymmetricKey;

// The label has to be 25 bytes, so that with the 8-byte number it fills all 33; `associatedData`
// starts from an uninitialised array and relies on this.
static_assert(ProtocolLabels::secureFrame.size() + 8 == DirectSecureProtocol::associatedDataByteCount);
// `noncePrefixOf` takes just the first four characters, so a longer tag would be cut without
// notice.
static_assert(ProtocolLabels::directionHostToIPad.size() == 4 &&
              ProtocolLabels::directionIPadToHost.size() == 4);

DirectSecureProtocol::AuthenticationCode DirectSecureProtocol::resumeRequestAuthentication(
    ByteView trustSecret, const DirectPairingMessage& request) {
    // The transcript form leaves out the authentication field, so the proof can be computed before
    // that field is filled in.
    return authenticationCode(SymmetricKey(trustSecret),
                              {viewOf(ProtocolLabels::resumeRequest), request.transcriptForm()});
}

bool DirectSecureProtocol::isValidResumeRequest(ByteView trustSecret, const DirectPairingMessage& request) {
    return isValidAuthenticationCode(SymmetricKey(trustSecret),
                                     {viewOf(ProtocolLabels::resumeRequest), request.transcriptForm()},
                                     request.authentication);
}

DirectSecureProtocol::AuthenticationCode DirectSecureProtocol::resumeResponseAuthentication(
    ByteView trustSecret, const DirectPairingMessage& request, const DirectPairingMessage& response) {
    // The request's encoded form includes its own proof, so the request must already hold its
    // final `authentication`; otherwise the two sides would hash different bytes.
    return authenticationCode(SymmetricKey(trustSecret), {viewOf(ProtocolLabels::resumeResponse),
                                                          request.encoded(), response.transcriptForm()});
}

bool DirectSecureProtocol::isValidResumeResponse(ByteView trustSecret, const DirectPairingMessage& request,
                                                 const DirectPairingMessage& response) {
    // The views in the list point into temporary arrays that live until the end of this full
    // expression. Moving the list into a local variable would leave them dangling.
    return isValidAuthenticationCode(
        SymmetricKey(trustSecret),
        {viewOf(ProtocolLabels::resumeResponse), request.encoded(), response.transcriptForm()},
        response.authentication);
}

namespace {

// The flag names the side that made the code, not the side calling: the host passes false to check
// the iPad's confirmation.
ByteView confirmationLabel(bool hostSide) {
    return viewOf(hostSide ? ProtocolLabels::confirmByHost : ProtocolLabels::confirmIPad);
}

}  // namespace

DirectSecureProtocol::AuthenticationCode DirectSecureProtocol::confirmation(
    const DirectSessionSecrets& secrets, bool hostSide) {
    return authenticationCode(secrets.handshakeSecret, {confirmationLabel(hostSide), secrets.transcript});
}

bool DirectSecureProtocol::isValidConfirmation(const DirectSessionSecrets& secrets, bool hostSide,
                                               ByteView code) {
    return isValidAuthenticationCode(secrets.handshakeSecret,
                                     {confirmationLabel(hostSide), secrets.transcript}, code);
}

DirectSecureProtocol::AuthenticationCode DirectSecureProtocol::authenticationCode(
    const SymmetricKey& key, std::initializer_list<ByteView> parts) {
    platform::HMAC<platform::SHA256> mac(key);
    // Parts are joined without lengths or separators, so "ab", "c" and "a", "bc" give the same
    // code. Callers have to keep the boundaries unambiguous.
    for (ByteView part : parts) mac.update(part);
    return mac.finalize();
}

bool DirectSecureProtocol::isValidAuthenticationCode(const SymmetricKey& key,
                                                     std::initializer_list<ByteView> parts, ByteView code) {
    return platform::constantTimeEquals(authenticationCode(key, parts), code);
}

DirectSecureProtocol::AssociatedData DirectSecureProtocol::associatedData(std::uint64_t sequence) {
    AssociatedData out;
    ByteWriter w(out);
    w.writeBytes(viewOf(ProtocolLabels::secureFrame));
    w.writeU64(sequence);
    return out;
}

platform::ChaChaPoly::Nonce DirectSecureProtocol::nonce(const NoncePrefix& prefix, std::uint64_t sequence) {
    // The 4 prefix bytes and 8 number bytes make up the 12-byte nonce. Under one key and prefix it
    // stays unique as long as no number repeats.
    std::array<std::uint8_t, platform::ChaChaPoly::nonceByteCount> bytes;
    ByteWriter w(bytes);
    w.writeBytes(prefix);
    w.writeU64(sequence);
    return platform::ChaChaPoly::Nonce(bytes);
}

std::uint64_t DirectSecureProtocol::sequenceNumber(ByteView frame) {
    // This makes the dereference below valid; the receiver rejects short frames with an error
    // before calling here.
    QC_PRECONDITION(frame.size() >= 8, "DirectSecureProtocol: a sealed frame starts with 8 sequence bytes");
    return *ByteReader(frame).readU64();
}

}  // namespace quillcast
