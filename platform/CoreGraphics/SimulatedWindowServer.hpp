// A window server configured by tests: the window list as property-list rows (so a row can be given
// any shape, malformed ones included), the window under a point, realistic window levels, the
// event-source state, a cursor, and switches that make source or event creation or the cursor warp
// fail. Queries of one window or the whole list can be answered with scripted values or made to fail;
// the hit test answers scripted window numbers first, then hits the rows geometrically. A posted mouse
// event moves the cursor to its location and counts in the HID-system and combined-session counters of
// its type; a warp moves the cursor without counting. An observer sees every creation attempt, warp
// and post in order. Thread-safe; the observer runs on the caller's thread, outside the lock, and must
// not be replaced from inside itself.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CoreGraphics/CGWindowServer.hpp"

namespace quillcast::platform {

class SimulatedWindowServer final : public CGWindowServer {
  public:
    // One thing the event side was asked to do.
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

    // A well-formed window; row() gives its list row.
    struct Window {
        CGWindowID number = kCGNullWindowID;
        std::int32_t pid = 0;
        std::int32_t layer = 0;
        double alpha = 1;
        bool onscreen = true;
        CGRect bounds;
        std::string ownerName;

        PropertyList::Dictionary row() const;
    };

    static std::shared_ptr<SimulatedWindowServer> make();
    // The process's window server on Linux, where no window exists: empty until configured. Posting and
    // listening are allowed unless the environment variable QUILLCAST_EVENT_ACCESS is "denied" when it
    // is first asked for; CGPreflightPostEventAccess and CGPreflightListenEventAccess answer from it.
    static std::shared_ptr<SimulatedWindowServer> system();

    // Replaces the window list, front to back.
    void setWindows(const std::vector<Window>& windows);
    void setRows(PropertyList::Array rows);
    // The main display's height, used to turn the hit test's screen point back into display
    // coordinates (y = height - screen y). Default 0: the geometric hit test finds nothing.
    void setMainDisplayHeight(double height);
    // When set, every window-list query answers nothing.
    void setWindowListFails(bool fails);
    // The answer of one query (option and window as asked), instead of the rows; nothing makes it fail.
    void setQueryAnswer(CGWindowListOption option, CGWindowID window, std::optional<PropertyList> answer);
    // Window numbers the hit test answers, one per call, before it hits the rows.
    void scriptWindowNumbersAtPoint(std::vector<std::int64_t> numbers);
    void setWindowLevel(CGWindowLevelKey key, std::int32_t level);

    void setFlags(CGEventSourceStateID state, CGEventFlags flags);
    void setButton(CGEventSourceStateID state, CGMouseButton button, bool down);
    void setKey(CGEventSourceStateID state, std::uint16_t keyCode, bool down);
    void setPressedMouseButtons(std::uint64_t mask);
    void setCounter(CGEventSourceStateID state, CGEventType type, std::uint32_t value);
    // One more event of that type in the HID system and the combined session state.
    void countEvent(CGEventType type);
    void setPostEventAccess(bool allowed);
    void setListenEventAccess(bool allowed);

    CGPoint cursor() const;
    void setCursor(CGPoint point);
    void setSourceCreationFails(bool fails);
    void setCreationFails(CGEventCreation::Kind kind, bool fails);
    // Only mouse events of this type fail. REQUIRES: a type below 64.
    void setMouseCreationFails(CGEventType type, bool fails);
    // What warps answer for finite points (success moves the cursor).
    void setWarpError(CGError error);
    void setObserver(Observer observer);
    std::size_t postedCount() const;

    // What was asked: hit-test points (screen coordinates), window-list queries.
    std::vector<CGPoint> hitTestPoints() const;
    std::vector<std::pair<CGWindowListOption, CGWindowID>> windowListQueries() const;

    std::optional<PropertyList> copyWindowInfo(CGWindowListOption option, CGWindowID window) const override;
    std::int64_t windowNumberAtPoint(CGPoint screenPoint, std::int64_t below) const override;
    std::int32_t windowLevelForKey(CGWindowLevelKey key) const override;
    CGEventFlags flagsState(CGEventSourceStateID state) const override;
    bool buttonState(CGEventSourceStateID state, CGMouseButton button) const override;
    bool keyState(CGEventSourceStateID state, std::uint16_t keyCode) const override;
    std::uint32_t counterForEventType(CGEventSourceStateID state, CGEventType type) const override;
    std::uint64_t pressedMouseButtons() const override;
    bool preflightPostEventAccess() const override;
    bool preflightListenEventAccess() const override;

    std::optional<CGEventSource> createEventSource(CGEventSourceStateID state) override;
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

  private:
    SimulatedWindowServer();
    std::optional<CGEvent> created(const CGEventSource* source, CGEventCreation creation, CGEventType type,
                                   CGPoint location, bool fails);
    void notify(const Activity& activity) const;

    mutable std::mutex mutex_;
    PropertyList::Array rows_;
    double mainDisplayHeight_ = 0;
    bool listFails_ = false;
    std::map<std::pair<std::uint32_t, CGWindowID>, std::optional<PropertyList>> answers_;
    mutable std::deque<std::int64_t> scriptedHits_;
    std::map<CGWindowLevelKey, std::int32_t> levels_;
    std::map<CGEventSourceStateID, CGEventFlags> flags_;
    std::map<std::pair<CGEventSourceStateID, CGMouseButton>, bool> buttons_;
    std::map<std::pair<CGEventSourceStateID, std::uint16_t>, bool> keys_;
    std::uint64_t pressedMouseButtons_ = 0;
    std::map<std::pair<CGEventSourceStateID, CGEventType>, std::uint32_t> counters_;
    bool postEventAccess_ = true;
    bool listenEventAccess_ = true;
    mutable std::vector<CGPoint> hitTestPoints_;
    mutable std::vector<std::pair<CGWindowListOption, CGWindowID>> queries_;

    CGPoint cursor_;
    std::int64_t nextPrivateStateID_ = firstPrivateStateID;
    bool sourceCreationFails_ = false;
    std::uint32_t failingKinds_ = 0;       // bit per CGEventCreation::Kind
    std::uint64_t failingMouseTypes_ = 0;  // bit per CGEventType
    CGError warpError_ = kCGErrorSuccess;
    std::size_t posted_ = 0;
    std::shared_ptr<const Observer> observer_;
};

}  // namespace quillcast::platform
