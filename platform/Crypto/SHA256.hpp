// SHA-256 (FIPS 180-4) over OpenSSL: one-shot `hash`, or incremental `update`/`finalize` for
// transcripts built from parts. An instance is used by one thread at a time; `hash` is thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Foundation/Bytes.hpp"

struct evp_md_ctx_st;

namespace quillcast::platform {

class SHA256 {
public:
    static constexpr std::size_t byteCount = 32;
    static constexpr std::size_t blockByteCount = 64;
    using Digest = std::array<std::uint8_t, byteCount>;

    SHA256();
    ~SHA256();
    SHA256(SHA256&&) noexcept;
    SHA256& operator=(SHA256&&) noexcept;

    void update(ByteView data);
    // The digest of everything passed to `update`; the hasher then starts over empty.
    Digest finalize();

    static Digest hash(ByteView data);

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace quillcast::platform
