/*
 * Runs the blocks of its queues on the calling thread, in virtual time that moves only when told
 * to. A Backend tags what it submits with its token and puts it in one heap shared by the queues,
 * ordered by deadline. runUntil pops that heap, setting the clock to each deadline before running
 * the block. Tokens of the blocks under way are stacked in running_, which isCurrent reads.
 */
#include "platform/Dispatch/ManualExecutor.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {
// A runaway loop (a block that keeps resubmitting itself for now) is a test fault, not a hang.
constexpr std::size_t maxBlocksPerRun = 10'000'000;
}  // namespace

// A queue is known by the address of its token. Queued entries share ownership of the token, so
// the address stays unique and their blocks can still run after the Backend is gone.
class ManualExecutor::Backend final : public QueueBackend {
public:
    Backend(ManualExecutor& owner, bool isMain) : owner_(owner), token_(std::make_shared<int>(0)), isMain_(isMain) {
        // The main queue is left out because the executor holds it itself; the destructor checks
        // its reference count instead.
        if (!isMain_) ++owner_.liveQueues_;
    }
    ~Backend() override {
        if (!isMain_) --owner_.liveQueues_;
    }

    void submit(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item) override {
        owner_.submit(Entry{deadline, 0, token_, {}, std::move(item)});
    }
    void submitBlock(DispatchTime deadline, DispatchBlock block) override {
        owner_.submit(Entry{deadline, 0, token_, std::move(block), nullptr});
    }
    bool move(const DispatchWorkItem& item, DispatchTime deadline) override {
        return owner_.move(token_.get(), item, deadline);
    }
    void runSync(const std::function<void()>& block) override { owner_.runSync(token_, block); }
    bool isCurrent() const override { return owner_.isCurrent(token_.get()); }
    const void* token() const { return token_.get(); }
    std::shared_ptr<const void> sharedToken() const { return token_; }

private:
    ManualExecutor& owner_;
    std::shared_ptr<const int> token_;
    bool isMain_;
};

ManualExecutor::ManualExecutor() {
    auto backend = std::make_unique<Backend>(*this, true);
    mainToken_ = backend->token();
    mainTokenOwner_ = backend->sharedToken();
    main_ = std::make_shared<DispatchQueue>(*this, "com.apple.main-thread", DispatchQoS::userInteractive,
                                            std::move(backend));
    previous_ = installOnThisThread(this);
}

ManualExecutor::~ManualExecutor() {
    // Pending blocks may own objects that own queues of this executor; release them while it exists.
    while (!entries_.empty()) {
        // Moved to a local first: destroying a block can call submit, which pushes onto entries_
        // and must not touch a vector being cleared.
        auto pending = std::move(entries_);
        entries_.clear();
        pending.clear();  // may submit more
    }
    // Queues hold a reference to their executor: one that outlives it would run on freed memory.
    QC_PRECONDITION(liveQueues_ == 0 && main_.use_count() == 1,
                    "a queue or timer outlived its ManualExecutor; release every queue, timer and object "
                    "holding one before the executor");
    // With A built before B, destroying B returns B here and puts A back. Destroying A first would
    // return B and fail the check.
    Executor* installed = installOnThisThread(previous_);
    QC_PRECONDITION(installed == this,
                    "ManualExecutors are destroyed in the reverse order of their construction, on the thread "
                    "that made them");
}

std::shared_ptr<DispatchQueue> ManualExecutor::makeQueue(std::string label, DispatchQoS qos) {
    return std::make_shared<DispatchQueue>(*this, std::move(label), qos, std::make_unique<Backend>(*this, false));
}

// The standard heap keeps its greatest element in front, so "later" counts as less. Deadline 5
// with sequence 2, 5 with 1 and 3 with 9 come out as 3, then 5 with 1, then 5 with 2.
bool ManualExecutor::runsLater(const Entry& a, const Entry& b) {
    return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
}

void ManualExecutor::submit(Entry entry) {
    entry.sequence = nextSequence_++;
    entries_.push_back(std::move(entry));
    std::push_heap(entries_.begin(), entries_.end(), runsLater);
}

bool ManualExecutor::move(const void* queue, const DispatchWorkItem& item, DispatchTime deadline) {
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return e.item.get() == &item && e.queue.get() == queue; });
    if (found == entries_.end() || found->cancelled()) return false;
    found->deadline = deadline;
    // A fresh sequence puts the item behind entries already queued for the same deadline.
    found->sequence = nextSequence_++;
    std::make_heap(entries_.begin(), entries_.end(), runsLater);
    return true;
}

// Needs a non-empty heap. The entry leaves before its block runs, so the block may submit or move
// others freely, and moving the running item itself answers false.
ManualExecutor::Entry ManualExecutor::popFront() {
    std::pop_heap(entries_.begin(), entries_.end(), runsLater);
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    return entry;
}

void ManualExecutor::runAs(std::shared_ptr<const void> queue, const std::function<void()>& block) {
    running_.push_back(std::move(queue));
    // A destructor does the pop so that a throwing block also leaves the stack balanced.
    struct Pop {
        std::vector<std::shared_ptr<const void>>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{running_};
    block();
}

void ManualExecutor::runEntry(Entry entry) {
    runAs(std::move(entry.queue), [&] {
        if (entry.item) {
            entry.item->perform();
        } else {
            entry.block();
        }
    });
}

void ManualExecutor::runSync(std::shared_ptr<const void> queue, const std::function<void()>& block) {
    // Blocks already queued on this queue and due now go first, in order.
    std::vector<Entry> due;
    DispatchTime now{clock_.now_};
    // At time 10, entries of this queue for 4 and 10 are taken and one for 12 stays. What the
    // taken blocks submit for now waits for a later run, after the sync block.
    auto firstDue = std::partition(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.queue != queue || e.deadline > now; });
    if (firstDue != entries_.end()) {
        std::move(firstDue, entries_.end(), std::back_inserter(due));
        entries_.erase(firstDue, entries_.end());
        std::make_heap(entries_.begin(), entries_.end(), runsLater);
        // Swapping the arguments gives earliest first, with ties in submission order.
        std::sort(due.begin(), due.end(), [](const Entry& a, const Entry& b) { return runsLater(b, a); });
    }
    // Outside any block the caller is the main thread, which holds the main queue while it waits.
    bool fromMain = running_.empty();
    if (fromMain) running_.push_back(mainTokenOwner_);
    struct PopMain {
        std::vector<std::shared_ptr<const void>>& stack;
        bool active;
        ~PopMain() {
            if (active) stack.pop_back();
        }
    } popMain{running_, fromMain};
    for (auto& entry : due) runEntry(std::move(entry));
    runAs(std::move(queue), block);
}

// The whole stack counts, not just its top: a queue waiting in a sync is still held by the block
// running inside it.
bool ManualExecutor::isCurrent(const void* queue) const {
    if (running_.empty()) return queue == mainToken_;
    return std::any_of(running_.begin(), running_.end(), [&](const auto& q) { return q.get() == queue; });
}

// Runs nothing itself; blocks that become due wait for the next run.
void ManualExecutor::elapse(double seconds) {
    QC_PRECONDITION(seconds >= 0 && std::isfinite(seconds), "virtual time only moves forwards");
    clock_.now_ = (DispatchTime{clock_.now_} + seconds).uptimeNanoseconds;
}

std::size_t ManualExecutor::runUntilIdle() {
    // A block that let time pass (elapse) may have made more blocks due.
    std::size_t ran = 0;
    // Each pass has a fixed target. If a block at 10 lets 5 seconds pass, an entry for 12 is
    // beyond that target and needs another pass.
    do {
        ran += runUntil(DispatchTime{clock_.now_});
    } while (!entries_.empty() && entries_.front().deadline.uptimeNanoseconds <= clock_.now_);
    return ran;
}

std::size_t ManualExecutor::advance(double seconds) {
    QC_PRECONDITION(seconds >= 0 && std::isfinite(seconds), "virtual time only moves forwards");
    return runUntil(DispatchTime{clock_.now_} + seconds);
}

std::size_t ManualExecutor::runUntil(double uptimeSeconds) { return runUntil(DispatchTime::fromUptime(uptimeSeconds)); }

std::size_t ManualExecutor::runUntil(DispatchTime target) {
    QC_PRECONDITION(target.uptimeNanoseconds >= clock_.now_, "virtual time only moves forwards");
    std::size_t ran = 0;
    // The front is read afresh each time, so a block at 4 that submits one for 7 has it run in the
    // same call when the target is 10.
    while (!entries_.empty() && entries_.front().deadline <= target) {
        QC_PRECONDITION(ran < maxBlocksPerRun, "a block keeps resubmitting itself");
        Entry entry = popFront();
        // An entry may be overdue after elapse; the clock must not go back to its deadline.
        clock_.now_ = std::max(clock_.now_, entry.deadline.uptimeNanoseconds);
        // Tested before running, so an item that cancels itself while it runs still counts.
        if (!entry.cancelled()) ++ran;
        runEntry(std::move(entry));
    }
    clock_.now_ = std::max(clock_.now_, target.uptimeNanoseconds);  // a block may have let time pass
    return ran;
}

// A cancelled entry stays queued until its deadline is reached, so the answer may belong to one
// that will not run; pendingCount leaves those out.
std::optional<DispatchTime> ManualExecutor::nextDeadline() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.front().deadline;
}

std::size_t ManualExecutor::pendingCount() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.cancelled(); }));
}

}  // namespace quillcast::platform
