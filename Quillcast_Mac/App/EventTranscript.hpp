// What the Linux application shows in place of the Mac's cursor and the user's drawing program: every
// event the injector posts, handed on to the window server's poster, is also written to a sink as one
// line, and the pencil's strokes are drawn into an SVG file.
//
// Lines: "event: <type> <x>,<y> pressure <p>" for mouse and tablet-point events, "event: tabletProximity
// enter|exit", "event: scrollWheel <delta>", "event: keyDown|keyUp <code>", and "event: <type>" for any
// other. A pencil stroke runs from a tablet left-button down over its drags to the up; each piece is a
// round-capped line whose width follows the pressure at its end (a stroke of one point is a dot). The
// file is rewritten whole, atomically, at start and after each stroke; a file that cannot be written
// gives one log line and the drawing goes on in memory.
//
// Thread-safe: the injector posts on the input queue, gestures from the main queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGEvent.hpp"
#include "platform/CoreGraphics/CGEventPosting.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast {

class EventTranscript final : public platform::CGEventPosting {
  public:
    using Sink = std::function<void(const std::string& line)>;

    static constexpr double maximumStrokeWidth = 8;  // points, at full pressure
    static constexpr double minimumStrokeWidth = 0.5;

    // `forward` gets every event first (none: the events stop here); `svgPath` absent draws nothing to
    // a file. `canvas` is the drawing's size: the display the pencil maps to.
    EventTranscript(std::shared_ptr<platform::CGEventPosting> forward, Sink sink,
                    std::optional<std::string> svgPath, platform::CGSize canvas);

    void post(const platform::CGEvent& event) override;
    void post(std::span<const platform::CGEvent> events) override;

    // The line for `event`.
    static std::string describe(const platform::CGEvent& event);
    // The drawing so far, as the file holds it.
    std::string svg() const;

  private:
    struct Segment {
        platform::CGPoint from;
        platform::CGPoint to;
        double width = 0;
    };
    // Under mutex_; true when a stroke ended.
    bool draw(const platform::CGEvent& event);
    std::string svgLocked() const;
    void writeLocked();

    const std::shared_ptr<platform::CGEventPosting> forward_;
    const Sink sink_;
    const std::optional<std::string> svgPath_;
    const platform::CGSize canvas_;
    mutable std::mutex mutex_;
    std::vector<Segment> segments_;
    std::optional<platform::CGPoint> strokePoint_;  // the last point of the stroke being drawn
    bool strokeHasSegment_ = false;
    double segmentWidth_ = 0;  // the down's width, for a stroke of one point
    bool reportedWriteFailure_ = false;
};

}  // namespace quillcast
