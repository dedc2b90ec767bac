// The error of the cryptography layer: which check failed, with a user-facing description. It never
// carries key, secret or plaintext bytes, so it may be shown or logged as it is.
#pragma once

#include <cstdint>
#include <exception>

namespace quillcast::platform {

class CryptoError : public std::exception {
public:
    enum class Kind {
        incorrectKeySize,        // a key of the wrong length for the algorithm
        incorrectParameterSize,  // a nonce, tag or other parameter of the wrong length
        authenticationFailure,   // a sealed box whose tag does not verify
        keyAgreementFailed,      // the peer's key was rejected or the shared secret came out all zero
        underlyingFailure,       // the library or the random source failed; `code` holds its status
    };

    explicit CryptoError(Kind kind, std::int32_t code = 0) : kind_(kind), code_(code) {}

    Kind kind() const { return kind_; }
    // The random source's status for `underlyingFailure` when it came from there, else 0.
    std::int32_t code() const { return code_; }
    const char* what() const noexcept override { return description(kind_); }
    static const char* description(Kind kind) noexcept;

    friend bool operator==(const CryptoError& a, const CryptoError& b) {
        return a.kind_ == b.kind_ && a.code_ == b.code_;
    }

private:
    Kind kind_;
    std::int32_t code_;
};

}  // namespace quillcast::platform
