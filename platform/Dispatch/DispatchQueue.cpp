/*
 * Finds the executor for the calling thread and turns queue calls into work for the backend each
 * queue was built with. Asynchronous submissions carry a deadline: immediate ones are stamped with
 * the present time on the queue's executor clock, and delayed or moved ones are clamped to it.
 * Ordering, waiting and running are left to the backend.
 */
#include "platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>

#include "platform/Dispatch/Executor.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {
// Held per thread and not owned: an installed executor must stay alive until it is replaced here.
thread_local Executor* installedExecutor = nullptr;

DispatchTime nowOn(Executor& executor) { return DispatchTime{executor.clock().uptimeNanoseconds()}; }

// A deadline that has passed means now: the block queues behind the blocks already waiting, in
// submission order, instead of overtaking them.
DispatchTime notBeforeNow(Executor& executor, DispatchTime deadline) { return std::max(deadline, nowOn(executor)); }
}  // namespace

Executor& Executor::current() {
    if (installedExecutor) return *installedExecutor;
    return LiveExecutor::shared();
}

// Returns the previous executor so the caller can put it back later; installing null sends this
// thread back to the shared live executor.
Executor* Executor::installOnThisThread(Executor* executor) {
    Executor* previous = installedExecutor;
    installedExecutor = executor;
    return previous;
}

DispatchQueue::DispatchQueue(Executor& executor, std::string label, DispatchQoS qos,
                             std::unique_ptr<QueueBackend> backend)
    : executor_(executor), label_(std::move(label)), qos_(qos), backend_(std::move(backend)) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::make(std::string label, DispatchQoS qos) {
    return Executor::current().makeQueue(std::move(label), qos);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() { return Executor::current().mainQueue(); }

void DispatchQueue::async(DispatchBlock block) {
    backend_->submitBlock(nowOn(executor_), std::move(block));
}

void DispatchQueue::async(std::shared_ptr<DispatchWorkItem> item) {
    QC_PRECONDITION(item != nullptr, "async needs a work item");
    backend_->submit(nowOn(executor_), std::move(item));
}

void DispatchQueue::sync(const std::function<void()>& block) {
    // Checked before waiting, since the block would queue behind the one now running, which could
    // not finish until the block had.
    QC_PRECONDITION(!backend_->isCurrent(), "sync onto the current queue deadlocks");
    backend_->runSync(block);
}

std::shared_ptr<DispatchWorkItem> DispatchQueue::asyncAfter(DispatchTime deadline, DispatchBlock block) {
    auto item = DispatchWorkItem::make(std::move(block));
    // With the clock at 500 ns, a deadline of 300 becomes 500 and one of 800 stays. The item is
    // copied in, not moved, because the caller gets the same one back to cancel.
    backend_->submit(notBeforeNow(executor_, deadline), item);
    return item;
}

std::shared_ptr<DispatchWorkItem> DispatchQueue::asyncAfter(double secondsFromNow, DispatchBlock block) {
    // The delay counts from the clock of this queue's executor, which may differ from the calling
    // thread's.
    return asyncAfter(nowOn(executor_) + secondsFromNow, std::move(block));
}

void DispatchQueue::asyncAfter(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item) {
    QC_PRECONDITION(item != nullptr, "asyncAfter needs a work item");
    backend_->submit(notBeforeNow(executor_, deadline), std::move(item));
}

bool DispatchQueue::moveQueued(const std::shared_ptr<DispatchWorkItem>& item, DispatchTime deadline) {
    QC_PRECONDITION(item != nullptr, "moveQueued needs a work item");
    return backend_->move(*item, notBeforeNow(executor_, deadline));
}

bool DispatchQueue::isCurrent() const { return backend_->isCurrent(); }

}  // namespace quillcast::platform
