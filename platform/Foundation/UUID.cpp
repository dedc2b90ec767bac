/*
 * Makes, reads and writes UUIDs, converting between sixteen bytes and the hyphenated text.
 */
#include "platform/Foundation/UUID.hpp"

#include "platform/Precondition.hpp"
#include "platform/Security/SecRandom.hpp"

namespace quillcast::platform {

namespace {

// Offsets of the four hyphens in the text form.
constexpr bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}
constexpr std::size_t textLength = 36;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

UUID UUID::random() {
    return random(*SecRandom::live());
}

UUID UUID::random(SecRandom& source) {
    ByteArray bytes;
    QC_PRECONDITION(source.copyBytes(bytes) == errSecSuccess, "UUID: the random source gave no bytes");
    // The high four bits are overwritten and the low four stay random: 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != textLength) return std::nullopt;
    ByteArray bytes;
    std::size_t out = 0;
    for (std::size_t i = 0; i < textLength;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // i + 1 stays inside the text and off the hyphens, because the size is 36 and the digit
        // runs between hyphens (8, 4, 4, 4, 12) are even. The 32 digits fill the 16 bytes exactly.
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(textLength);
    for (std::size_t i = 0; i < byteCount; ++i) {
        // These are byte indexes, not text offsets: byte 6 comes after 12 digits and one hyphen,
        // so its hyphen lands at offset 13, as parse expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0x0F];
    }
    return text;
}

}  // namespace quillcast::platform
