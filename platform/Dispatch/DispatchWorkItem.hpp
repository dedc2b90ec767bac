// A block that can be cancelled before it runs. Cancelling is thread-safe and final; a cancelled item
// never runs, and cancelling one that is already running does not interrupt it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace quillcast::platform {

class DispatchWorkItem {
public:
    explicit DispatchWorkItem(std::function<void()> block) : block_(std::move(block)) {}
    DispatchWorkItem(const DispatchWorkItem&) = delete;
    DispatchWorkItem& operator=(const DispatchWorkItem&) = delete;

    static std::shared_ptr<DispatchWorkItem> make(std::function<void()> block) {
        return std::make_shared<DispatchWorkItem>(std::move(block));
    }

    // Runs the block unless the item was cancelled.
    void perform() {
        if (!cancelled_.load(std::memory_order_acquire) && block_) block_();
    }
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    std::function<void()> block_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace quillcast::platform
