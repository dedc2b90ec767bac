// Serial dispatch queues. Each queue runs its blocks one at a time in submission order (delayed blocks
// at their deadline). Queues are made on an executor: the live one runs each queue on a thread of its
// own, the manual one runs every queue on the test thread in virtual time. All members are thread-safe.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/Dispatch/DispatchBlock.hpp"
#include "platform/Dispatch/DispatchTime.hpp"
#include "platform/Dispatch/DispatchWorkItem.hpp"

namespace quillcast::platform {

class Executor;

enum class DispatchQoS { background, utility, defaultQoS, userInitiated, userInteractive };

// What an executor provides for one queue.
class QueueBackend {
public:
    virtual ~QueueBackend() = default;
    virtual void submit(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item) = 0;
    // A plain block, which cannot be cancelled. Backends that keep blocks without a work item around them
    // override this; the default wraps it in one.
    virtual void submitBlock(DispatchTime deadline, DispatchBlock block) {
        submit(deadline, DispatchWorkItem::make(std::move(block)));
    }
    // REQUIRES: the caller is not on this queue.
    // Moves `item`, still waiting on this queue, to `deadline` behind everything submitted so far: true
    // when it was waiting here and is not cancelled, otherwise false and nothing changes.
    virtual bool move(const DispatchWorkItem& item, DispatchTime deadline) = 0;
    virtual void runSync(const std::function<void()>& block) = 0;
    virtual bool isCurrent() const = 0;
};

class DispatchQueue {
public:
    DispatchQueue(Executor& executor, std::string label, DispatchQoS qos, std::unique_ptr<QueueBackend> backend);
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;
    ~DispatchQueue();

    // A new serial queue on the current thread's executor.
    static std::shared_ptr<DispatchQueue> make(std::string label, DispatchQoS qos = DispatchQoS::defaultQoS);
    // The main queue of the current thread's executor.
    static std::shared_ptr<DispatchQueue> main();

    const std::string& label() const { return label_; }
    DispatchQoS qos() const { return qos_; }
    Executor& executor() const { return executor_; }

    // A block whose captures fit in DispatchBlock::inlineCapacity (48 bytes) reaches the queue without a
    // heap allocation of its own.
    void async(DispatchBlock block);
    void async(std::shared_ptr<DispatchWorkItem> item);

    // Runs the block on this queue after the blocks already queued, and waits for it. An exception the
    // block throws reaches the caller. Calling it from this queue (or from a block this queue is
    // waiting on) is a caller fault and aborts, as it would deadlock.
    void sync(const std::function<void()>& block);
    template <class F>
    auto syncResult(F&& f) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            sync(f);
        } else {
            std::optional<R> result;
            sync([&] { result.emplace(f()); });
            return std::move(*result);
        }
    }

    // Runs the block at the deadline (or right away when it has passed). The returned item cancels it.
    std::shared_ptr<DispatchWorkItem> asyncAfter(DispatchTime deadline, DispatchBlock block);
    std::shared_ptr<DispatchWorkItem> asyncAfter(double secondsFromNow, DispatchBlock block);
    void asyncAfter(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item);
    // Moves a work item waiting on this queue to a new deadline, placing it as asyncAfter would place a
    // fresh one, without a new item. False, with nothing changed, when the item is not waiting here:
    // it ran, is running, was cancelled, was taken by a sync, or was never queued here.
    bool moveQueued(const std::shared_ptr<DispatchWorkItem>& item, DispatchTime deadline);

    // True on this queue, including inside a block that this queue's current block waits on with sync.
    bool isCurrent() const;

private:
    Executor& executor_;
    std::string label_;
    DispatchQoS qos_;
    std::unique_ptr<QueueBackend> backend_;
};

}  // namespace quillcast::platform
