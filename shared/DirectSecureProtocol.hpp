// The proofs of the direct pairing handshake (resume proofs, confirmations, the HMAC over parts) and
// the per-frame inputs of the sealed frames (associated data, sequence number). Pure functions, used
// by the host and the iPad alike; thread-safe. Every check compares in constant time.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/Crypto/ChaChaPoly.hpp"
#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/DirectPairingMessage.hpp"
#include "shared/DirectSessionSecrets.hpp"
#include "shared/ProtocolLabels.hpp"

namespace quillcast {

namespace detail {
constexpr std::array<std::uint8_t, 4> noncePrefixOf(std::string_view tag) {
    return {static_cast<std::uint8_t>(tag.at(0)), static_cast<std::uint8_t>(tag.at(1)),
            static_cast<std::uint8_t>(tag.at(2)), static_cast<std::uint8_t>(tag.at(3))};
}
}  // namespace detail

struct DirectSecureProtocol {
    using AuthenticationCode = std::array<std::uint8_t, 32>;
    static constexpr size_t associatedDataByteCount = 33;
    using AssociatedData = std::array<std::uint8_t, associatedDataByteCount>;
    // A direction tag: three ASCII letters and a zero byte.
    using NoncePrefix = std::array<std::uint8_t, 4>;
    static constexpr NoncePrefix hostToIPadPrefix =
        detail::noncePrefixOf(ProtocolLabels::directionHostToIPad);
    static constexpr NoncePrefix iPadToHostPrefix =
        detail::noncePrefixOf(ProtocolLabels::directionIPadToHost);

    DirectSecureProtocol() = delete;

    // Resume proofs, keyed with the stored trust secret (an HMAC key of whatever length it has). The
    // request proof covers the request's transcript form, so its flags (and the manual-takeover bit)
    // too; the response proof covers all 102 bytes of the request, then the response's transcript form.
    static AuthenticationCode resumeRequestAuthentication(ByteView trustSecret,
                                                          const DirectPairingMessage& request);
    static bool isValidResumeRequest(ByteView trustSecret, const DirectPairingMessage& request);
    static AuthenticationCode resumeResponseAuthentication(ByteView trustSecret,
                                                           const DirectPairingMessage& request,
                                                           const DirectPairingMessage& response);
    static bool isValidResumeResponse(ByteView trustSecret, const DirectPairingMessage& request,
                                      const DirectPairingMessage& response);

    // The confirmation that the host (hostSide true) or the iPad (false) sends once both hold the
    // session secrets: HMAC(handshakeSecret, side's label || transcript).
    static AuthenticationCode confirmation(const DirectSessionSecrets& secrets, bool hostSide);
    static bool isValidConfirmation(const DirectSessionSecrets& secrets, bool hostSide, ByteView code);

    // HMAC-SHA256 of the parts concatenated in order.
    static AuthenticationCode authenticationCode(const platform::SymmetricKey& key,
                                                 std::initializer_list<ByteView> parts);
    // False for a code of any length other than 32.
    static bool isValidAuthenticationCode(const platform::SymmetricKey& key,
                                          std::initializer_list<ByteView> parts, ByteView code);

    // The associated data of the sealed frame with this sequence number: the frame label, then the
    // number as 8 bytes little-endian.
    static AssociatedData associatedData(std::uint64_t sequence);
    // The nonce of the sealed frame with this sequence number in the prefix's direction: the prefix,
    // then the number as 8 bytes little-endian.
    static platform::ChaChaPoly::Nonce nonce(const NoncePrefix& prefix, std::uint64_t sequence);
    // The first 8 bytes of a sealed frame, little-endian. REQUIRES: frame.size() >= 8.
    static std::uint64_t sequenceNumber(ByteView frame);
};

}  // namespace quillcast
