/*
 * Translates accessibility classes to their stored text and back by scanning one table in both
 * directions, so the two conversions cannot disagree.
 */
#include "platform/Security/KeychainStore.hpp"

namespace quillcast::platform {

namespace {

struct Name {
    KeychainAccessibility accessibility;
    std::string_view name;
};

// Stored in the keychain file: never rename.
constexpr Name names[] = {
    {KeychainAccessibility::whenUnlocked, "whenUnlocked"},
    {KeychainAccessibility::afterFirstUnlock, "afterFirstUnlock"},
    {KeychainAccessibility::whenUnlockedThisDeviceOnly, "whenUnlockedThisDeviceOnly"},
    {KeychainAccessibility::afterFirstUnlockThisDeviceOnly, "afterFirstUnlockThisDeviceOnly"},
};

}  // namespace

std::string_view keychainAccessibilityName(KeychainAccessibility accessibility) {
    for (const auto& n : names)
        if (n.accessibility == accessibility) return n.name;
    // A value without a row in the table yields an empty name, so a new enumerator needs its own
    // row.
    return {};
}

std::optional<KeychainAccessibility> keychainAccessibilityNamed(std::string_view name) {
    for (const auto& n : names)
        if (n.name == name) return n.accessibility;
    // Matching is exact, including case: "whenunlocked" gives nothing.
    return std::nullopt;
}

}  // namespace quillcast::platform
