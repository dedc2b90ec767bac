/*
 * Turns the status codes of the keychain and the random source into optionals and exceptions.
 * Item-not-found is the one failure with a meaning of its own: a read answers it with nothing, a
 * write goes on to add the item. Other failures are thrown with their status.
 */
#include "shared/AppleKeychainStore.hpp"

#include <utility>

#include "platform/Precondition.hpp"
#include "platform/Security/FileKeychainStore.hpp"

namespace quillcast {

using platform::errSecItemNotFound;
using platform::errSecSuccess;
using platform::OSStatus;

const char* AppleKeychainStoreError::what() const noexcept {
    return "The keychain could not be used.";
}

AppleKeychainStore::AppleKeychainStore(std::shared_ptr<platform::KeychainStore> keychain,
                                       std::shared_ptr<platform::SecRandom> random)
    : keychain_(std::move(keychain)), random_(std::move(random)) {
    QC_PRECONDITION(keychain_ != nullptr, "AppleKeychainStore needs a keychain");
    QC_PRECONDITION(random_ != nullptr, "AppleKeychainStore needs a random source");
}

AppleKeychainStore AppleKeychainStore::live() {
    // One file store per process: its lock is what keeps concurrent rewrites of the file apart.
    static const auto keychain = std::make_shared<platform::FileKeychainStore>();
    // Stores made here share the one static keychain, which is initialised once even when threads
    // race for the first call.
    return AppleKeychainStore(keychain, platform::SecRandom::live());
}

std::optional<platform::SecureBytes> AppleKeychainStore::read(const std::string& service,
                                                              const std::string& account) const {
    platform::KeychainCopyResult result = keychain_->copy(service, account);
    if (result.status == errSecItemNotFound) return std::nullopt;
    if (result.status != errSecSuccess) throw AppleKeychainStoreError(result.status);
    // Must precede the dereference below.
    if (!result.item) throw AppleKeychainStoreError(errSecSuccess);
    // The explicit move is needed: a member of a local is not moved implicitly on return.
    return std::move(result.item->data);
}

void AppleKeychainStore::write(ByteView data, const std::string& service, const std::string& account) const {
    // Updating first makes the second write for an account end here; the first gets item-not-found
    // and goes on to add.
    OSStatus status = keychain_->update(service, account, data);
    if (status == errSecSuccess) return;
    if (status != errSecItemNotFound) throw AppleKeychainStoreError(status);
    status = keychain_->add(service, account, data, createdAccessibility);
    if (status != errSecSuccess) throw AppleKeychainStoreError(status);
}

platform::SecureBytes AppleKeychainStore::randomBytes(std::size_t count) const {
    platform::SecureBytes bytes(count);
    OSStatus status = random_->copyBytes(bytes.mutableView());
    // Throwing drops the buffer, so a caller never receives bytes the source failed to fill.
    if (status != errSecSuccess) throw AppleKeychainStoreError(status);
    return bytes;
}

}  // namespace quillcast
