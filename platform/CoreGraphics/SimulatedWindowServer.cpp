#include "platform/CoreGraphics/SimulatedWindowServer.hpp"

#include <cmath>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

bool movesCursor(CGEventType type) {
    switch (type) {
        case CGEventType::leftMouseDown:
        case CGEventType::leftMouseUp:
        case CGEventType::rightMouseDown:
        case CGEventType::rightMouseUp:
        case CGEventType::mouseMoved:
        case CGEventType::leftMouseDragged:
        case CGEventType::rightMouseDragged:
        case CGEventType::otherMouseDown:
        case CGEventType::otherMouseUp:
        case CGEventType::otherMouseDragged:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::shared_ptr<SimulatedWindowServer> SimulatedWindowServer::make() {
    return std::shared_ptr<SimulatedWindowServer>(new SimulatedWindowServer());
}

std::shared_ptr<SimulatedWindowServer> SimulatedWindowServer::system() {
    static const std::shared_ptr<SimulatedWindowServer> shared = make();
    return shared;
}

std::size_t SimulatedWindowServer::stateIndex(CGEventSourceStateID state) {
    switch (state) {
        case CGEventSourceStateID::combinedSessionState:
            return 1;
        case CGEventSourceStateID::hidSystemState:
            return 2;
        default:
            return 0;
    }
}

void SimulatedWindowServer::notify(const Activity& activity) const {
    std::shared_ptr<const Observer> observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer && *observer) (*observer)(activity);
}

std::optional<CGEventSource> SimulatedWindowServer::createEventSource(CGEventSourceStateID state) {
    std::lock_guard lock(mutex_);
    if (sourceCreationFails_) return std::nullopt;
    if (state != CGEventSourceStateID::privateState)
        return CGEventSource{state, static_cast<std::int64_t>(state)};
    return CGEventSource{state, nextPrivateStateID_++};
}

CGEventFlags SimulatedWindowServer::flagsState(CGEventSourceStateID state) const {
    std::lock_guard lock(mutex_);
    return flags_[stateIndex(state)];
}

std::uint32_t SimulatedWindowServer::counterForEventType(CGEventSourceStateID state, CGEventType type) const {
    const auto raw = static_cast<std::uint32_t>(type);
    if (raw >= counterTypes || state == CGEventSourceStateID::privateState) return 0;
    std::lock_guard lock(mutex_);
    return counters_[stateIndex(state) - 1][raw];
}

std::optional<CGEvent> SimulatedWindowServer::created(const CGEventSource* source, CGEventCreation creation,
                                                      CGEventType type, CGPoint location, bool typeFails) {
    if (source) creation.sourceStateID = source->sourceStateID;
    bool fails = false;
    CGEventFlags flags = 0;
    {
        std::lock_guard lock(mutex_);
        fails = typeFails || (failingKinds_ & (1u << static_cast<unsigned>(creation.kind))) != 0;
        flags = flags_[stateIndex(source ? source->state : CGEventSourceStateID::combinedSessionState)];
    }
    Activity activity;
    activity.kind = Activity::Kind::creation;
    activity.creation = creation;
    activity.succeeded = !fails;
    notify(activity);
    if (fails) return std::nullopt;
    std::optional<CGEvent> event(std::in_place, type);
    event->setLocation(location);
    event->setCreation(creation, flags);
    return event;
}

std::optional<CGEvent> SimulatedWindowServer::createEvent(const CGEventSource* source) {
    CGEventCreation creation;
    creation.kind = CGEventCreation::Kind::plain;
    return created(source, creation, CGEventType::null, cursor(), false);
}

std::optional<CGEvent> SimulatedWindowServer::createMouseEvent(const CGEventSource* source, CGEventType type,
                                                               CGPoint point, CGMouseButton button) {
    CGEventCreation creation;
    creation.kind = CGEventCreation::Kind::mouse;
    creation.mouseType = type;
    creation.point = point;
    creation.button = button;
    const auto raw = static_cast<std::uint32_t>(type);
    bool typeFails = false;
    {
        std::lock_guard lock(mutex_);
        typeFails = raw < 64 && (failingMouseTypes_ & (std::uint64_t{1} << raw)) != 0;
    }
    return created(source, creation, type, point, typeFails);
}

std::optional<CGEvent> SimulatedWindowServer::createKeyboardEvent(const CGEventSource* source,
                                                                  std::uint16_t keyCode, bool keyDown) {
    CGEventCreation creation;
    creation.kind = CGEventCreation::Kind::keyboard;
    creation.keyCode = keyCode;
    creation.keyDown = keyDown;
    return created(source, creation, keyDown ? CGEventType::keyDown : CGEventType::keyUp, cursor(), false);
}

std::optional<CGEvent> SimulatedWindowServer::createScrollWheelEvent2(
    const CGEventSource* source, CGScrollEventUnit units, std::uint32_t wheelCount, std::int32_t wheel1,
    std::int32_t wheel2, std::int32_t wheel3) {
    CGEventCreation creation;
    creation.kind = CGEventCreation::Kind::scrollWheel;
    creation.units = units;
    creation.wheelCount = wheelCount;
    creation.wheels = {wheel1, wheel2, wheel3};
    return created(source, creation, CGEventType::scrollWheel, cursor(), false);
}

CGError SimulatedWindowServer::warpMouseCursorPosition(CGPoint point) {
    CGError error = kCGErrorIllegalArgument;
    if (std::isfinite(point.x) && std::isfinite(point.y)) {
        std::lock_guard lock(mutex_);
        error = warpError_;
        if (error == kCGErrorSuccess) cursor_ = point;
    }
    Activity activity;
    activity.kind = Activity::Kind::warp;
    activity.point = point;
    activity.error = error;
    notify(activity);
    return error;
}

void SimulatedWindowServer::post(CGEventTapLocation, const CGEvent& event) {
    {
        std::lock_guard lock(mutex_);
        ++posted_;
        const auto raw = static_cast<std::uint32_t>(event.type());
        if (raw < counterTypes)
            for (auto& state : counters_) ++state[raw];
        const CGPoint at = event.location();
        if (movesCursor(event.type()) && std::isfinite(at.x) && std::isfinite(at.y)) cursor_ = at;
    }
    Activity activity;
    activity.kind = Activity::Kind::post;
    activity.event = &event;
    notify(activity);
}

std::optional<PropertyList::Array> SimulatedWindowServer::copyWindowInfo(CGWindowListOption,
                                                                         std::uint32_t) const {
    std::lock_guard lock(mutex_);
    if (windowListFails_) return std::nullopt;
    return windowRows_;
}

CGPoint SimulatedWindowServer::cursor() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}

void SimulatedWindowServer::setCursor(CGPoint point) {
    std::lock_guard lock(mutex_);
    cursor_ = point;
}

void SimulatedWindowServer::setFlagsState(CGEventSourceStateID state, CGEventFlags flags) {
    std::lock_guard lock(mutex_);
    flags_[stateIndex(state)] = flags;
}

void SimulatedWindowServer::setCounter(CGEventType type, std::uint32_t value) {
    const auto raw = static_cast<std::uint32_t>(type);
    QC_PRECONDITION(raw < counterTypes, "no counter for this event type");
    std::lock_guard lock(mutex_);
    for (auto& state : counters_) state[raw] = value;
}

void SimulatedWindowServer::setSourceCreationFails(bool fails) {
    std::lock_guard lock(mutex_);
    sourceCreationFails_ = fails;
}

void SimulatedWindowServer::setCreationFails(CGEventCreation::Kind kind, bool fails) {
    const std::uint32_t bit = 1u << static_cast<unsigned>(kind);
    std::lock_guard lock(mutex_);
    failingKinds_ = fails ? failingKinds_ | bit : failingKinds_ & ~bit;
}

void SimulatedWindowServer::setMouseCreationFails(CGEventType type, bool fails) {
    const auto raw = static_cast<std::uint32_t>(type);
    QC_PRECONDITION(raw < 64, "not a mouse event type");
    const std::uint64_t bit = std::uint64_t{1} << raw;
    std::lock_guard lock(mutex_);
    failingMouseTypes_ = fails ? failingMouseTypes_ | bit : failingMouseTypes_ & ~bit;
}

void SimulatedWindowServer::setWarpError(CGError error) {
    std::lock_guard lock(mutex_);
    warpError_ = error;
}

void SimulatedWindowServer::setWindowRows(PropertyList::Array rows) {
    std::lock_guard lock(mutex_);
    windowRows_ = std::move(rows);
}

void SimulatedWindowServer::setWindowListFails(bool fails) {
    std::lock_guard lock(mutex_);
    windowListFails_ = fails;
}

void SimulatedWindowServer::setObserver(Observer observer) {
    auto shared = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
    std::lock_guard lock(mutex_);
    observer_ = std::move(shared);
}

std::size_t SimulatedWindowServer::postedCount() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

}  // namespace quillcast::platform
