// An in-memory keychain for tests, with fault switches: the next call (of one operation or of any)
// fails with a chosen status and changes nothing, or the next copy succeeds without data. Counts the
// calls of each operation. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Security/KeychainStore.hpp"

namespace quillcast::platform {

class MemoryKeychainStore final : public KeychainStore {
public:
    enum class Operation { add, update, copy, remove };

    OSStatus add(const std::string& service, const std::string& account, ByteView data,
                 KeychainAccessibility accessibility) override;
    OSStatus update(const std::string& service, const std::string& account, ByteView data) override;
    KeychainCopyResult copy(const std::string& service, const std::string& account) override;
    OSStatus remove(const std::string& service, const std::string& account) override;

    // Queues a failure: the next call of `operation` (of any operation when none is given) returns
    // `status` without touching the items. Queued failures are used up in order.
    void failNext(OSStatus status, std::optional<Operation> operation = std::nullopt);
    // The next copy returns errSecSuccess without an item, whether or not the item exists.
    void succeedWithoutDataOnNextCopy();

    std::size_t callCount(Operation operation) const;
    std::size_t itemCount() const;

private:
    // Must hold mutex_. The injected status for this call, if any (and uses it up).
    std::optional<OSStatus> takeFault(Operation operation);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, KeychainItem> items_;
    std::deque<std::pair<OSStatus, std::optional<Operation>>> faults_;
    bool copyWithoutData_ = false;
    std::array<std::size_t, 4> calls_{};
};

}  // namespace quillcast::platform
