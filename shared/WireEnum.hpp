// One-byte enumerations of the wire (frame, side, pencil and event kinds): each case's raw value is its
// wire byte, the cases fill one contiguous range, and a byte outside it is no value at all.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace quillcast {

template <class E>
concept WireEnum = std::is_enum_v<E> && std::same_as<std::underlying_type_t<E>, std::uint8_t>;

template <WireEnum E>
constexpr std::uint8_t rawValue(E value) {
    return static_cast<std::uint8_t>(value);
}

// The case whose raw value is `raw`, when it lies within first...last; nothing otherwise.
template <WireEnum E, std::uint8_t first, std::uint8_t last>
constexpr std::optional<E> wireEnumFromRaw(std::uint8_t raw) {
    if (raw < first || raw > last) return std::nullopt;
    return static_cast<E>(raw);
}

}  // namespace quillcast
