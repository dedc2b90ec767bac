/*
 * Turns posted input events into text lines and an SVG drawing of the pencil's strokes. Each post
 * hands the events on first, then gives the sink its lines, and takes the mutex only for the
 * drawing, so a sink may call svg() but must itself cope with lines from several threads at once.
 * Strokes build up as segments that are never removed, and the end of a stroke rewrites the file
 * from all of them. Methods named with Locked expect the caller to hold the mutex.
 */
#include "Quillcast_Mac/App/EventTranscript.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast {

namespace {

using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventType;

const platform::Logger& transcriptLog() {
    static const platform::Logger logger("com.quillcast.mac", "transcript");
    return logger;
}

const char* typeName(CGEventType type) {
    switch (type) {
        case CGEventType::null:
            return "null";
        case CGEventType::leftMouseDown:
            return "leftMouseDown";
        case CGEventType::leftMouseUp:
            return "leftMouseUp";
        case CGEventType::rightMouseDown:
            return "rightMouseDown";
        case CGEventType::rightMouseUp:
            return "rightMouseUp";
        case CGEventType::mouseMoved:
            return "mouseMoved";
        case CGEventType::leftMouseDragged:
            return "leftMouseDragged";
        case CGEventType::rightMouseDragged:
            return "rightMouseDragged";
        case CGEventType::keyDown:
            return "keyDown";
        case CGEventType::keyUp:
            return "keyUp";
        case CGEventType::flagsChanged:
            return "flagsChanged";
        case CGEventType::scrollWheel:
            return "scrollWheel";
        case CGEventType::tabletPointer:
            return "tabletPointer";
        case CGEventType::tabletProximity:
            return "tabletProximity";
        case CGEventType::otherMouseDown:
            return "otherMouseDown";
        case CGEventType::otherMouseUp:
            return "otherMouseUp";
        case CGEventType::otherMouseDragged:
            return "otherMouseDragged";
        case CGEventType::tapDisabledByTimeout:
            return "tapDisabledByTimeout";
        case CGEventType::tapDisabledByUserInput:
            return "tapDisabledByUserInput";
    }
    // A value with no case above, such as one cast from an unlisted raw number, still yields text
    // that %s can print.
    return "unknown";
}

bool isPointerType(CGEventType type) {
    return platform::isMouseEventType(type) || type == CGEventType::tabletPointer;
}

double pressureOf(const CGEvent& event) {
    const auto pressure = event.type() == CGEventType::tabletPointer
                              ? event.doubleFieldIfSet(CGEventField::tabletEventPointPressure)
                              : event.doubleFieldIfSet(CGEventField::mouseEventPressure);
    const double value = pressure.value_or(0);
    // Checked before the clamp because std::clamp passes NaN through. An infinite pressure becomes
    // 0 rather than 1, while 1.4 becomes 1.
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0;
}

// An event without a subtype yields an empty optional, which equals no value, so it is never taken
// for the pencil.
bool isPencilEvent(const CGEvent& event) {
    return event.integerFieldIfSet(CGEventField::mouseEventSubtype) ==
           platform::kCGEventMouseSubtypeTabletPoint;
}

// Finite coordinates only reach the file; anything else draws at the origin.
double finite(double value) {
    return std::isfinite(value) ? value : 0;
}

}  // namespace

EventTranscript::EventTranscript(std::shared_ptr<platform::CGEventPosting> forward, Sink sink,
                                 std::optional<std::string> svgPath, platform::CGSize canvas)
    : forward_(std::move(forward)), sink_(std::move(sink)), svgPath_(std::move(svgPath)), canvas_(canvas) {
    std::lock_guard lock(mutex_);
    writeLocked();
}

std::string EventTranscript::describe(const CGEvent& event) {
    const CGEventType type = event.type();
    // snprintf cuts a longer text to fit and still terminates it; %.1f alone can print over 300
    // digits for a huge finite coordinate.
    char line[160];
    // Tested before the general pointer branch, which would also match and print a pressure for
    // it.
    if (isPointerType(type) && event.integerFieldIfSet(CGEventField::mouseEventSubtype) ==
                                   platform::kCGEventMouseSubtypeTabletProximity) {
        // The marker after a proximity enter: posted where the cursor is, not a hover of the pencil.
        std::snprintf(line, sizeof line, "event: %s %.1f,%.1f proximity marker", typeName(type),
                      finite(event.location().x), finite(event.location().y));
    } else if (isPointerType(type)) {
        std::snprintf(line, sizeof line, "event: %s %.1f,%.1f pressure %.3f", typeName(type),
                      finite(event.location().x), finite(event.location().y), pressureOf(event));
    } else if (type == CGEventType::tabletProximity) {
        // A missing field does not equal 1 and so reads as an exit.
        const bool entering = event.integerFieldIfSet(CGEventField::tabletProximityEventEnterProximity) == 1;
        std::snprintf(line, sizeof line, "event: tabletProximity %s", entering ? "enter" : "exit");
    } else if (type == CGEventType::scrollWheel) {
        std::snprintf(
            line, sizeof line, "event: scrollWheel %lld",
            static_cast<long long>(event.integerValueField(CGEventField::scrollWheelEventDeltaAxis1)));
    } else if (type == CGEventType::keyDown || type == CGEventType::keyUp) {
        std::snprintf(line, sizeof line, "event: %s %u", typeName(type),
                      static_cast<unsigned>(event.creation().keyCode));
    } else {
        std::snprintf(line, sizeof line, "event: %s", typeName(type));
    }
    return line;
}

void EventTranscript::post(const CGEvent& event) {
    if (forward_) forward_->post(event);
    if (sink_) sink_(describe(event));
    std::lock_guard lock(mutex_);
    if (draw(event)) writeLocked();
}

void EventTranscript::post(std::span<const CGEvent> events) {
    if (forward_) forward_->post(events);
    if (sink_)
        for (const CGEvent& event : events) sink_(describe(event));
    std::lock_guard lock(mutex_);
    bool ended = false;
    // draw must stand left of ||: the other way round, events after the first finished stroke
    // would be skipped and not drawn. Two strokes ending in one batch cause one write.
    for (const CGEvent& event : events) ended = draw(event) || ended;
    if (ended) writeLocked();
}

// Keeps one stroke open between calls: strokePoint_ is set from the down to the up, and drags or
// ups without it are ignored. Events not from the pencil leave an open stroke as it is.
bool EventTranscript::draw(const CGEvent& event) {
    if (!isPencilEvent(event)) return false;
    const platform::CGPoint point{finite(event.location().x), finite(event.location().y)};
    // Pressure 0.5 gives a width of 4; 0.03 would give 0.24 and is raised to 0.5, so light strokes
    // stay visible.
    const double width = std::max(minimumStrokeWidth, maximumStrokeWidth * pressureOf(event));
    switch (event.type()) {
        case CGEventType::leftMouseDown:
            strokePoint_ = point;
            strokeHasSegment_ = false;
            segmentWidth_ = width;
            return false;
        case CGEventType::leftMouseDragged:
            if (!strokePoint_) return false;
            segments_.push_back({*strokePoint_, point, width});
            strokePoint_ = point;
            strokeHasSegment_ = true;
            return false;
        case CGEventType::leftMouseUp:
            if (!strokePoint_) return false;
            // A tap has no drag to form a segment, so a zero-length one at the down's position,
            // with the down's width, stands for it.
            if (!strokeHasSegment_) segments_.push_back({*strokePoint_, *strokePoint_, segmentWidth_});
            strokePoint_.reset();
            return true;
        default:
            return false;
    }
}

std::string EventTranscript::svg() const {
    std::lock_guard lock(mutex_);
    return svgLocked();
}

std::string EventTranscript::svgLocked() const {
    char text[200];
    std::snprintf(
        text, sizeof text,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g %g\">\n",
        canvas_.width, canvas_.height, canvas_.width, canvas_.height);
    std::string out = text;
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // Round caps are needed for the dots: a zero-length line with the default butt caps draws
    // nothing.
    out += "<g stroke=\"black\" stroke-linecap=\"round\" fill=\"none\">\n";
    for (const Segment& s : segments_) {
        std::snprintf(text, sizeof text,
                      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke-width=\"%.2f\"/>\n",
                      s.from.x, s.from.y, s.to.x, s.to.y, s.width);
        out += text;
    }
    out += "</g>\n</svg>\n";
    return out;
}

void EventTranscript::writeLocked() {
    if (!svgPath_) return;
    try {
        // Written with the mutex held, so two threads that end strokes together cannot leave the
        // older drawing in the file.
        platform::Files::writeAtomically(*svgPath_, viewOf(std::string_view(svgLocked())));
    } catch (const std::exception& error) {
        // exchange sets the flag and returns its old value, so only the first failure is logged,
        // and a later success does not reset it.
        if (std::exchange(reportedWriteFailure_, true)) return;
        transcriptLog().error("The stroke drawing could not be written: %s", error.what());
    }
}

}  // namespace quillcast
