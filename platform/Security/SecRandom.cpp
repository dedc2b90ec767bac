/*
 * Supplies three random sources behind one copyBytes call: the kernel, a seeded generator that
 * repeats its bytes, and one that fails every time. The two test sources guard their changing
 * members with a mutex; the kernel source has none to guard. Both failure paths zero the whole
 * buffer before they return.
 */
#include "platform/Security/SecRandom.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

std::shared_ptr<SecRandom> SecRandom::live() {
    static const std::shared_ptr<SecRandom> source = std::make_shared<LiveSecRandom>();
    return source;
}

OSStatus LiveSecRandom::copyBytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, since the loop could not advance on it. The wipe also
        // covers bytes from earlier partial reads.
        if (n <= 0) {
            std::fill(out.begin(), out.end(), 0);
            return errSecIO;
        }
        filled += static_cast<std::size_t>(n);
    }
    return errSecSuccess;
}

OSStatus SeededSecRandom::copyBytes(std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    // Each call consumes whole 8-byte words, low byte first, and discards what is left over: 10
    // bytes take two words and drop six bytes. How a test splits its requests therefore affects
    // the bytes it gets.
    for (std::size_t i = 0; i < out.size(); i += 8) {
        std::uint64_t word = engine_();
        for (std::size_t j = 0; j < 8 && i + j < out.size(); ++j) out[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    return errSecSuccess;
}

FailingSecRandom::FailingSecRandom(OSStatus status) : status_(status) {
    QC_PRECONDITION(status != errSecSuccess, "a failing random source needs a failure status");
}

OSStatus FailingSecRandom::copyBytes(std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    ++calls_;
    std::fill(out.begin(), out.end(), 0);
    return status_;
}

std::size_t FailingSecRandom::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace quillcast::platform
