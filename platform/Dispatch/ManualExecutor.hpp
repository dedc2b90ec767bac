// The test executor: every queue runs on the thread that owns this object, in virtual time. Nothing
// runs until the test drives it with runUntilIdle(), advance() or runUntil(). Blocks fire exactly at
// their deadline; blocks with the same deadline run in the order they were submitted. The clock starts
// at 1000 s of uptime. Constructing one installs it as the current executor of this thread until it is
// destroyed, so code that asks DispatchQueue::main() or systemUptime() sees it; other threads and other
// tests do not. Outside any block, the owning thread counts as being on the main queue.
// Lifetime: a queued block keeps its queue alive, and a released queue still runs what is queued.
// Every queue and timer made on an executor must be released before it, and nested executors are
// destroyed innermost first; either fault aborts with a message.
// Not thread-safe: use it from the owning thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Dispatch/Executor.hpp"

namespace quillcast::platform {

class ManualClock final : public DispatchClock {
public:
    std::uint64_t uptimeNanoseconds() const override { return now_; }
    double wallTime() const override { return wallAtStart_ + static_cast<double>(now_ - start_) / 1e9; }

    void setWallTimeAtStart(double seconds) { wallAtStart_ = seconds; }

private:
    friend class ManualExecutor;
    static constexpr std::uint64_t start_ = 1000ull * 1'000'000'000ull;
    std::uint64_t now_ = start_;
    double wallAtStart_ = 1'800'000'000.0;  // 2027-01-15 UTC
};

class ManualExecutor final : public Executor {
public:
    ManualExecutor();
    ~ManualExecutor() override;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    DispatchClock& clock() override { return clock_; }
    ManualClock& manualClock() { return clock_; }
    std::shared_ptr<DispatchQueue> mainQueue() override { return main_; }
    std::shared_ptr<DispatchQueue> makeQueue(std::string label, DispatchQoS qos) override;

    // Current virtual uptime in seconds.
    double now() const { return clock_.uptime(); }
    // Moves the clock forwards by `seconds` and runs nothing, as time passes during a blocking call
    // inside a block. What fell due meanwhile runs once the current run gets to it: runUntilIdle()
    // goes on until nothing is due at the moved clock; a run never moves the clock back.
    void elapse(double seconds);

    // Runs every block due now, including blocks those blocks submit for now. Returns how many ran.
    std::size_t runUntilIdle();
    // Runs every block due up to now + seconds, moving the clock to each block's deadline before it
    // runs; then leaves the clock at now + seconds and runs what is due.
    std::size_t advance(double seconds);
    // The same, to an absolute uptime in seconds (never backwards).
    std::size_t runUntil(double uptimeSeconds);
    std::size_t runUntil(DispatchTime deadline);

    // The deadline of the earliest pending block, cancelled ones included.
    std::optional<DispatchTime> nextDeadline() const;
    // Pending blocks that were not cancelled.
    std::size_t pendingCount() const;

private:
    class Backend;
    struct Entry {
        DispatchTime deadline;
        std::uint64_t sequence = 0;
        std::shared_ptr<const void> queue;  // the queue's identity token, alive while blocks are pending
        DispatchBlock block;                     // a plain block, or
        std::shared_ptr<DispatchWorkItem> item;  // one that can be cancelled
        bool cancelled() const { return item && item->isCancelled(); }
    };
    static bool runsLater(const Entry& a, const Entry& b);

    void submit(Entry entry);
    bool move(const void* queue, const DispatchWorkItem& item, DispatchTime deadline);
    Entry popFront();
    void runSync(std::shared_ptr<const void> queue, const std::function<void()>& block);
    bool isCurrent(const void* queue) const;
    void runEntry(Entry entry);
    void runAs(std::shared_ptr<const void> queue, const std::function<void()>& block);

    ManualClock clock_;
    Executor* previous_ = nullptr;
    std::vector<Entry> entries_;  // a heap ordered by runsLater; keeps its capacity
    std::size_t liveQueues_ = 0;  // queue backends other than the main queue's
    std::uint64_t nextSequence_ = 0;
    std::vector<std::shared_ptr<const void>> running_;  // queues whose blocks are on the stack, innermost last
    std::shared_ptr<DispatchQueue> main_;
    const void* mainToken_ = nullptr;
    std::shared_ptr<const void> mainTokenOwner_;
};

}  // namespace quillcast::platform
