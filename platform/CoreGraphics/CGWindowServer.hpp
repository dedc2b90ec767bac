// The window server as the input side asks it: the window list (one property-list dictionary per
// window, front to back), the window under a point, the system's window levels, the event-source
// state (modifier flags, mouse buttons and event counters per state) together with the permissions to
// post and to listen to events, and the event side: event sources, creating events, moving the cursor and
// posting. On the platform these are CoreGraphics' free functions; Linux has no window server of this kind,
// so code runs against `SimulatedWindowServer`. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/CoreGraphics/CGEvent.hpp"
#include "platform/CoreGraphics/CGEventTap.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/Foundation/PropertyList.hpp"

namespace quillcast::platform {

using CGWindowID = std::uint32_t;
inline constexpr CGWindowID kCGNullWindowID = 0;

// Options of a window-list query (a bit set), with the window server's numbers.
enum class CGWindowListOption : std::uint32_t {
    all = 0,
    onScreenOnly = 1,
    onScreenAboveWindow = 2,
    onScreenBelowWindow = 4,
    includingWindow = 8,
    excludeDesktopElements = 16,
};

// Keys of a window-list row.
namespace CGWindowKey {
inline constexpr std::string_view number = "kCGWindowNumber";
inline constexpr std::string_view ownerPID = "kCGWindowOwnerPID";
inline constexpr std::string_view layer = "kCGWindowLayer";
inline constexpr std::string_view alpha = "kCGWindowAlpha";
inline constexpr std::string_view isOnscreen = "kCGWindowIsOnscreen";
inline constexpr std::string_view bounds = "kCGWindowBounds";
inline constexpr std::string_view ownerName = "kCGWindowOwnerName";
}  // namespace CGWindowKey

// The named window levels, with the window server's numbers.
enum class CGWindowLevelKey : std::int32_t {
    base = 0,
    minimum = 1,
    desktop = 2,
    backstopMenu = 3,
    normal = 4,
    floating = 5,
    tornOffMenu = 6,
    dock = 7,
    mainMenu = 8,
    status = 9,
    modalPanel = 10,
    popUpMenu = 11,
    dragging = 12,
    screenSaver = 13,
    maximum = 14,
    overlay = 15,
    help = 16,
    utility = 17,
    desktopIcon = 18,
    cursor = 19,
    assistiveTechHigh = 20,
};

// The event-source states: the private state of one source, the combined session state, the HID
// system state.
enum class CGEventSourceStateID : std::int32_t {
    privateState = -1,
    combinedSessionState = 0,
    hidSystemState = 1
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

// A rectangle's dictionary form {"X", "Y", "Width", "Height"}: each a number (integer or real; a
// Boolean is not a number here). Nothing for any other value.
std::optional<CGRect> CGRectMakeWithDictionaryRepresentation(const PropertyList& dictionary);
PropertyList CGRectCreateDictionaryRepresentation(CGRect rect);

class CGWindowServer {
  public:
    virtual ~CGWindowServer() = default;

    // CGWindowListCopyWindowInfo: the rows the option selects (relative to `window` for the options
    // that name one), front to back, normally an array of dictionaries; nothing when the query fails.
    virtual std::optional<PropertyList> copyWindowInfo(CGWindowListOption option,
                                                       CGWindowID window) const = 0;
    // AppKit's window number at a point in screen coordinates (origin at the bottom left of the main
    // display, y upward), below the window `below` (0: from the front); 0 when there is none.
    virtual std::int64_t windowNumberAtPoint(CGPoint screenPoint, std::int64_t below) const = 0;
    // CGWindowLevelForKey.
    virtual std::int32_t windowLevelForKey(CGWindowLevelKey key) const = 0;

    // CGEventSourceFlagsState.
    virtual CGEventFlags flagsState(CGEventSourceStateID state) const = 0;
    // CGEventSourceButtonState: the button is down.
    virtual bool buttonState(CGEventSourceStateID state, CGMouseButton button) const = 0;
    // CGEventSourceKeyState: the key with this virtual key code is down.
    virtual bool keyState(CGEventSourceStateID state, std::uint16_t keyCode) const = 0;
    // CGEventSourceCounterForEventType: events of that type seen in that state (wrapping).
    virtual std::uint32_t counterForEventType(CGEventSourceStateID state, CGEventType type) const = 0;
    // NSEvent pressedMouseButtons: bit n set while button n is down.
    virtual std::uint64_t pressedMouseButtons() const = 0;
    // CGPreflightPostEventAccess: this process may post events (Accessibility).
    virtual bool preflightPostEventAccess() const = 0;
    // CGPreflightListenEventAccess: this process may listen to events (Input Monitoring).
    virtual bool preflightListenEventAccess() const = 0;

    // CGEventSourceCreate: nothing when the system refuses (no posting access, no memory).
    virtual std::optional<CGEventSource> createEventSource(CGEventSourceStateID state) = 0;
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
};

}  // namespace quillcast::platform
