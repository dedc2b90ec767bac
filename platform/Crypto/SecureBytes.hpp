// An owned byte buffer for key material: fixed size once made, wiped (OPENSSL_cleanse) whenever its
// bytes are released, and never printed. Equality runs in constant time for equal lengths.
// A value; not synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform {

// True when both have the same length and the same bytes; the bytes are compared in constant time.
bool constantTimeEquals(ByteView a, ByteView b);
// True when every byte is zero, in constant time.
bool isAllZero(ByteView bytes);
// Overwrites the bytes with zeros in a way the compiler may not drop as a dead store
// (OPENSSL_cleanse). The one wipe of the code base: every buffer that held a secret goes through it.
void secureWipe(void* data, std::size_t count);
inline void secureWipe(std::span<std::uint8_t> bytes) {
    secureWipe(bytes.data(), bytes.size());
}

class SecureBytes {
  public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t count) : bytes_(count, 0) {}
    explicit SecureBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecureBytes(const SecureBytes& other) = default;
    SecureBytes(SecureBytes&& other) noexcept = default;
    SecureBytes& operator=(const SecureBytes& other);
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    ~SecureBytes();

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    ByteView view() const { return bytes_; }
    std::span<std::uint8_t> mutableView() { return bytes_; }
    operator ByteView() const { return bytes_; }

    // This buffer followed by `more` (for input key material built from parts).
    SecureBytes appending(ByteView more) const;

    friend bool operator==(const SecureBytes& a, const SecureBytes& b) { return constantTimeEquals(a, b); }

  private:
    void wipe();
    std::vector<std::uint8_t> bytes_;
};

// Prints the length only ("<32 secret bytes>"), so a failing test never shows key bytes.
std::ostream& operator<<(std::ostream& out, const SecureBytes& bytes);

}  // namespace quillcast::platform
