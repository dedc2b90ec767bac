// Event taps: a callback that sees the input events at one point of the window server's event stream,
// run on the thread whose run loop holds the tap's run-loop source. A listen-only tap only watches;
// an active filter may swallow or change events. The system may switch a tap off (it answered too
// slowly, or the user's secure input); the callback then receives a tap-disabled notice.
// `CGEventTaps` creates taps and their sources. Linux has no event taps: code runs against
// `SimulatedEventTaps`. All members are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/CoreGraphics/CGEvent.hpp"

namespace quillcast::platform {

class RunLoopSource;

enum class CGEventTapLocation : std::uint32_t { hid = 0, session = 1, annotatedSession = 2 };
enum class CGEventTapPlacement : std::uint32_t { headInsert = 0, tailAppend = 1 };
enum class CGEventTapOptions : std::uint32_t { defaultTap = 0, listenOnly = 1 };

using CGEventMask = std::uint64_t;
inline constexpr CGEventMask kCGEventMaskForAllEvents = ~CGEventMask{0};
// The mask bit of an event type; the tap-disabled notices have none (they always reach the callback).
constexpr CGEventMask CGEventMaskBit(CGEventType type) {
    auto raw = static_cast<std::uint32_t>(type);
    return raw < 64 ? CGEventMask{1} << raw : 0;
}

// What a callback answers. An active filter's answer counts (it may also change the event in place);
// a listen-only tap's answer is ignored and the event passes.
enum class CGEventTapVerdict { pass, swallow };

// Runs on the thread of the run loop that holds the tap's source. `type` is the event's type, or a
// tap-disabled notice.
using CGEventTapCallBack = std::function<CGEventTapVerdict(CGEventType type, CGEvent& event)>;

// One tap (a mach port on the platform).
class CGEventTap {
  public:
    virtual ~CGEventTap() = default;

    virtual CGEventTapLocation location() const = 0;
    virtual CGEventTapPlacement placement() const = 0;
    virtual CGEventTapOptions options() const = 0;
    virtual CGEventMask mask() const = 0;

    // A new tap is enabled. Enabling again after the system switched it off resumes it.
    virtual void enable(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // False once invalidated.
    virtual bool isValid() const = 0;
    // Final: the tap sees nothing more and its run-loop source leaves every run loop.
    virtual void invalidate() = 0;
};

class CGEventTaps {
  public:
    virtual ~CGEventTaps() = default;
    // A new enabled tap, or null when the system refuses one (no input-monitoring access, no memory).
    virtual std::shared_ptr<CGEventTap> createTap(CGEventTapLocation location, CGEventTapPlacement placement,
                                                  CGEventTapOptions options, CGEventMask mask,
                                                  CGEventTapCallBack callback) = 0;
    // The source to add to the run loop whose thread runs the callback; null on failure.
    virtual std::shared_ptr<RunLoopSource> createRunLoopSource(const std::shared_ptr<CGEventTap>& tap) = 0;
};

}  // namespace quillcast::platform
