#include "platform/Dispatch/LiveExecutor.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Dispatch/LiveWait.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

// The queues whose blocks this thread is running or waiting on through sync, innermost last.
thread_local std::vector<const void*> heldQueues;

// Makes `held` the thread's held queues for its lifetime, swapping the lists so that a caller reusing
// `held` allocates nothing once it has grown.
struct HeldScope {
    std::vector<const void*>& held;
    explicit HeldScope(std::vector<const void*>& h) : held(h) { heldQueues.swap(held); }
    ~HeldScope() { heldQueues.swap(held); }
    HeldScope(const HeldScope&) = delete;
    HeldScope& operator=(const HeldScope&) = delete;
};

struct Entry {
    DispatchTime deadline;
    std::uint64_t sequence = 0;
    DispatchBlock block;                     // a plain block, or
    std::shared_ptr<DispatchWorkItem> item;  // one that can be cancelled
    std::vector<const void*> held;           // the caller's held queues, for blocks submitted by sync

    bool cancelled() const { return item && item->isCancelled(); }
    void perform() {
        if (item) {
            item->perform();
        } else {
            block();
        }
    }
};

// Orders the heap so its front is the earliest deadline, ties in submission order.
bool runsLater(const Entry& a, const Entry& b) {
    return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
}

enum class RunMode { queueThread, mainRunLoop };

// The state of one serial queue: a deadline-ordered heap drained by one thread (or by runMain for the
// main queue). The heap is a vector that keeps its capacity, so a steady stream of small blocks
// allocates nothing. The queue's thread owns a reference, so the queue object can go at any time:
// once it has (release()), the thread runs what is queued, delayed blocks at their deadline, and
// ends when nothing is left. Blocks are always destroyed outside the lock, since releasing what a
// block captured may release a queue.
class QueueCore {
  public:
    QueueCore(Executor* owner, std::string label) : owner_(owner), label_(std::move(label)) {}

    DispatchTime now() const { return DispatchTime{clock_.uptimeNanoseconds()}; }

    void submit(Entry entry) {
        Entry refused;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                refused = std::move(entry);  // destroyed below, once the lock is free
            } else {
                entry.sequence = nextSequence_++;
                entries_.push_back(std::move(entry));
                std::push_heap(entries_.begin(), entries_.end(), runsLater);
            }
            // Under the lock: once it is free, the block may run, release the last reference to this
            // queue and end its thread, and the core goes with them. A thread that is busy looks at
            // the queue again before it sleeps, so only a sleeping one needs the wake-up.
            if (sleeping_) wake_.notify_one();
            if (foreignLoop_) foreignLoop_->wake();
        }
    }

    bool move(const DispatchWorkItem& item, DispatchTime deadline) {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.item.get() == &item; });
        if (stopping_ || found == entries_.end() || found->cancelled()) return false;
        found->deadline = deadline;
        found->sequence = nextSequence_++;
        std::make_heap(entries_.begin(), entries_.end(), runsLater);
        // An earlier deadline may come before the one the thread sleeps towards.
        if (sleeping_) wake_.notify_one();
        if (foreignLoop_) foreignLoop_->wake();
        return true;
    }

    // The main queue drained by another library's loop (nothing: by run()).
    void setForeignLoop(std::shared_ptr<LiveExecutor::MainRunLoop> loop) {
        std::lock_guard lock(mutex_);
        foreignLoop_ = std::move(loop);
    }

    // Runs the blocks due now, except those queued while this runs; answers the next deadline.
    DispatchTime drain(Executor* (*install)(Executor*)) {
        Executor* previous = install(owner_);
        std::vector<const void*> held;
        std::unique_lock lock(mutex_);
        const auto start = this->now();
        const auto limit = nextSequence_;
        while (!stopping_ && !entries_.empty() && entries_.front().deadline <= start &&
               entries_.front().sequence < limit) {
            runFrontLocked(lock, held);
        }
        const auto next = nextDeadlineLocked();
        lock.unlock();
        install(previous);
        return next;
    }

    DispatchTime nextDeadline() {
        std::lock_guard lock(mutex_);
        return nextDeadlineLocked();
    }

    // Takes a stop request made for the main run loop: true when there was one.
    bool takeStopRequest() {
        std::lock_guard lock(mutex_);
        return std::exchange(stopMain_, false);
    }

    bool stopRequested() {
        std::lock_guard lock(mutex_);
        return stopMain_ || stopping_;
    }

    void run(RunMode mode, DispatchTime until, Executor* (*install)(Executor*)) {
        pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
        Executor* previous = install(owner_);
        std::vector<Entry> dropped;
        std::vector<const void*> held;  // reused for every block
        std::unique_lock lock(mutex_);
        while (true) {
            if (stopping_ || (mode == RunMode::mainRunLoop && stopMain_)) break;
            if (mode == RunMode::queueThread && released_) {
                takeCancelledLocked(dropped);
                if (entries_.empty()) break;
            }
            if (!dropped.empty()) {
                lock.unlock();
                dropped.clear();
                lock.lock();
                continue;
            }
            auto now = this->now();
            if (mode == RunMode::mainRunLoop && now >= until) break;
            if (entries_.empty() || entries_.front().deadline > now) {
                DispatchTime wakeAt = entries_.empty() ? until : std::min(until, entries_.front().deadline);
                sleeping_ = true;
                if (wakeAt == DispatchTime::distantFuture()) {
                    wake_.wait(lock);
                } else {
                    wake_.wait_for(lock, liveWaitDuration(now, wakeAt));
                }
                sleeping_ = false;
                continue;
            }
            runFrontLocked(lock, held);
        }
        if (mode == RunMode::mainRunLoop) stopMain_ = false;
        lock.unlock();
        install(previous);
    }

    // The queue object is gone: finish what is queued, then end the thread.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            wake_.notify_all();
        }
    }

    // Shutdown: drop what is queued and refuse what comes; the block running now finishes.
    void stop() {
        std::vector<Entry> dropped;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            dropped = std::move(entries_);
            entries_.clear();
            wake_.notify_all();
            if (foreignLoop_) foreignLoop_->wake();
        }
    }

    void stopRunLoop() {
        {
            std::lock_guard lock(mutex_);
            stopMain_ = true;
            wake_.notify_all();
            if (foreignLoop_) foreignLoop_->wake();
        }
    }

  private:
    // Runs the earliest entry with the lock released and the caller's held queues plus this one held;
    // its block is destroyed before the lock is taken again. `held` is reused from call to call.
    void runFrontLocked(std::unique_lock<std::mutex>& lock, std::vector<const void*>& held) {
        std::pop_heap(entries_.begin(), entries_.end(), runsLater);
        Entry entry = std::move(entries_.back());
        entries_.pop_back();
        lock.unlock();
        held.assign(entry.held.begin(), entry.held.end());
        held.push_back(this);
        {
            HeldScope scope(held);
            entry.perform();
        }
        entry = Entry{};  // release the block before taking the lock again
        lock.lock();
    }

    DispatchTime nextDeadlineLocked() const {
        if (stopping_ || entries_.empty()) return DispatchTime::distantFuture();
        return entries_.front().deadline;
    }

    void takeCancelledLocked(std::vector<Entry>& into) {
        auto live =
            std::partition(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.cancelled(); });
        if (live == entries_.end()) return;
        std::move(live, entries_.end(), std::back_inserter(into));
        entries_.erase(live, entries_.end());
        std::make_heap(entries_.begin(), entries_.end(), runsLater);
    }

    Executor* owner_;  // installed as current on the running thread; never used here otherwise
    LiveClock clock_;
    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry> entries_;  // a heap ordered by runsLater
    std::uint64_t nextSequence_ = 0;
    bool sleeping_ = false;  // the running thread waits on wake_
    bool released_ = false;
    bool stopping_ = false;
    bool stopMain_ = false;
    std::shared_ptr<LiveExecutor::MainRunLoop> foreignLoop_;
};

// What sync waits on. The block carries a Finisher, so a sync block that is dropped unrun (the
// executor shut down) still lets its caller go.
struct SyncWaiter {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;

    void finish() {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();  // under the lock: the waiter cannot return and destroy this before it is done
    }
};

struct Finisher {
    SyncWaiter* waiter;
    explicit Finisher(SyncWaiter* w) : waiter(w) {}
    Finisher(Finisher&& other) noexcept : waiter(std::exchange(other.waiter, nullptr)) {}
    Finisher& operator=(Finisher&&) = delete;
    ~Finisher() {
        if (waiter) waiter->finish();
    }
};

}  // namespace

// The queue threads of one executor. A thread that ends on its own (its queue released and drained)
// moves itself to `finished`, joined by the next makeQueue or by shutdown; once the executor is gone
// threads detach themselves instead.
struct LiveExecutor::Threads {
    struct Running {
        std::weak_ptr<QueueCore> core;
        std::thread thread;
    };
    std::mutex mutex;
    std::map<const void*, Running> running;  // by core
    std::vector<std::thread> finished;
    bool executorGone = false;
    bool shutDown = false;

    void ended(const void* core) {
        std::lock_guard lock(mutex);
        auto found = running.find(core);
        if (found == running.end()) return;  // shutdown has taken it and joins it
        if (executorGone) {
            found->second.thread.detach();
        } else {
            finished.push_back(std::move(found->second.thread));
        }
        running.erase(found);
    }
};

class LiveExecutor::Backend final : public QueueBackend {
  public:
    explicit Backend(std::shared_ptr<QueueCore> core) : core_(std::move(core)) {}

    // No join: the thread finishes what is queued and ends by itself.
    ~Backend() override { core_->release(); }

    void submit(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item) override {
        core_->submit(Entry{deadline, 0, {}, std::move(item), {}});
    }

    void submitBlock(DispatchTime deadline, DispatchBlock block) override {
        core_->submit(Entry{deadline, 0, std::move(block), nullptr, {}});
    }

    bool move(const DispatchWorkItem& item, DispatchTime deadline) override { return core_->move(item, deadline); }

    void runSync(const std::function<void()>& block) override {
        SyncWaiter waiter;
        DispatchBlock run = [&block, finisher = Finisher(&waiter)]() mutable {
            try {
                block();
            } catch (...) {
                finisher.waiter->failure = std::current_exception();
            }
        };
        core_->submit(Entry{core_->now(), 0, std::move(run), nullptr, heldQueues});
        std::unique_lock lock(waiter.mutex);
        waiter.done.wait(lock, [&] { return waiter.finished; });
        if (waiter.failure) std::rethrow_exception(waiter.failure);
    }

    bool isCurrent() const override {
        return std::find(heldQueues.begin(), heldQueues.end(), core_.get()) != heldQueues.end();
    }

    const void* identity() const { return core_.get(); }
    void run(RunMode mode, DispatchTime until) { core_->run(mode, until, &Backend::install); }
    void stopRunLoop() { core_->stopRunLoop(); }
    void stop() { core_->stop(); }
    QueueCore& core() { return *core_; }

    static Executor* install(Executor* executor) { return installOnThisThread(executor); }

  private:
    std::shared_ptr<QueueCore> core_;
};

LiveExecutor::LiveExecutor() : threads_(std::make_shared<Threads>()) {
    auto backend = std::make_unique<Backend>(std::make_shared<QueueCore>(this, "main"));
    mainBackend_ = backend.get();
    main_ = std::make_shared<DispatchQueue>(*this, "com.apple.main-thread", DispatchQoS::userInteractive,
                                            std::move(backend));
}

LiveExecutor::~LiveExecutor() {
    // The foreign loop no longer drains this executor's queue, whoever still holds the queue.
    if (mainRunLoop_) mainBackend_->core().setForeignLoop(nullptr);
    mainRunLoop_.reset();
    // No join here: threads still running finish on their own.
    std::lock_guard lock(threads_->mutex);
    threads_->executorGone = true;
    for (auto& [core, running] : threads_->running) running.thread.detach();
    threads_->running.clear();
    for (auto& thread : threads_->finished) thread.detach();
    threads_->finished.clear();
}

LiveExecutor& LiveExecutor::shared() {
    static LiveExecutor* executor =
        new LiveExecutor();  // lives as long as the process; threads may outlive main
    return *executor;
}

std::shared_ptr<DispatchQueue> LiveExecutor::mainQueue() {
    return main_;
}

std::shared_ptr<DispatchQueue> LiveExecutor::makeQueue(std::string label, DispatchQoS qos) {
    auto core = std::make_shared<QueueCore>(this, label);
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(threads_->mutex);
        ended = std::move(threads_->finished);
        threads_->finished.clear();
        if (threads_->shutDown) {
            core->stop();  // after shutdown a queue runs nothing
        } else {
            std::thread thread([core, threads = threads_] {
                core->run(RunMode::queueThread, DispatchTime::distantFuture(), &Backend::install);
                threads->ended(core.get());
            });
            threads_->running.emplace(core.get(), Threads::Running{core, std::move(thread)});
        }
    }
    for (auto& thread : ended) thread.join();  // each has left its run loop and is returning
    return std::make_shared<DispatchQueue>(*this, std::move(label), qos,
                                           std::make_unique<Backend>(std::move(core)));
}

void LiveExecutor::shutdown() {
    std::vector<std::shared_ptr<QueueCore>> cores;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threads_->mutex);
        threads_->shutDown = true;
        for (auto& [key, running] : threads_->running) {
            if (auto core = running.core.lock()) cores.push_back(std::move(core));
            threads.push_back(std::move(running.thread));
        }
        threads_->running.clear();
        for (auto& thread : threads_->finished) threads.push_back(std::move(thread));
        threads_->finished.clear();
    }
    // The main queue too, so a queue thread waiting in a main-queue sync is let go.
    mainBackend_->stop();
    for (auto& core : cores) core->stop();
    cores.clear();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // shutdown from a queue's own block: that thread ends after it
        } else {
            thread.join();
        }
    }
}

void LiveExecutor::runMain() {
    runMainUntil(DispatchTime::distantFuture());
}

void LiveExecutor::runMainUntil(DispatchTime deadline) {
    if (!mainRunLoop_) {
        mainBackend_->run(RunMode::mainRunLoop, deadline);
        return;
    }
    auto& core = mainBackend_->core();
    if (core.takeStopRequest()) return;
    auto loop = mainRunLoop_;  // kept while it runs, should a block hand the queue back
    Executor* previous = Backend::install(this);
    loop->run(deadline, [&core] { return core.stopRequested(); });
    Backend::install(previous);
    core.takeStopRequest();
}

void LiveExecutor::setMainRunLoop(std::shared_ptr<MainRunLoop> loop) {
    mainRunLoop_ = loop;
    mainBackend_->core().setForeignLoop(std::move(loop));
}

DispatchTime LiveExecutor::drainMain() {
    return mainBackend_->core().drain(&Backend::install);
}

DispatchTime LiveExecutor::nextMainDeadline() const {
    return mainBackend_->core().nextDeadline();
}

void LiveExecutor::stopMain() {
    mainBackend_->stopRunLoop();
}

void LiveExecutor::adoptMainThread() {
    const void* main = mainBackend_->identity();
    if (std::find(heldQueues.begin(), heldQueues.end(), main) == heldQueues.end())
        heldQueues.insert(heldQueues.begin(), main);
}

}  // namespace quillcast::platform
