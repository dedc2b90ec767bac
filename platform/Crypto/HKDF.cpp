/*
 * Derives keys with HKDF-SHA256 by handing OpenSSL a parameter list and collecting the result in a
 * `SecureBytes`, which is moved into the returned key without another copy being made here.
 */
#include "platform/Crypto/HKDF.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "platform/Crypto/OpenSSLSupport.hpp"
#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

EVP_KDF* hkdfAlgorithm() {
    static EVP_KDF* const kdf = openssl::checked(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    return kdf;
}

// OpenSSL's parameter constructors take non-const pointers even for input that is only read, hence
// the cast.
void* octets(ByteView bytes) { return const_cast<unsigned char*>(openssl::pointer(bytes)); }

}  // namespace

SymmetricKey HKDF<SHA256>::deriveKey(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputByteCount) {
    // The upper limit is 255 blocks of 32 bytes, 8160 in all, because HKDF numbers its blocks with
    // one byte.
    QC_PRECONDITION(outputByteCount >= 1 && outputByteCount <= maximumOutputByteCount, "HKDF output length out of range");
    openssl::Owned<EVP_KDF_CTX> ctx(openssl::checked(EVP_KDF_CTX_new(hkdfAlgorithm())));
    char digest[] = "SHA256";
    // Five slots fit the fullest case: digest, key, salt, info and end marker. With salt and info
    // empty, the marker lands at index 2.
    OSSL_PARAM params[5];
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(inputKeyMaterial), inputKeyMaterial.size());
    if (!salt.empty()) params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size());
    if (!info.empty()) params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info), info.size());
    params[n] = OSSL_PARAM_construct_end();
    SecureBytes output(outputByteCount);
    openssl::check(EVP_KDF_derive(ctx.get(), output.data(), output.size(), params));
    return SymmetricKey(std::move(output));
}

}  // namespace quillcast::platform
