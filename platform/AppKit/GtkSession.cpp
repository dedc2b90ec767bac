#include "platform/AppKit/GtkSession.hpp"

#if QUILLCAST_HAVE_GTK

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <climits>
#include <memory>

#include "platform/Dispatch/DispatchQueue.hpp"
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

std::function<void()> sessionEnded;  // main thread

void endSession() {
    if (!sessionEnded) return;
    DispatchQueue::main()->async([ended = std::exchange(sessionEnded, nullptr)] { ended(); });
}

// Xlib calls this on the main thread inside the call that found the display's connection gone. GTK
// cannot go on without its display (GDK's own handler ends the process with status 1), so the
// session's end ends the process here, with status 0; the kernel closes its connections.
int displayLost(Display*) {
    static const char line[] = "com.quillcast.mac:app default display_lost action=exit\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(0);
}

void sessionBusClosed(GDBusConnection*, gboolean, GError*, gpointer) {
    endSession();
}

}  // namespace

bool isBuilt() {
    return true;
}

void setSessionEndHandler(std::function<void()> ended) {
    if (!running) return;
    sessionEnded = std::move(ended);
    static bool watching = false;
    if (std::exchange(watching, true)) return;
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        XSetIOErrorHandler(&displayLost);
    }
    // The session bus the tray is on, when there is one (never one started for this).
    const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // The shared connection ends the process by SIGTERM when it closes, unless told not to.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed", G_CALLBACK(&sessionBusClosed), nullptr);
    }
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
void setSessionEndHandler(std::function<void()>) {}

}  // namespace quillcast::platform::GtkSession

#endif
