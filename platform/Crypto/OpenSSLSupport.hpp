// Shared by the cryptography sources only (never included from a public header): owners for OpenSSL
// objects, and the one way an unexpected library failure is reported.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

#include "platform/Crypto/CryptoError.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform::openssl {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Drops the thread's OpenSSL error queue, so one failure never shows up in a later call.
inline void clearErrors() { ERR_clear_error(); }

// Throws `kind`, first clearing the error queue.
[[noreturn]] inline void fail(CryptoError::Kind kind = CryptoError::Kind::underlyingFailure) {
    clearErrors();
    throw CryptoError(kind);
}

// Checks an OpenSSL return value (1 is success).
inline void check(int result, CryptoError::Kind kind = CryptoError::Kind::underlyingFailure) {
    if (result != 1) fail(kind);
}

// OpenSSL reads a null pointer as "absent" in places; an empty input still points somewhere.
inline const unsigned char* pointer(ByteView bytes) {
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

template <class T>
T* checked(T* pointer) {
    if (pointer == nullptr) fail();
    return pointer;
}

}  // namespace quillcast::platform::openssl
