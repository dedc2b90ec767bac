/*
 * Computes SHA-256 through OpenSSL's EVP digest calls, either in one step or over a context that
 * the constructor initialises, update feeds and finalize reads. An OpenSSL result other than 1 is
 * thrown as a CryptoError.
 */
#include "platform/Crypto/SHA256.hpp"

#include "platform/Crypto/OpenSSLSupport.hpp"

namespace quillcast::platform {

void SHA256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

SHA256::SHA256() : ctx_(openssl::checked(EVP_MD_CTX_new())) {
    openssl::check(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
}

SHA256::~SHA256() = default;
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;

void SHA256::update(ByteView data) {
    if (!data.empty()) openssl::check(EVP_DigestUpdate(ctx_.get(), data.data(), data.size()));
}

SHA256::Digest SHA256::finalize() {
    Digest digest{};
    unsigned int length = 0;
    openssl::check(EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length));
    // A finalised context takes no further updates until it is initialised again, so this line
    // makes the instance ready for the next message.
    openssl::check(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
    return digest;
}

SHA256::Digest SHA256::hash(ByteView data) {
    Digest digest{};
    unsigned int length = 0;
    openssl::check(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr));
    return digest;
}

}  // namespace quillcast::platform
