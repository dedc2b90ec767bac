// HKDF (RFC 5869, extract then expand) over OpenSSL, shaped like the platform's `HKDF<SHA256>`.
// Thread-safe.
#pragma once

#include <cstddef>

#include "platform/Crypto/SHA256.hpp"
#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform {

template <class Hash>
struct HKDF;

template <>
struct HKDF<SHA256> {
    static constexpr std::size_t maximumOutputByteCount = 255 * SHA256::byteCount;

    // `outputByteCount` bytes derived from the input key material with `salt` (empty: the hash
    // length of zero bytes, as the RFC says) and `info`.
    // REQUIRES: 1 <= outputByteCount <= maximumOutputByteCount.
    static SymmetricKey deriveKey(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputByteCount);
    static SymmetricKey deriveKey(const SymmetricKey& inputKeyMaterial, ByteView salt, ByteView info,
                                  std::size_t outputByteCount) {
        return deriveKey(inputKeyMaterial.view(), salt, info, outputByteCount);
    }
};

}  // namespace quillcast::platform
