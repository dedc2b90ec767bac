// Generic-password keychain items addressed by a service and an account text. `MemoryKeychainStore`
// serves tests (with fault injection); `FileKeychainStore` is the Linux store (one owner-only property
// list file). Every operation is synchronous, returns the keychain's status codes (OSStatus.hpp) and may
// be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Security/OSStatus.hpp"

namespace quillcast::platform {

// When the item may be read. Recorded with the item when it is created and kept by updates; this
// build has no lock state, so it changes nothing else.
enum class KeychainAccessibility {
    whenUnlocked,
    afterFirstUnlock,
    whenUnlockedThisDeviceOnly,
    afterFirstUnlockThisDeviceOnly,
};

// The stored name of an accessibility class ("afterFirstUnlockThisDeviceOnly"), and back.
std::string_view keychainAccessibilityName(KeychainAccessibility accessibility);
std::optional<KeychainAccessibility> keychainAccessibilityNamed(std::string_view name);

struct KeychainItem {
    SecureBytes data;
    KeychainAccessibility accessibility;
    friend bool operator==(const KeychainItem&, const KeychainItem&) = default;
};

struct KeychainCopyResult {
    OSStatus status;
    // Present with errSecSuccess, except where a store reports success without data.
    std::optional<KeychainItem> item;
};

class KeychainStore {
public:
    virtual ~KeychainStore() = default;

    // Creates the item. errSecDuplicateItem when the service and account already have one.
    virtual OSStatus add(const std::string& service, const std::string& account, ByteView data,
                         KeychainAccessibility accessibility) = 0;
    // Replaces the data of the existing item and keeps its accessibility. errSecItemNotFound when absent.
    virtual OSStatus update(const std::string& service, const std::string& account, ByteView data) = 0;
    // The item's data and accessibility. errSecItemNotFound when absent.
    virtual KeychainCopyResult copy(const std::string& service, const std::string& account) = 0;
    // Deletes the item. errSecItemNotFound when absent.
    virtual OSStatus remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace quillcast::platform
