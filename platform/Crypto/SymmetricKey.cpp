/*
 * Generates random keys and prints a key as its bit count, so a 32-byte key shows as 256 bits.
 */
#include "platform/Crypto/SymmetricKey.hpp"

#include <ostream>

#include "platform/Crypto/CryptoError.hpp"
#include "platform/Security/SecRandom.hpp"

namespace quillcast::platform {

void fillRandom(SecRandom& random, std::span<std::uint8_t> out) {
    OSStatus status = random.copyBytes(out);
    if (status != errSecSuccess) throw CryptoError(CryptoError::Kind::underlyingFailure, status);
}

SymmetricKey SymmetricKey::generate(std::size_t byteCount, SecRandom& random) {
    SecureBytes bytes(byteCount);
    // Filling the buffer in place needs no temporary copy, and if this throws, the buffer's
    // destructor wipes it.
    fillRandom(random, bytes.mutableView());
    return SymmetricKey(std::move(bytes));
}

std::ostream& operator<<(std::ostream& out, const SymmetricKey& key) {
    return out << "<SymmetricKey of " << key.bitCount() << " bits>";
}

}  // namespace quillcast::platform
