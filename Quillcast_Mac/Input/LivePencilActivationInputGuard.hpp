// The input guard of one hold: a listen-only event tap at the session level, on a thread of its own
// ("Quillcast Pencil onset input guard"), that reports the first event not posted by our own event
// source. Our own mouse-moved and tablet-proximity events (the hover the injector posts) pass; anything
// else, or the system switching the tap off, invalidates the guard, and the core's closure hears the
// reason on the main queue. The thread gives the tap 1 ms to settle, then watches for at most 0.25 s
// more. Made and started by LivePencilActivationGuardFactory; the thread touches only this object's
// fields, under its lock. isValid and cancel are thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Quillcast_Mac/Input/PencilActivationInputGuard.hpp"
#include "Quillcast_Mac/Input/PencilActivationRecords.hpp"
#include "platform/CoreGraphics/CGEventTap.hpp"

namespace quillcast {

namespace platform {
class DispatchQueue;
class RunLoop;
class RunLoopSource;
class ThreadStarter;
}  // namespace platform

class LivePencilActivationInputGuard final
    : public PencilActivationInputGuard,
      public std::enable_shared_from_this<LivePencilActivationInputGuard> {
  public:
    using Invalidated = std::function<void(const std::string& reason)>;

    static constexpr const char* threadName = "Quillcast Pencil onset input guard";
    static constexpr double onsetSeconds = 0.001;  // before the guard counts as ready
    static constexpr double watchSeconds = 0.25;   // after that, at most

    // Creates the tap and its source and starts the thread; null when any of them fails (nothing is
    // left running). `invalidated` is queued on `mainQueue`, at most once.
    static std::shared_ptr<LivePencilActivationInputGuard> start(
        PencilActivationRecords::SourceIdentity source, Invalidated invalidated, platform::CGEventTaps& taps,
        platform::ThreadStarter& threads, std::shared_ptr<platform::DispatchQueue> mainQueue);

    // Ready, not stopped, and the tap still valid and enabled.
    bool isValid() const override;
    // Stops the watch without reporting.
    void cancel() override;
    // The thread has ended (or never ran): another guard may start.
    bool isFinished() const;

    LivePencilActivationInputGuard(PencilActivationRecords::SourceIdentity source, Invalidated invalidated,
                                   std::shared_ptr<platform::DispatchQueue> mainQueue);

  private:
    void run(const std::shared_ptr<platform::RunLoopSource>& source);
    platform::CGEventTapVerdict tapped(platform::CGEventType type, const platform::CGEvent& event);
    void invalidate(const char* reason);

    const PencilActivationRecords::SourceIdentity source_;
    const Invalidated invalidated_;
    const std::shared_ptr<platform::DispatchQueue> mainQueue_;
    mutable std::mutex lock_;
    std::shared_ptr<platform::CGEventTap> tap_;
    std::shared_ptr<platform::RunLoop> runLoop_;
    bool ready_ = false;
    bool stopped_ = false;
    bool finished_ = false;
};

}  // namespace quillcast
