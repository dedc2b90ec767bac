/*
 * Keeps keychain items in a map keyed by the service and account pair. The four keychain
 * operations take the mutex, let takeFault count the call and claim a queued failure, and only
 * then look at the items. Tests queue failures or arm the copy flag beforehand and read the
 * counters afterwards, under the same mutex.
 */
#include "platform/Security/MemoryKeychainStore.hpp"

namespace quillcast::platform {

// Counts the call first, so injected failures are counted too. Takes the oldest fault that fits,
// not just the front one: with errSecIO queued for update and then errSecParam for any operation,
// a copy gets errSecParam and errSecIO stays for the next update.
std::optional<OSStatus> MemoryKeychainStore::takeFault(Operation operation) {
    ++calls_[static_cast<std::size_t>(operation)];
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->second || *it->second == operation) {
            OSStatus status = it->first;
            faults_.erase(it);
            return status;
        }
    }
    return std::nullopt;
}

OSStatus MemoryKeychainStore::add(const std::string& service, const std::string& account, ByteView data,
                                  KeychainAccessibility accessibility) {
    std::lock_guard lock(mutex_);
    if (auto fault = takeFault(Operation::add)) return *fault;
    // try_emplace inserts only when the key is free, so a duplicate leaves the stored data and
    // accessibility as they were.
    auto [it, inserted] = items_.try_emplace({service, account}, KeychainItem{SecureBytes(data), accessibility});
    return inserted ? errSecSuccess : errSecDuplicateItem;
}

OSStatus MemoryKeychainStore::update(const std::string& service, const std::string& account, ByteView data) {
    std::lock_guard lock(mutex_);
    if (auto fault = takeFault(Operation::update)) return *fault;
    auto it = items_.find({service, account});
    if (it == items_.end()) return errSecItemNotFound;
    it->second.data = SecureBytes(data);
    return errSecSuccess;
}

KeychainCopyResult MemoryKeychainStore::copy(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto fault = takeFault(Operation::copy)) return {*fault, std::nullopt};
    // Reached only when no fault was taken, so a copy that fails by injection leaves the flag
    // armed for a later one.
    if (copyWithoutData_) {
        copyWithoutData_ = false;
        return {errSecSuccess, std::nullopt};
    }
    auto it = items_.find({service, account});
    if (it == items_.end()) return {errSecItemNotFound, std::nullopt};
    return {errSecSuccess, it->second};
}

OSStatus MemoryKeychainStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto fault = takeFault(Operation::remove)) return *fault;
    return items_.erase({service, account}) ? errSecSuccess : errSecItemNotFound;
}

void MemoryKeychainStore::failNext(OSStatus status, std::optional<Operation> operation) {
    std::lock_guard lock(mutex_);
    faults_.emplace_back(status, operation);
}

void MemoryKeychainStore::succeedWithoutDataOnNextCopy() {
    std::lock_guard lock(mutex_);
    copyWithoutData_ = true;
}

std::size_t MemoryKeychainStore::callCount(Operation operation) const {
    std::lock_guard lock(mutex_);
    return calls_[static_cast<std::size_t>(operation)];
}

std::size_t MemoryKeychainStore::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace quillcast::platform
