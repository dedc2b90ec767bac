// A secret key of any length (HMAC keys, HKDF output, AEAD keys). The bytes are wiped when the key
// goes away and never printed. A value; not synchronised.
#pragma once

#include <cstddef>
#include <iosfwd>

#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform {

class SecRandom;

class SymmetricKey {
public:
    explicit SymmetricKey(ByteView data) : bytes_(data) {}
    explicit SymmetricKey(SecureBytes data) : bytes_(std::move(data)) {}
    // A new random key. Throws CryptoError underlyingFailure carrying the source's status.
    static SymmetricKey generate(std::size_t byteCount, SecRandom& random);

    std::size_t byteCount() const { return bytes_.size(); }
    std::size_t bitCount() const { return bytes_.size() * 8; }
    ByteView view() const { return bytes_.view(); }

    // Constant time for keys of equal length.
    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b) { return a.bytes_ == b.bytes_; }

private:
    SecureBytes bytes_;
};

// Prints the length only.
std::ostream& operator<<(std::ostream& out, const SymmetricKey& key);

// Fills `out` from `random`; throws CryptoError underlyingFailure carrying the status on failure.
void fillRandom(SecRandom& random, std::span<std::uint8_t> out);

}  // namespace quillcast::platform
