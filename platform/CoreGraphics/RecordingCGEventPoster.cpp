/*
 * Collects posted events, window server activity and log lines in one timeline guarded by mutex_.
 * Posts are recorded first and then handed to forward_, if there is one; attach and captureLogs
 * hook in the other two sources, and detach unhooks both. The query methods work on a copy of the
 * timeline, so they hold no lock while filtering.
 */
#include "platform/CoreGraphics/RecordingCGEventPoster.hpp"

namespace quillcast::platform {

class RecordingCGEventPoster::Sink final : public LogSink {
  public:
    explicit Sink(RecordingCGEventPoster* owner) : owner_(owner) {}
    // Records the message, then passes the whole line on. next_ is copied out under the lock and
    // called after it is released, so the next sink may itself log without blocking on this mutex.
    void write(const LogLine& line) override {
        Entry entry;
        entry.kind = Entry::Kind::log;
        entry.line = line.message;
        owner_->append(std::move(entry));
        std::shared_ptr<LogSink> next;
        {
            std::lock_guard lock(mutex_);
            next = next_;
        }
        if (next) next->write(line);
    }
    void setNext(std::shared_ptr<LogSink> next) {
        std::lock_guard lock(mutex_);
        next_ = std::move(next);
    }

  private:
    // Not owning; the poster's destructor uninstalls this sink through detach.
    RecordingCGEventPoster* owner_;
    std::mutex mutex_;
    std::shared_ptr<LogSink> next_;
};

RecordingCGEventPoster::RecordingCGEventPoster(std::shared_ptr<CGEventPosting> forward)
    : forward_(std::move(forward)) {}

RecordingCGEventPoster::~RecordingCGEventPoster() {
    detach();
}

// Takes mutex_, which is not recursive, so callers must not already hold it.
void RecordingCGEventPoster::append(Entry entry) {
    std::lock_guard lock(mutex_);
    timeline_.push_back(std::move(entry));
}

void RecordingCGEventPoster::post(const CGEvent& event) {
    post(std::span<const CGEvent>(&event, 1));
}

void RecordingCGEventPoster::post(std::span<const CGEvent> events) {
    std::size_t call = 0;
    {
        std::lock_guard lock(mutex_);
        // One number per call: three events posted first all carry 1, and a single event posted
        // next carries 2. Entries of concurrent calls can interleave, and the number tells them
        // apart. An empty span uses up a number without adding an entry.
        call = ++calls_;
    }
    for (const CGEvent& event : events) {
        Entry entry;
        entry.kind = Entry::Kind::post;
        entry.event = event;
        entry.sequence = call;
        append(std::move(entry));
    }
    // Comes after recording, so anything the forwarded post triggers lands later in the timeline
    // than the post itself.
    if (forward_) forward_->post(events);
}

// Needs a non-null server, which is held weakly and so not kept alive. The observer captures this
// object, hence the detach in the destructor.
void RecordingCGEventPoster::attach(const std::shared_ptr<SimulatedWindowServer>& server) {
    server_ = server;
    server->setObserver([this](const SimulatedWindowServer::Activity& activity) {
        using Kind = SimulatedWindowServer::Activity::Kind;
        // Posts are already recorded by post(); taking them here too would list a forwarded event
        // twice.
        if (activity.kind == Kind::post) return;
        Entry entry;
        if (activity.kind == Kind::warp) {
            entry.kind = Entry::Kind::warp;
            entry.point = activity.point;
            entry.error = activity.error;
        } else {
            entry.kind = Entry::Kind::creation;
            entry.creation = activity.creation;
            entry.succeeded = activity.succeeded;
        }
        append(std::move(entry));
    });
}

void RecordingCGEventPoster::captureLogs() {
    // A second installation would make this object's own sink the "previous" one and lose the real
    // one.
    if (sink_) return;
    sink_ = std::make_shared<Sink>(this);
    previousSink_ = installLogSink(sink_);
    sink_->setNext(previousSink_);
}

// Can be called repeatedly: a second call finds no server and no sink. Recorded entries and the
// forwarding poster are kept.
void RecordingCGEventPoster::detach() {
    if (auto server = server_.lock()) server->setObserver(nullptr);
    server_.reset();
    if (sink_) {
        installLogSink(previousSink_);
        sink_.reset();
        previousSink_.reset();
    }
}

std::vector<RecordingCGEventPoster::Entry> RecordingCGEventPoster::timeline() const {
    std::lock_guard lock(mutex_);
    return timeline_;
}

std::vector<CGEvent> RecordingCGEventPoster::posts() const {
    std::vector<CGEvent> out;
    for (const auto& entry : timeline())
        if (entry.kind == Entry::Kind::post) out.push_back(entry.event);
    return out;
}

std::vector<CGEventType> RecordingCGEventPoster::postedTypes() const {
    std::vector<CGEventType> out;
    for (const auto& event : posts()) out.push_back(event.type());
    return out;
}

std::vector<std::string> RecordingCGEventPoster::logLines() const {
    std::vector<std::string> out;
    for (const auto& entry : timeline())
        if (entry.kind == Entry::Kind::log) out.push_back(entry.line);
    return out;
}

std::size_t RecordingCGEventPoster::creationFailures() const {
    std::size_t n = 0;
    // The kind is tested first because `succeeded` has meaning for creation entries alone.
    for (const auto& entry : timeline())
        if (entry.kind == Entry::Kind::creation && !entry.succeeded) ++n;
    return n;
}

// Leaves calls_ alone, so sequence numbers continue from where they were, and anything attached
// keeps recording.
void RecordingCGEventPoster::clear() {
    std::lock_guard lock(mutex_);
    timeline_.clear();
}

}  // namespace quillcast::platform
