#include "platform/AppKit/GtkSession.hpp"

#if QUILLCAST_HAVE_GTK

#include <gtk/gtk.h>

#include <climits>
#include <memory>

#include "platform/Dispatch/LiveWait.hpp"

namespace quillcast::platform::GtkSession {

namespace {

bool started = false;
bool running = false;

// The main queue as a GLib source of the default context: ready when a block is due (or the run's
// deadline has come), its poll timeout the time to the earliest of the two.
class GLibMainRunLoop final : public LiveExecutor::MainRunLoop {
  public:
    explicit GLibMainRunLoop(LiveExecutor& executor) : context_(g_main_context_default()) {
        source_ = reinterpret_cast<Source*>(g_source_new(&functions, sizeof(Source)));
        source_->loop = this;
        source_->executor = &executor;
        g_source_set_name(&source_->base, "com.apple.main-thread");
        g_source_set_can_recurse(&source_->base, TRUE);  // a block may run the loop nested
        g_source_attach(&source_->base, context_);
    }

    ~GLibMainRunLoop() override {
        g_source_destroy(&source_->base);
        g_source_unref(&source_->base);
    }

    void wake() override { g_main_context_wakeup(context_); }

    void run(DispatchTime deadline, const std::function<bool()>& stopRequested) override {
        const auto outer = std::exchange(runDeadline_, deadline);
        while (!stopRequested() && DispatchTime::now() < deadline) g_main_context_iteration(context_, TRUE);
        runDeadline_ = outer;
    }

  private:
    struct Source {
        GSource base;
        GLibMainRunLoop* loop;
        LiveExecutor* executor;
    };

    DispatchTime wakeAt(const Source& source) const {
        return std::min(source.executor->nextMainDeadline(), runDeadline_);
    }

    static gboolean prepare(GSource* base, gint* timeout) {
        auto& source = *reinterpret_cast<Source*>(base);
        const auto now = DispatchTime::now();
        const auto at = source.loop->wakeAt(source);
        if (at <= now) {
            *timeout = 0;
            return TRUE;
        }
        if (at == DispatchTime::distantFuture()) {
            *timeout = -1;
            return FALSE;
        }
        const auto wait = liveWaitDuration(now, at);                         // at most a minute
        *timeout = static_cast<gint>((wait.count() + 999'999) / 1'000'000);  // rounded up to a millisecond
        return FALSE;
    }

    static gboolean check(GSource* base) {
        auto& source = *reinterpret_cast<Source*>(base);
        return source.loop->wakeAt(source) <= DispatchTime::now();
    }

    static gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
        reinterpret_cast<Source*>(base)->executor->drainMain();
        return G_SOURCE_CONTINUE;
    }

    static inline GSourceFuncs functions = {&prepare, &check, &dispatch, nullptr, nullptr, nullptr};

    GMainContext* context_;
    Source* source_ = nullptr;
    DispatchTime runDeadline_ = DispatchTime::distantFuture();
};

}  // namespace

bool isBuilt() {
    return true;
}

bool start(LiveExecutor& executor) {
    if (!started) {
        started = true;
        running = gtk_init_check(nullptr, nullptr);
    }
    if (running) executor.setMainRunLoop(std::make_shared<GLibMainRunLoop>(executor));
    return running;
}

bool isRunning() {
    return running;
}

}  // namespace quillcast::platform::GtkSession

#else

namespace quillcast::platform::GtkSession {

bool isBuilt() {
    return false;
}
bool start(LiveExecutor&) {
    return false;
}
bool isRunning() {
    return false;
}

}  // namespace quillcast::platform::GtkSession

#endif
