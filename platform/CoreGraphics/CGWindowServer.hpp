// The window server's event side as the input code uses it: event sources and the state they read
// (modifier flags, event counters), creating events, moving the cursor, posting events, and the list of
// windows on screen. On the platform these are CoreGraphics' free functions; here they sit behind one
// seam so input runs against `SimulatedWindowServer` (Linux has no window server of this kind).
// Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/CoreGraphics/CGEvent.hpp"
#include "platform/CoreGraphics/CGEventTap.hpp"
#include "platform/Foundation/PropertyList.hpp"

namespace quillcast::platform {

// The event-source states: a private one per source, or the two shared ones.
enum class CGEventSourceStateID : std::int32_t {
    privateState = -1,
    combinedSessionState = 0,
    hidSystemState = 1,
};

// One event source (CGEventSourceRef). Events created from it carry its state id.
struct CGEventSource {
    CGEventSourceStateID state = CGEventSourceStateID::privateState;
    // CGEventSourceGetSourceStateID: for a private source a number of its own (never -1, 0 or 1).
    std::int64_t sourceStateID = 0;
    friend bool operator==(const CGEventSource&, const CGEventSource&) = default;
};

using CGError = std::int32_t;
inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorFailure = 1000;
inline constexpr CGError kCGErrorIllegalArgument = 1001;

// CGWindowListCopyWindowInfo options.
using CGWindowListOption = std::uint32_t;
inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 2;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 4;
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 8;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 16;

class CGWindowServer {
  public:
    virtual ~CGWindowServer() = default;

    // CGEventSourceCreate: nothing when the system refuses (no posting access, no memory).
    virtual std::optional<CGEventSource> createEventSource(CGEventSourceStateID state) = 0;
    // CGEventSourceFlagsState: the modifier flags the state holds now.
    virtual CGEventFlags flagsState(CGEventSourceStateID state) const = 0;
    // CGEventSourceCounterForEventType: events of `type` the state has seen (wraps at 2^32).
    virtual std::uint32_t counterForEventType(CGEventSourceStateID state, CGEventType type) const = 0;

    // The creating calls; each answers nothing when the event cannot be made. `source` may be null.
    // CGEventCreate: a null-type event at the cursor's location.
    virtual std::optional<CGEvent> createEvent(const CGEventSource* source) = 0;
    virtual std::optional<CGEvent> createMouseEvent(const CGEventSource* source, CGEventType type,
                                                    CGPoint point, CGMouseButton button) = 0;
    virtual std::optional<CGEvent> createKeyboardEvent(const CGEventSource* source, std::uint16_t keyCode,
                                                       bool keyDown) = 0;
    virtual std::optional<CGEvent> createScrollWheelEvent2(const CGEventSource* source,
                                                           CGScrollEventUnit units, std::uint32_t wheelCount,
                                                           std::int32_t wheel1, std::int32_t wheel2,
                                                           std::int32_t wheel3) = 0;

    // CGWarpMouseCursorPosition: moves the cursor without an event. kCGErrorIllegalArgument for a
    // point that is not finite.
    virtual CGError warpMouseCursorPosition(CGPoint point) = 0;
    // CGEventPost: the event enters the event stream at `tap`.
    virtual void post(CGEventTapLocation tap, const CGEvent& event) = 0;

    // CGWindowListCopyWindowInfo: one dictionary per window, front to back; nothing when the list
    // cannot be read.
    virtual std::optional<PropertyList::Array> copyWindowInfo(CGWindowListOption option,
                                                              std::uint32_t relativeToWindow) const = 0;
};

}  // namespace quillcast::platform
