// The one integer parser for texts from settings, the iPad and the page (versions, ports, counters).
// Thread-safe, allocation-free.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

// Parses `text` as an integer of type T in `radix` (2 to 36): an optional single "+" or "-", then one or
// more ASCII digits of the radix (letters in either case), nothing else (no spaces), and the value
// within T's range. "-0" is 0 even for an unsigned T. Anything else gives nothing.
// REQUIRES: 2 <= radix <= 36.
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::optional<T> parseInteger(std::string_view text, int radix = 10) {
    QC_PRECONDITION(radix >= 2 && radix <= 36, "radix must be 2 to 36");
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    T value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'z') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'Z') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= radix) return std::nullopt;
        // Accumulate towards the sign so that the most negative value parses without overflow.
        T scaled;
        if (__builtin_mul_overflow(value, static_cast<T>(radix), &scaled)) return std::nullopt;
        bool overflow = negative ? __builtin_sub_overflow(scaled, static_cast<T>(digit), &value)
                                 : __builtin_add_overflow(scaled, static_cast<T>(digit), &value);
        if (overflow) return std::nullopt;
    }
    return value;
}

}  // namespace quillcast::platform
