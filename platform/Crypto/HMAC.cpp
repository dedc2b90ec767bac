#include "platform/Crypto/HMAC.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "platform/Crypto/OpenSSLSupport.hpp"
#include "platform/Crypto/SecureBytes.hpp"

namespace quillcast::platform {

namespace {

// Fetched once and kept for the life of the process (freeing it during exit could race OpenSSL's own
// clean-up).
EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const mac = openssl::checked(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    return mac;
}

}  // namespace

void HMAC<SHA256>::Free::operator()(evp_mac_ctx_st* ctx) const { EVP_MAC_CTX_free(ctx); }

HMAC<SHA256>::HMAC(const SymmetricKey& key) : ctx_(openssl::checked(EVP_MAC_CTX_new(hmacAlgorithm()))) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    // A zero-length key still needs a non-null pointer, or OpenSSL would look for a previous key.
    openssl::check(EVP_MAC_init(ctx_.get(), openssl::pointer(key.view()), key.byteCount(), params));
}

HMAC<SHA256>::~HMAC() = default;
HMAC<SHA256>::HMAC(HMAC&&) noexcept = default;
HMAC<SHA256>& HMAC<SHA256>::operator=(HMAC&&) noexcept = default;

void HMAC<SHA256>::update(ByteView data) {
    if (!data.empty()) openssl::check(EVP_MAC_update(ctx_.get(), data.data(), data.size()));
}

HMAC<SHA256>::AuthenticationCode HMAC<SHA256>::finalize() {
    AuthenticationCode code{};
    size_t length = 0;
    openssl::check(EVP_MAC_final(ctx_.get(), code.data(), &length, code.size()));
    openssl::check(EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr));
    return code;
}

HMAC<SHA256>::AuthenticationCode HMAC<SHA256>::authenticationCode(ByteView data, const SymmetricKey& key) {
    HMAC mac(key);
    mac.update(data);
    return mac.finalize();
}

bool HMAC<SHA256>::isValidAuthenticationCode(ByteView code, ByteView data, const SymmetricKey& key) {
    if (code.size() != byteCount) return false;
    return constantTimeEquals(authenticationCode(data, key), code);
}

}  // namespace quillcast::platform
