// The modifier key that, held, turns finger contact into a drawing stroke. Stored as its raw string
// under "Quillcast.drawClutchKey". Each key has its virtual key code, the device-independent modifier
// mask of its kind and the device-dependent bit of its side in CoreGraphics event flags.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Model/StringRawValues.hpp"

namespace quillcast {

enum class DrawClutchKey {
    leftShift = 0,
    rightShift = 1,
    leftControl = 2,
    rightControl = 3,
    leftOption = 4,
    rightOption = 5,
};

inline constexpr std::array<DrawClutchKey, 6> allDrawClutchKeys{
    DrawClutchKey::leftShift,    DrawClutchKey::rightShift, DrawClutchKey::leftControl,
    DrawClutchKey::rightControl, DrawClutchKey::leftOption, DrawClutchKey::rightOption,
};
inline constexpr std::array<std::string_view, 6> drawClutchKeyRawValues{
    "leftShift", "rightShift", "leftControl", "rightControl", "leftOption", "rightOption",
};

constexpr std::string_view rawValue(DrawClutchKey key) {
    return enumRawValue(drawClutchKeyRawValues, key);
}
// Nothing for any other string.
constexpr std::optional<DrawClutchKey> drawClutchKeyFromRaw(std::string_view raw) {
    return enumFromRawValue<DrawClutchKey>(drawClutchKeyRawValues, raw);
}

constexpr std::uint16_t virtualKeyCode(DrawClutchKey key) {
    constexpr std::array<std::uint16_t, 6> codes{56, 60, 59, 62, 58, 61};
    return codes[static_cast<std::size_t>(key)];
}

// Shift 0x20000, control 0x40000, option 0x80000.
constexpr std::uint64_t modifierMask(DrawClutchKey key) {
    constexpr std::array<std::uint64_t, 6> masks{0x20000, 0x20000, 0x40000, 0x40000, 0x80000, 0x80000};
    return masks[static_cast<std::size_t>(key)];
}

// The device-dependent bit that tells the left key of a kind from the right one.
constexpr std::uint64_t sideBit(DrawClutchKey key) {
    constexpr std::array<std::uint64_t, 6> bits{0x2, 0x4, 0x1, 0x2000, 0x20, 0x40};
    return bits[static_cast<std::size_t>(key)];
}

// The key is down in a set of event flags when they hold both its modifier mask and its side bit.
constexpr bool isDown(DrawClutchKey key, std::uint64_t eventFlags) {
    const std::uint64_t wanted = modifierMask(key) | sideBit(key);
    return (eventFlags & wanted) == wanted;
}

}  // namespace quillcast
