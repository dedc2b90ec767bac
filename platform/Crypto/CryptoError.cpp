/*
 * Maps each error kind to a fixed string literal, so `what()` can hand out the pointer without
 * allocating or giving up ownership. The return after the switch covers a value outside the
 * enumerators.
 */
#include "platform/Crypto/CryptoError.hpp"

namespace quillcast::platform {

const char* CryptoError::description(Kind kind) noexcept {
    switch (kind) {
        case Kind::incorrectKeySize: return "The key has the wrong size.";
        case Kind::incorrectParameterSize: return "A cryptographic parameter has the wrong size.";
        case Kind::authenticationFailure: return "The message could not be authenticated.";
        case Kind::keyAgreementFailed: return "Key agreement with the peer failed.";
        case Kind::underlyingFailure: return "The cryptography library failed.";
    }
    return "Unknown cryptography error.";
}

}  // namespace quillcast::platform
