/*
 * Two interchangeable stores of bytes by account: one hands each call to the keychain under a
 * fixed service name, the other keeps a map whose reads and writes can be made to fail. Both
 * report a failure by throwing, so a caller can tell a missing item from one that could not be
 * read.
 */
#include "Quillcast_Mac/Bluetooth/BluetoothTrustPersistence.hpp"

#include <utility>

#include "platform/Precondition.hpp"

namespace quillcast {

KeychainBluetoothTrustPersistence::KeychainBluetoothTrustPersistence(std::string service,
                                                                     AppleKeychainStore keychain)
    : service(std::move(service)), keychain_(std::move(keychain)) {
    // The member is named through this because the parameter of the same name hides it and has
    // been moved from.
    QC_PRECONDITION(!this->service.empty(), "the Bluetooth trust needs a keychain service");
}

std::optional<platform::SecureBytes> KeychainBluetoothTrustPersistence::read(const std::string& account) {
    return keychain_.read(service, account);
}

void KeychainBluetoothTrustPersistence::write(ByteView data, const std::string& account) {
    keychain_.write(data, service, account);
}

std::optional<platform::SecureBytes> MemoryBluetoothTrustPersistence::read(const std::string& account) {
    ++reads;
    if (readFailure_) std::rethrow_exception(readFailure_);
    auto found = items_.find(account);
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void MemoryBluetoothTrustPersistence::write(ByteView data, const std::string& account) {
    // Thrown before the map is touched, so a failed write leaves the old bytes in place and is not
    // counted.
    if (writeFailure_) std::rethrow_exception(writeFailure_);
    items_[account] = platform::SecureBytes(data);
    ++writes;
}

std::optional<Bytes> MemoryBluetoothTrustPersistence::item(const std::string& account) const {
    auto found = items_.find(account);
    if (found == items_.end()) return std::nullopt;
    // Copies the bytes out, so the result stays as it was when the account is written again.
    // Looking here neither counts as a read nor obeys the read failure.
    return Bytes(found->second.view().begin(), found->second.view().end());
}

void MemoryBluetoothTrustPersistence::put(const std::string& account, ByteView data) {
    items_[account] = platform::SecureBytes(data);
}

}  // namespace quillcast
