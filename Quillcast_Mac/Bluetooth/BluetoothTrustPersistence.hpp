// Where the Bluetooth trust store keeps its partitions: one item of bytes per account. The keychain
// implementation keeps them as generic-password items of one service, through the shared keychain
// store; the trust store's tests use the in-memory one. Called on the Bluetooth I/O queue only; a
// keychain call blocks that queue for its duration.
#pragma once

#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/AppleKeychainStore.hpp"

namespace quillcast {

class BluetoothTrustPersistence {
  public:
    virtual ~BluetoothTrustPersistence() = default;

    // The account's bytes; nothing when it has no item. Throws on a storage failure (the keychain's
    // AppleKeychainStoreError carrying its status).
    virtual std::optional<platform::SecureBytes> read(const std::string& account) = 0;
    // Replaces the account's bytes or creates its item. Throws on a storage failure.
    virtual void write(ByteView data, const std::string& account) = 0;
};

// The partitions as keychain items of `service`, created readable after first unlock and kept on this
// device.
class KeychainBluetoothTrustPersistence final : public BluetoothTrustPersistence {
  public:
    // The keychain service of the Bluetooth trust partitions.
    static constexpr std::string_view trustService = "com.quillcast.bluetooth-trust";

    // REQUIRES: a non-empty service. The keychain is the process's own unless one is given.
    explicit KeychainBluetoothTrustPersistence(std::string service,
                                               AppleKeychainStore keychain = AppleKeychainStore::live());

    std::optional<platform::SecureBytes> read(const std::string& account) override;
    void write(ByteView data, const std::string& account) override;

    const std::string service;

  private:
    AppleKeychainStore keychain_;
};

// The partitions in memory, for tests: fault switches that fail the next reads or writes (keeping the
// items as they are), and counters. Not thread-safe, like the store it serves.
class MemoryBluetoothTrustPersistence final : public BluetoothTrustPersistence {
  public:
    std::optional<platform::SecureBytes> read(const std::string& account) override;
    void write(ByteView data, const std::string& account) override;

    // Every read (or write) fails with `error` until the switch is cleared with a null pointer.
    void failReads(std::exception_ptr error) { readFailure_ = std::move(error); }
    void failWrites(std::exception_ptr error) { writeFailure_ = std::move(error); }

    // The stored bytes of an account, or nothing; `put` stores them without counting a write.
    std::optional<Bytes> item(const std::string& account) const;
    void put(const std::string& account, ByteView data);

    std::size_t reads = 0;   // attempts, failed ones included
    std::size_t writes = 0;  // successful writes

  private:
    std::map<std::string, platform::SecureBytes> items_;
    std::exception_ptr readFailure_;
    std::exception_ptr writeFailure_;
};

}  // namespace quillcast
