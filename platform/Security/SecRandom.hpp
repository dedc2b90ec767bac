// The cryptographically secure random source. Key generation, UUIDs and the keychain's random bytes
// take one by injection: `SecRandom::live()` in the application, `SeededSecRandom` or
// `FailingSecRandom` in tests. Every implementation here is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <span>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Security/OSStatus.hpp"

namespace quillcast::platform {

class SecRandom {
public:
    virtual ~SecRandom() = default;
    // Fills `out` with random bytes and returns errSecSuccess; on failure returns a non-zero status and
    // leaves `out` zeroed. An empty `out` succeeds.
    virtual OSStatus copyBytes(std::span<std::uint8_t> out) = 0;

    // The process-wide live source (the kernel's getrandom).
    static std::shared_ptr<SecRandom> live();
};

// The kernel's random source; retries interrupted and partial reads. Fails with errSecIO only when the
// kernel refuses.
class LiveSecRandom final : public SecRandom {
public:
    OSStatus copyBytes(std::span<std::uint8_t> out) override;
};

// Test double: the same bytes for the same seed, every run and on every platform (std::mt19937_64 is
// fully specified). Never use it for real keys.
class SeededSecRandom final : public SecRandom {
public:
    explicit SeededSecRandom(std::uint64_t seed) : engine_(seed) {}
    OSStatus copyBytes(std::span<std::uint8_t> out) override;

private:
    std::mutex mutex_;
    std::mt19937_64 engine_;
};

// Test double: every call fails with the given status and zeroes the buffer.
class FailingSecRandom final : public SecRandom {
public:
    // REQUIRES: `status` is not errSecSuccess.
    explicit FailingSecRandom(OSStatus status);
    OSStatus copyBytes(std::span<std::uint8_t> out) override;
    std::size_t callCount() const;

private:
    OSStatus status_;
    mutable std::mutex mutex_;
    std::size_t calls_ = 0;
};

}  // namespace quillcast::platform
