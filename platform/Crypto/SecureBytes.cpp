/*
 * Compares, tests and wipes secret bytes, and gives the owning buffer its assignment, destruction
 * and joining. Move assignment and the destructor wipe the held bytes before the vector lets go of
 * them, and copy assignment reaches the same wipe by ending in a move.
 */
#include "platform/Crypto/SecureBytes.hpp"

#include <openssl/crypto.h>

#include <ostream>

namespace quillcast::platform {

bool constantTimeEquals(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool isAllZero(ByteView bytes) {
    std::uint8_t any = 0;
    // There is no early exit, so the time taken does not depend on where a non-zero byte sits.
    for (std::uint8_t b : bytes) any |= b;
    return any == 0;
}

void secureWipe(void* data, std::size_t count) {
    if (data != nullptr && count != 0) OPENSSL_cleanse(data, count);
}

SecureBytes& SecureBytes::operator=(const SecureBytes& other) {
    if (this != &other) {
        // Copying first means that if the allocation throws, this buffer still holds its old
        // bytes.
        SecureBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecureBytes::~SecureBytes() {
    wipe();
}

void SecureBytes::wipe() {
    secureWipe(bytes_);
}

SecureBytes SecureBytes::appending(ByteView more) const {
    SecureBytes result(size() + more.size());
    std::copy(bytes_.begin(), bytes_.end(), result.bytes_.begin());
    std::copy(more.begin(), more.end(), result.bytes_.begin() + static_cast<std::ptrdiff_t>(size()));
    return result;
}

std::ostream& operator<<(std::ostream& out, const SecureBytes& bytes) {
    return out << "<" << bytes.size() << " secret bytes>";
}

}  // namespace quillcast::platform
