// The one gateway to keychain items (generic passwords addressed by service and account) and to the
// system's secure random source. It has no cache and no state beyond its two seams; every operation is
// synchronous and may be called from any thread (both seams are thread-safe).
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Security/KeychainStore.hpp"
#include "platform/Security/OSStatus.hpp"
#include "platform/Security/SecRandom.hpp"

namespace quillcast {

// A keychain or random-source status other than success (and, for reads, other than item-not-found).
class AppleKeychainStoreError : public std::exception {
  public:
    enum class Kind { keychain };

    explicit AppleKeychainStoreError(platform::OSStatus status) : status_(status) {}

    Kind kind() const { return Kind::keychain; }
    platform::OSStatus status() const { return status_; }
    // A fixed user-facing text; the status is available from `status()`.
    const char* what() const noexcept override;

    friend bool operator==(const AppleKeychainStoreError& a, const AppleKeychainStoreError& b) {
        return a.status_ == b.status_;
    }

  private:
    platform::OSStatus status_;
};

class AppleKeychainStore {
  public:
    // Items are created readable after first unlock and never leave this device.
    static constexpr platform::KeychainAccessibility createdAccessibility =
        platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

    // REQUIRES: both seams non-null.
    AppleKeychainStore(std::shared_ptr<platform::KeychainStore> keychain,
                       std::shared_ptr<platform::SecRandom> random);

    // The application's store: the process-wide keychain file at its default path and the live random
    // source.
    static AppleKeychainStore live();

    // The item's data; nothing when no such item exists. Throws AppleKeychainStoreError for any other
    // status, and with status 0 when the keychain reports success without data.
    std::optional<platform::SecureBytes> read(const std::string& service, const std::string& account) const;

    // Replaces the item's data (keeping its accessibility) or, when there is no item, creates it with
    // `createdAccessibility`. Throws AppleKeychainStoreError carrying the failing status; an update
    // failure other than item-not-found is thrown without trying to add.
    void write(ByteView data, const std::string& service, const std::string& account) const;

    // `count` bytes from the secure random source (empty for 0, after a successful call). Throws
    // AppleKeychainStoreError carrying the source's status.
    platform::SecureBytes randomBytes(std::size_t count) const;

  private:
    std::shared_ptr<platform::KeychainStore> keychain_;
    std::shared_ptr<platform::SecRandom> random_;
};

}  // namespace quillcast
