#include "Quillcast_Mac/Input/LivePencilActivationInputGuard.hpp"

#include "Quillcast_Mac/Input/PencilActivationCompatibility.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/RunLoop.hpp"
#include "platform/Foundation/RunLoopSource.hpp"
#include "platform/Foundation/Thread.hpp"

namespace quillcast {

using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventTapVerdict;
using platform::CGEventType;
using platform::RunLoop;

LivePencilActivationInputGuard::LivePencilActivationInputGuard(
    PencilActivationRecords::SourceIdentity source, Invalidated invalidated,
    std::shared_ptr<platform::DispatchQueue> mainQueue)
    : source_(source), invalidated_(std::move(invalidated)), mainQueue_(std::move(mainQueue)) {}

std::shared_ptr<LivePencilActivationInputGuard> LivePencilActivationInputGuard::start(
    PencilActivationRecords::SourceIdentity source, Invalidated invalidated, platform::CGEventTaps& taps,
    platform::ThreadStarter& threads, std::shared_ptr<platform::DispatchQueue> mainQueue) {
    auto guard = std::make_shared<LivePencilActivationInputGuard>(source, std::move(invalidated),
                                                                  std::move(mainQueue));
    // The tap holds the guard weakly: the guard owns the tap.
    std::weak_ptr<LivePencilActivationInputGuard> weak = guard;
    auto tap =
        taps.createTap(platform::CGEventTapLocation::session, platform::CGEventTapPlacement::tailAppend,
                       platform::CGEventTapOptions::listenOnly, platform::kCGEventMaskForAllEvents,
                       [weak](CGEventType type, CGEvent& event) {
                           if (auto g = weak.lock()) return g->tapped(type, event);
                           return CGEventTapVerdict::pass;
                       });
    if (!tap) return nullptr;
    auto runLoopSource = taps.createRunLoopSource(tap);
    if (!runLoopSource) {
        tap->invalidate();
        return nullptr;
    }
    {
        std::lock_guard held(guard->lock_);
        guard->tap_ = tap;
    }
    // The thread keeps the guard alive until it has finished, at most about 0.25 s.
    if (!threads.detachNewThread(threadName, [guard, runLoopSource] { guard->run(runLoopSource); })) {
        tap->invalidate();
        return nullptr;
    }
    return guard;
}

void LivePencilActivationInputGuard::run(const std::shared_ptr<platform::RunLoopSource>& source) {
    auto loop = RunLoop::current();
    std::shared_ptr<platform::CGEventTap> tap;
    bool stopped;
    {
        std::lock_guard held(lock_);
        runLoop_ = loop;
        tap = tap_;
        stopped = stopped_;
    }
    if (!stopped) {
        loop->addSource(source, RunLoop::Mode::commonModes);
        loop->run(RunLoop::Mode::defaultMode, onsetSeconds);
        {
            std::lock_guard held(lock_);
            ready_ = !stopped_;
            stopped = stopped_;
        }
        if (!stopped) loop->run(RunLoop::Mode::defaultMode, watchSeconds);
        loop->removeSource(source, RunLoop::Mode::commonModes);
    }
    if (tap) tap->invalidate();
    std::lock_guard held(lock_);
    ready_ = false;
    stopped_ = true;
    finished_ = true;
    runLoop_.reset();
}

CGEventTapVerdict LivePencilActivationInputGuard::tapped(CGEventType type, const CGEvent& event) {
    if (type == CGEventType::tapDisabledByTimeout || type == CGEventType::tapDisabledByUserInput) {
        invalidate(PencilActivationCompatibility::reasonInputGuardDisabled.data());
        return CGEventTapVerdict::pass;
    }
    const bool own = event.integerValueField(CGEventField::eventSourceUnixProcessID) == source_.pid &&
                     event.integerValueField(CGEventField::eventSourceStateID) == source_.stateID;
    // Our own hover (moves and proximity) is what the injector posts while the down is held.
    if (own && (type == CGEventType::mouseMoved || type == CGEventType::tabletProximity))
        return CGEventTapVerdict::pass;
    invalidate(PencilActivationCompatibility::reasonForeignInput.data());
    return CGEventTapVerdict::pass;
}

void LivePencilActivationInputGuard::invalidate(const char* reason) {
    bool wasStopped;
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard held(lock_);
        wasStopped = stopped_;
        stopped_ = true;
        loop = runLoop_;
    }
    if (loop) loop->stop();
    if (wasStopped) return;
    mainQueue_->async([invalidated = invalidated_, why = std::string(reason)] {
        if (invalidated) invalidated(why);
    });
}

bool LivePencilActivationInputGuard::isValid() const {
    std::lock_guard held(lock_);
    return ready_ && !stopped_ && tap_ && tap_->isValid() && tap_->isEnabled();
}

void LivePencilActivationInputGuard::cancel() {
    std::shared_ptr<platform::CGEventTap> tap;
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard held(lock_);
        stopped_ = true;
        tap = tap_;
        loop = runLoop_;
    }
    if (tap) tap->invalidate();
    if (loop) loop->stop();
}

bool LivePencilActivationInputGuard::isFinished() const {
    std::lock_guard held(lock_);
    return finished_;
}

}  // namespace quillcast
