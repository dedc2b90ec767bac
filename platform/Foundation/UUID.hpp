// A 128-bit universally unique identifier. Text form is the canonical upper-case 8-4-4-4-12 hexadecimal
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); parsing accepts either case and nothing else. Random UUIDs
// are version 4 (RFC 9562), drawn from a `SecRandom` (the live one unless a test injects another). A
// value type; thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillcast::platform {

class SecRandom;

class UUID {
  public:
    static constexpr std::size_t byteCount = 16;
    using ByteArray = std::array<std::uint8_t, byteCount>;

    // The nil UUID (all zero).
    UUID() = default;
    explicit UUID(const ByteArray& bytes) : bytes_(bytes) {}

    // A version 4 UUID from SecRandom::live().
    static UUID random();
    // A version 4 UUID from `source`. A source that fails is a precondition failure (abort): an
    // identifier is never made from anything weaker.
    static UUID random(SecRandom& source);
    // Parses the 36-character text form in either case; nothing for anything else.
    static std::optional<UUID> parse(std::string_view text);

    std::string uuidString() const;
    const ByteArray& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend std::strong_ordering operator<=>(const UUID&, const UUID&) = default;

  private:
    ByteArray bytes_{};
};

}  // namespace quillcast::platform

template <>
struct std::hash<quillcast::platform::UUID> {
    std::size_t operator()(const quillcast::platform::UUID& uuid) const noexcept {
        std::size_t h = 14695981039346656037ull;  // FNV-1a
        for (std::uint8_t b : uuid.bytes()) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
