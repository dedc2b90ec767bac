// The window server as tests drive it (and as the application sees it on Linux, through system()): a
// cursor, modifier flags per event-source state, event counters, the windows on screen as window rows,
// and switches that make source or event creation, the cursor warp or the window list fail. A posted
// mouse event moves the cursor to its location and counts in the HID-system and combined-session
// counters of its type; a warp moves the cursor without counting. An observer sees every creation
// attempt, warp and post in order. Thread-safe; the observer runs on the caller's thread, outside the
// lock, and must not be replaced from inside itself.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/CoreGraphics/CGWindowServer.hpp"

namespace quillcast::platform {

class SimulatedWindowServer final : public CGWindowServer {
  public:
    // One thing the server was asked to do.
    struct Activity {
        enum class Kind : std::uint8_t { creation, warp, post };
        Kind kind = Kind::post;
        CGEventCreation creation;         // creation: what was asked for (kind, arguments, source)
        bool succeeded = true;            // creation: an event was made
        CGPoint point;                    // warp: the point asked for
        CGError error = kCGErrorSuccess;  // warp: the answer
        const CGEvent* event = nullptr;   // post: the event, valid during the call only
    };
    using Observer = std::function<void(const Activity& activity)>;

    // The first state id handed to a private source; later ones count up.
    static constexpr std::int64_t firstPrivateStateID = 0x5100;

    static std::shared_ptr<SimulatedWindowServer> make();
    // The process's window server on Linux.
    static std::shared_ptr<SimulatedWindowServer> system();

    std::optional<CGEventSource> createEventSource(CGEventSourceStateID state) override;
    CGEventFlags flagsState(CGEventSourceStateID state) const override;
    std::uint32_t counterForEventType(CGEventSourceStateID state, CGEventType type) const override;
    std::optional<CGEvent> createEvent(const CGEventSource* source) override;
    std::optional<CGEvent> createMouseEvent(const CGEventSource* source, CGEventType type, CGPoint point,
                                            CGMouseButton button) override;
    std::optional<CGEvent> createKeyboardEvent(const CGEventSource* source, std::uint16_t keyCode,
                                               bool keyDown) override;
    std::optional<CGEvent> createScrollWheelEvent2(const CGEventSource* source, CGScrollEventUnit units,
                                                   std::uint32_t wheelCount, std::int32_t wheel1,
                                                   std::int32_t wheel2, std::int32_t wheel3) override;
    CGError warpMouseCursorPosition(CGPoint point) override;
    void post(CGEventTapLocation tap, const CGEvent& event) override;
    std::optional<PropertyList::Array> copyWindowInfo(CGWindowListOption option,
                                                      std::uint32_t relativeToWindow) const override;

    // Test controls.
    CGPoint cursor() const;
    void setCursor(CGPoint point);
    // The flags a state holds; events created from a source start with its state's flags.
    void setFlagsState(CGEventSourceStateID state, CGEventFlags flags);
    // Sets the counter of `type` in both shared states. REQUIRES: a type below 32.
    void setCounter(CGEventType type, std::uint32_t value);
    void setSourceCreationFails(bool fails);
    void setCreationFails(CGEventCreation::Kind kind, bool fails);
    // Only mouse events of this type fail. REQUIRES: a type below 64.
    void setMouseCreationFails(CGEventType type, bool fails);
    // What warps answer for finite points (success moves the cursor).
    void setWarpError(CGError error);
    // The on-screen windows, front to back. copyWindowInfo answers them for every option (the
    // activation resolver's own simulation selects further); nothing while the list fails.
    void setWindowRows(PropertyList::Array rows);
    void setWindowListFails(bool fails);
    void setObserver(Observer observer);
    std::size_t postedCount() const;

  private:
    static constexpr std::size_t counterTypes = 32;
    SimulatedWindowServer() = default;
    std::optional<CGEvent> created(const CGEventSource* source, CGEventCreation creation, CGEventType type,
                                   CGPoint location, bool fails);
    void notify(const Activity& activity) const;
    static std::size_t stateIndex(CGEventSourceStateID state);

    mutable std::mutex mutex_;
    CGPoint cursor_;
    std::array<CGEventFlags, 3> flags_{};  // private, combined session, HID system
    std::array<std::array<std::uint32_t, counterTypes>, 2> counters_{};  // combined session, HID system
    std::int64_t nextPrivateStateID_ = firstPrivateStateID;
    bool sourceCreationFails_ = false;
    std::uint32_t failingKinds_ = 0;       // bit per CGEventCreation::Kind
    std::uint64_t failingMouseTypes_ = 0;  // bit per CGEventType
    CGError warpError_ = kCGErrorSuccess;
    PropertyList::Array windowRows_;
    bool windowListFails_ = false;
    std::size_t posted_ = 0;
    std::shared_ptr<const Observer> observer_;
};

}  // namespace quillcast::platform
