// HMAC (RFC 2104) over OpenSSL, shaped like the platform's `HMAC<SHA256>`: one-shot codes, incremental
// codes over parts, and a constant-time check. The key may have any length, including zero. An
// instance is used by one thread at a time; the static functions are thread-safe.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/Crypto/SHA256.hpp"
#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Bytes.hpp"

struct evp_mac_ctx_st;

namespace quillcast::platform {

template <class Hash>
class HMAC;

template <>
class HMAC<SHA256> {
public:
    static constexpr std::size_t byteCount = SHA256::byteCount;
    using AuthenticationCode = SHA256::Digest;

    explicit HMAC(const SymmetricKey& key);
    ~HMAC();
    HMAC(HMAC&&) noexcept;
    HMAC& operator=(HMAC&&) noexcept;

    void update(ByteView data);
    // The code of everything passed to `update`; the instance then starts over with the same key.
    AuthenticationCode finalize();

    static AuthenticationCode authenticationCode(ByteView data, const SymmetricKey& key);
    // True when `code` is the code of `data`; false for a code of any length other than 32. The
    // comparison runs in constant time.
    static bool isValidAuthenticationCode(ByteView code, ByteView data, const SymmetricKey& key);

private:
    struct Free {
        void operator()(evp_mac_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_mac_ctx_st, Free> ctx_;
};

}  // namespace quillcast::platform
