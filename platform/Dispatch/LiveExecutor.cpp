#include "platform/Dispatch/LiveExecutor.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

// The queues whose blocks this thread is running or waiting on through sync, innermost last.
thread_local std::vector<const void*> heldQueues;

struct HeldScope {
    std::vector<const void*> saved;
    explicit HeldScope(std::vector<const void*> held) : saved(std::move(heldQueues)) { heldQueues = std::move(held); }
    ~HeldScope() { heldQueues = std::move(saved); }
};

struct Entry {
    DispatchTime deadline;
    std::uint64_t sequence;
    std::shared_ptr<DispatchWorkItem> item;
    std::vector<const void*> held;  // the caller's held queues, for blocks submitted by sync
    bool operator<(const Entry& other) const {
        return deadline != other.deadline ? deadline < other.deadline : sequence < other.sequence;
    }
};

}  // namespace

namespace {

// The state of one serial queue: a deadline-ordered set drained by one thread (or by runMain for the
// main queue). The queue's own thread shares it, so the thread stays sound when the queue is released
// by one of its own blocks and the thread is left to finish on its own.
class QueueCore {
public:
    QueueCore(LiveExecutor& owner, std::string label) : owner_(owner), label_(std::move(label)) {}

    DispatchTime now() const { return DispatchTime{owner_.clock().uptimeNanoseconds()}; }

    void submitEntry(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item, std::vector<const void*> held) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            entries_.insert(Entry{deadline, nextSequence_++, std::move(item), std::move(held)});
        }
        wake_.notify_all();
    }

    // Drains blocks as they fall due until stopped (forever: the queue's own thread) or `until`.
    // `identity` is what isCurrent looks for in the held queues.
    void run(DispatchTime until, bool forever, const void* identity, Executor* (*install)(Executor*)) {
        pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
        Executor* previous = install(&owner_);
        std::unique_lock lock(mutex_);
        while (true) {
            if (stopping_ || stopMain_) break;
            auto now = this->now();
            if (!forever && now >= until) break;
            if (entries_.empty() || entries_.begin()->deadline > now) {
                DispatchTime wakeAt = entries_.empty() ? until : std::min(until, entries_.begin()->deadline);
                if (wakeAt == DispatchTime::distantFuture()) {
                    wake_.wait(lock);
                } else {
                    auto wait = std::chrono::nanoseconds(wakeAt.uptimeNanoseconds - now.uptimeNanoseconds);
                    wake_.wait_for(lock, wait);
                }
                continue;
            }
            Entry entry = std::move(entries_.extract(entries_.begin()).value());
            lock.unlock();
            std::vector<const void*> held = std::move(entry.held);
            held.push_back(identity);
            {
                HeldScope scope(std::move(held));
                entry.item->perform();
            }
            entry = Entry{};  // release the block before taking the lock again
            lock.lock();
        }
        stopMain_ = false;
        lock.unlock();
        install(previous);
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }

    void stopRunLoop() {
        {
            std::lock_guard lock(mutex_);
            stopMain_ = true;
        }
        wake_.notify_all();
    }

private:
    LiveExecutor& owner_;
    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::set<Entry> entries_;
    std::uint64_t nextSequence_ = 0;
    bool stopping_ = false;
    bool stopMain_ = false;
};

}  // namespace

class LiveExecutor::Backend final : public QueueBackend {
public:
    Backend(LiveExecutor& owner, std::string label, bool ownThread)
        : core_(std::make_shared<QueueCore>(owner, std::move(label))) {
        if (ownThread)
            thread_ = std::thread([core = core_, identity = static_cast<const void*>(this)] {
                core->run(DispatchTime::distantFuture(), true, identity, &Backend::install);
            });
    }

    ~Backend() override {
        core_->stop();
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();  // the last reference went away inside one of this queue's blocks
            else
                thread_.join();
        }
    }

    void submit(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item) override {
        core_->submitEntry(deadline, std::move(item), {});
    }

    void runSync(const std::function<void()>& block) override {
        std::promise<void> done;
        std::exception_ptr failure;
        auto item = DispatchWorkItem::make([&] {
            try {
                block();
            } catch (...) {
                failure = std::current_exception();
            }
            done.set_value();
        });
        std::vector<const void*> held = heldQueues;
        auto future = done.get_future();
        core_->submitEntry(core_->now(), item, std::move(held));
        future.wait();
        if (failure) std::rethrow_exception(failure);
    }

    bool isCurrent() const override {
        return std::find(heldQueues.begin(), heldQueues.end(), this) != heldQueues.end();
    }

    void run(DispatchTime until, bool forever) { core_->run(until, forever, this, &Backend::install); }
    void stopRunLoop() { core_->stopRunLoop(); }

private:
    static Executor* install(Executor* executor) { return installOnThisThread(executor); }

    std::shared_ptr<QueueCore> core_;
    std::thread thread_;
};

LiveExecutor::LiveExecutor() {
    auto backend = std::make_unique<Backend>(*this, "main", false);
    mainBackend_ = backend.get();
    main_ = std::make_shared<DispatchQueue>(*this, "com.apple.main-thread", DispatchQoS::userInteractive,
                                            std::move(backend));
}

LiveExecutor::~LiveExecutor() = default;

LiveExecutor& LiveExecutor::shared() {
    static LiveExecutor* executor = new LiveExecutor();  // lives as long as the process; threads may outlive main
    return *executor;
}

std::shared_ptr<DispatchQueue> LiveExecutor::mainQueue() { return main_; }

std::shared_ptr<DispatchQueue> LiveExecutor::makeQueue(std::string label, DispatchQoS qos) {
    auto backend = std::make_unique<Backend>(*this, label, true);
    return std::make_shared<DispatchQueue>(*this, std::move(label), qos, std::move(backend));
}

void LiveExecutor::runMain() { mainBackend_->run(DispatchTime::distantFuture(), true); }

void LiveExecutor::runMainUntil(DispatchTime deadline) { mainBackend_->run(deadline, false); }

void LiveExecutor::stopMain() { mainBackend_->stopRunLoop(); }

void LiveExecutor::adoptMainThread() {
    if (std::find(heldQueues.begin(), heldQueues.end(), mainBackend_) == heldQueues.end())
        heldQueues.insert(heldQueues.begin(), mainBackend_);
}

}  // namespace quillcast::platform
