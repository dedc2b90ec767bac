#include "Quillcast_Mac/Input/RelativePointerMapper.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Quillcast_Mac/Input/DisplayCrossing.hpp"

namespace quillcast {

using platform::CGPoint;

namespace {

bool isPositiveFinite(double v) {
    return v > 0 && std::isfinite(v);
}

// What a pencil move needs before it can move: a finite point and a real iPad size.
bool pencilInputUsable(double x, double y, double width, double height) {
    return std::isfinite(x) && std::isfinite(y) && isPositiveFinite(width) && isPositiveFinite(height);
}

}  // namespace

RelativePointerMapper::RelativePointerMapper(CursorPosition cursorPosition)
    : cursorPosition_(std::move(cursorPosition)) {}

std::optional<CGPoint> RelativePointerMapper::anchor(std::uint32_t timestampMs, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    previousInputPoint_ = CGPoint(x, y);
    previousTimestampMs_ = timestampMs;
    outputPoint_ = cursorOnDisplays();
    return outputPoint_;
}

std::optional<CGPoint> RelativePointerMapper::moveThroughDisplays(std::optional<CGPoint> from,
                                                                  CGPoint to) const {
    return quillcast::moveThroughDisplays(displayBounds_, from, to);
}

void RelativePointerMapper::clearTracking() {
    previousInputPoint_.reset();
    previousTimestampMs_.reset();
    outputPoint_.reset();
    pencilTouching_.reset();
}

std::optional<CGPoint> RelativePointerMapper::cursorOnDisplays() const {
    const std::optional<CGPoint> cursor = cursorPosition_ ? cursorPosition_() : std::nullopt;
    if (!cursor || !std::isfinite(cursor->x) || !std::isfinite(cursor->y)) return std::nullopt;
    return moveThroughDisplays(std::nullopt, *cursor);
}

std::optional<CGPoint> RelativePointerMapper::release() {
    const std::optional<CGPoint> p =
        outputPoint_ ? outputPoint_ : (cursorPosition_ ? cursorPosition_() : std::nullopt);
    clearTracking();
    if (!p) return std::nullopt;
    return moveThroughDisplays(std::nullopt, *p);
}

bool RelativePointerMapper::ensureTracking(const PencilEvent& event, double x, double y,
                                           std::optional<CGPoint>& result) {
    if (isTrackingComplete()) return true;
    result = anchor(event.timestampMs, x, y);
    // A successful anchor leaves the tracking complete and the move goes on from the cursor (by zero).
    // A failed one (no cursor, no display) leaves no output point to move from: its nothing stands.
    return isTrackingComplete();
}

CGPoint RelativePointerMapper::pencilTarget(double x, double y, double width, double height,
                                            double speed) const {
    const CGPoint& previous = *previousInputPoint_;
    const CGPoint& old = *outputPoint_;
    return {(width * (x - previous.x)) * speed + old.x, (height * (y - previous.y)) * speed + old.y};
}

std::optional<CGPoint> RelativePointerMapper::mapFinger(const PencilEvent& event, double x, double y,
                                                        double width, double height, double speed) {
    if (!std::isfinite(x) || !std::isfinite(y) || !(width > 0) || !(height > 0)) return std::nullopt;
    switch (event.type) {
        case EventType::move:
        case EventType::tipUp: {
            if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
            std::optional<CGPoint> anchored;
            if (!ensureTracking(event, x, y, anchored)) return anchored;
            const std::uint32_t elapsedMs = event.timestampMs - *previousTimestampMs_;  // wraps
            const double dt = elapsedMs == 0 ? equalTimestampInterval : elapsedMs / 1000.0;
            const double dx = width * (x - previousInputPoint_->x);
            const double dy = height * (y - previousInputPoint_->y);
            const double v = std::hypot(dx, dy) / std::max(dt, shortestSpeedInterval);
            const double acceleration = v <= 0 ? 0 : std::min(v / speedPerAcceleration, accelerationCap);
            const double gain = speed * (1 + acceleration);
            previousInputPoint_ = CGPoint(x, y);
            previousTimestampMs_ = event.timestampMs;
            const CGPoint old = *outputPoint_;
            outputPoint_ = moveThroughDisplays(old, {dx * gain + old.x, dy * gain + old.y});
            return outputPoint_;
        }
        case EventType::tipDown:
            if (!outputPoint_) return anchor(event.timestampMs, x, y);
            previousInputPoint_ = CGPoint(x, y);
            previousTimestampMs_ = event.timestampMs;
            return outputPoint_;  // the cursor does not jump on touch-down
        case EventType::hoverEnter:
            return anchor(event.timestampMs, x, y);
        case EventType::hoverExit:
        case EventType::cancel:
            return release();
        default:
            return std::nullopt;
    }
}

std::optional<CGPoint> RelativePointerMapper::mapPencil(const PencilEvent& event, double x, double y,
                                                        double width, double height, double speed) {
    switch (event.type) {
        case EventType::move: {
            const bool contact = !event.flags.contains(EventFlags::flag8);
            if (pencilTouching_ != contact) {
                clearTracking();
                pencilTouching_ = contact;
                return anchor(event.timestampMs, x, y);
            }
            if (!pencilInputUsable(x, y, width, height)) return std::nullopt;
            std::optional<CGPoint> anchored;
            if (!ensureTracking(event, x, y, anchored)) return anchored;
            const CGPoint target = pencilTarget(x, y, width, height, speed);
            previousInputPoint_ = CGPoint(x, y);
            previousTimestampMs_ = event.timestampMs;
            outputPoint_ = moveThroughDisplays(outputPoint_, target);
            return outputPoint_;
        }
        case EventType::tipDown:
        case EventType::hoverEnter:
            clearTracking();
            pencilTouching_ = event.type == EventType::tipDown;
            return anchor(event.timestampMs, x, y);
        case EventType::tipUp: {
            std::optional<CGPoint> result;
            if (pencilTouching_ == true && pencilInputUsable(x, y, width, height)) {
                if (!isTrackingComplete())
                    result = anchor(event.timestampMs, x, y);
                else
                    result = moveThroughDisplays(outputPoint_, pencilTarget(x, y, width, height, speed));
            }
            clearTracking();
            return result;
        }
        case EventType::pencilButton:
        case EventType::pencilDoubleTap:
            return cursorOnDisplays();
        case EventType::hoverExit:
        case EventType::cancel:
            return release();
        default:
            return std::nullopt;
    }
}

}  // namespace quillcast
