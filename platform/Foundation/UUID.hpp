// A 128-bit universally unique identifier. Text form is the canonical upper-case 8-4-4-4-12 hexadecimal
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); parsing accepts either case and nothing else. Random UUIDs
// are version 4 (RFC 9562), drawn from an injectable source. A value type; thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillcast::platform {

class UUID {
public:
    static constexpr std::size_t byteCount = 16;
    using ByteArray = std::array<std::uint8_t, byteCount>;
    // Fills `count` bytes at `out` with random bytes. Must not fail.
    using RandomFill = std::function<void(std::uint8_t* out, std::size_t count)>;

    // The nil UUID (all zero).
    UUID() = default;
    explicit UUID(const ByteArray& bytes) : bytes_(bytes) {}

    // A version 4 UUID from `fill` (default: the kernel's random source).
    static UUID random(const RandomFill& fill = systemRandomFill);
    // Parses the 36-character text form in either case; nothing for anything else.
    static std::optional<UUID> parse(std::string_view text);
    // The kernel's random source (getrandom); aborts when the kernel cannot give random bytes.
    static void systemRandomFill(std::uint8_t* out, std::size_t count);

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
