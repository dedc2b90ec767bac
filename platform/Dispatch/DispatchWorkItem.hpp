// A block that can be cancelled before it runs. Cancelling is thread-safe and final; a cancelled item
// never runs, and cancelling one that is already running does not interrupt it.
#pragma once

#include <atomic>
#include <memory>

#include "platform/Dispatch/DispatchBlock.hpp"

namespace quillcast::platform {

class DispatchWorkItem {
public:
    explicit DispatchWorkItem(DispatchBlock block) : block_(std::move(block)) {}
    DispatchWorkItem(const DispatchWorkItem&) = delete;
    DispatchWorkItem& operator=(const DispatchWorkItem&) = delete;

    static std::shared_ptr<DispatchWorkItem> make(DispatchBlock block) {
        return std::make_shared<DispatchWorkItem>(std::move(block));
    }

    // Runs the block unless the item was cancelled.
    void perform() {
        if (!cancelled_.load(std::memory_order_acquire) && block_) block_();
    }
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    DispatchBlock block_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace quillcast::platform
