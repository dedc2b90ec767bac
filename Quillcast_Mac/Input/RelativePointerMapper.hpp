// Relative (trackpad-like) mapping: motion on the iPad moves the Mac cursor from wherever it is, and
// lifting and touching down again does not jump. The input pipeline owns two: one for the pencil in
// relative mode (linear) and one for the finger pointer (accelerated with speed). Both keep the cursor
// on the displays, passing between two only through the edge they share. Used on the input-realtime
// queue only; not thread-safe. Allocates nothing per sample.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class RelativePointerMapper {
public:
    // Where the cursor is now, or nothing when that cannot be read.
    using CursorPosition = std::function<std::optional<platform::CGPoint>()>;

    static constexpr double equalTimestampInterval = 1.0 / 120;  // seconds, for two samples of one stamp
    static constexpr double shortestSpeedInterval = 1.0 / 240;   // seconds, floor of the speed's interval
    static constexpr double speedPerAcceleration = 900;          // points per second per unit of acceleration
    static constexpr double accelerationCap = 1.75;

    explicit RelativePointerMapper(CursorPosition cursorPosition);

    RelativePointerMapper(const RelativePointerMapper&) = delete;
    RelativePointerMapper& operator=(const RelativePointerMapper&) = delete;

    // Every mapping takes the sample, its unit iPad coordinates (x, y) already in the landscape frame,
    // the iPad's size in points in the same frame and the speed setting, and answers the display point
    // to post at, or nothing.

    // Finger motion, accelerated: gain = speed * (1 + min(v / 900, 1.75)) for v in iPad points per second.
    std::optional<platform::CGPoint> mapFinger(const PencilEvent& event, double x, double y, double width,
                                               double height, double speed);
    // Pencil motion, linear; a change between hover and contact restarts from the cursor.
    std::optional<platform::CGPoint> mapPencil(const PencilEvent& event, double x, double y, double width,
                                               double height, double speed);

    // Starts tracking at the cursor: remembers (x, y) and the stamp, and answers the cursor kept on the
    // displays (also remembered as the output point); nothing when there is no cursor or no display.
    // Nothing, and no change, for a non-finite x or y.
    std::optional<platform::CGPoint> anchor(std::uint32_t timestampMs, double x, double y);

    // moveThroughDisplays (DisplayCrossing.hpp) over displayBounds().
    std::optional<platform::CGPoint> moveThroughDisplays(std::optional<platform::CGPoint> from,
                                                         platform::CGPoint to) const;

    // Forgets the input point, stamp, output point and pencil contact state; keeps the cursor closure
    // and the display bounds.
    void clearTracking();
    // The input point, its stamp and the output point are all known.
    bool isTrackingComplete() const { return previousInputPoint_ && previousTimestampMs_ && outputPoint_; }

    // The display bounds of the current display snapshot, in its order (set by the pipeline).
    void setDisplayBounds(std::vector<platform::CGRect> bounds) { displayBounds_ = std::move(bounds); }
    const std::vector<platform::CGRect>& displayBounds() const { return displayBounds_; }

    std::optional<platform::CGPoint> previousInputPoint() const { return previousInputPoint_; }
    std::optional<std::uint32_t> previousTimestampMs() const { return previousTimestampMs_; }
    std::optional<platform::CGPoint> outputPoint() const { return outputPoint_; }
    // Pencil mapper only: whether the tracked motion is contact (true) or hover (false).
    std::optional<bool> pencilTouching() const { return pencilTouching_; }

private:
    // The current cursor kept on the displays, or nothing.
    std::optional<platform::CGPoint> cursorOnDisplays() const;
    // The output point (else the cursor) kept on the displays; ends the tracking.
    std::optional<platform::CGPoint> release();
    // Anchors when the tracking is incomplete. True when the caller may go on moving from the tracked
    // points; false when the anchor itself failed (no cursor, no display), whose result is then in
    // `result`.
    bool ensureTracking(const PencilEvent& event, double x, double y,
                        std::optional<platform::CGPoint>& result);
    // The linear pencil move from the tracked points.
    platform::CGPoint pencilTarget(double x, double y, double width, double height, double speed) const;

    CursorPosition cursorPosition_;
    std::vector<platform::CGRect> displayBounds_;
    std::optional<platform::CGPoint> previousInputPoint_;
    std::optional<std::uint32_t> previousTimestampMs_;
    std::optional<platform::CGPoint> outputPoint_;
    std::optional<bool> pencilTouching_;
};

}  // namespace quillcast
