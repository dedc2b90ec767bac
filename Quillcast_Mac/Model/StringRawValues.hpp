// Enumerations stored as raw strings: cases numbered 0 to N-1 in declaration order, and one table of
// their raw values in the same order. Matching is exact and case-sensitive.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillcast {

template <class E, std::size_t N>
constexpr std::optional<E> enumFromRawValue(const std::array<std::string_view, N>& rawValues,
                                            std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (rawValues[i] == raw) return static_cast<E>(i);
    return std::nullopt;
}

template <class E, std::size_t N>
constexpr std::string_view enumRawValue(const std::array<std::string_view, N>& rawValues, E value) {
    return rawValues[static_cast<std::size_t>(value)];
}

}  // namespace quillcast
