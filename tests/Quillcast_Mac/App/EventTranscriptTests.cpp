/*
 * Checks the transcripts of input events and device state. EventTranscript hands each posted event
 * on to another poster, describes it as one line for a callback, and draws pencil strokes as SVG.
 * The drawing depends on the order of calls: a pencil down opens a stroke, drags add segments, and
 * the up closes it and writes the file when a path was given. Poster, callback and path can each
 * be left out, which lets a test watch one output at a time. StateTranscript is covered only by
 * its device line.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Quillcast_Mac/App/EventTranscript.hpp"
#include "Quillcast_Mac/App/StateTranscript.hpp"
#include "platform/CoreGraphics/RecordingCGEventPoster.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Log/Logger.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast {
namespace {

using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventType;

struct Pointer {
    CGEventType type;
    double x;
    double y;
    std::optional<double> pressure;  // a tablet point (the pencil) when present
};

CGEvent pointer(const Pointer& p) {
    CGEvent event;
    event.setType(p.type);
    event.setLocation({p.x, p.y});
    if (p.pressure) {
        // The subtype and both pressure fields are set together, so the event counts as a tablet
        // point whichever of them is read.
        event.setIntegerValueField(CGEventField::mouseEventSubtype,
                                   platform::kCGEventMouseSubtypeTabletPoint);
        event.setDoubleValueField(CGEventField::mouseEventPressure, *p.pressure);
        event.setDoubleValueField(CGEventField::tabletEventPointPressure, *p.pressure);
    }
    return event;
}

// Entering and leaving share one event type; only this field, 1 or 0, tells them apart.
CGEvent proximity(bool entering) {
    CGEvent event;
    event.setType(CGEventType::tabletProximity);
    event.setIntegerValueField(CGEventField::tabletProximityEventEnterProximity, entering ? 1 : 0);
    return event;
}

// Turns the bytes of the file into a string that can be compared with svg() directly.
std::string contents(const std::string& path) {
    const Bytes bytes = platform::Files::read(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(EventTranscript, OneLinePerEvent) {
    CGEvent scroll;
    scroll.setType(CGEventType::scrollWheel);
    scroll.setIntegerValueField(CGEventField::scrollWheelEventDeltaAxis1, -3);
    CGEvent key;
    // The key code reaches the event through its creation record, and the expected line shows it
    // as 12.
    platform::CGEventCreation creation;
    creation.kind = platform::CGEventCreation::Kind::keyboard;
    creation.keyCode = 12;
    creation.keyDown = true;
    key.setCreation(creation, 0);
    key.setType(CGEventType::keyDown);
    CGEvent flags;
    flags.setType(CGEventType::flagsChanged);
    // Used as both x and pressure of the mouse-up case, where the line must read 0.0 and 0.000 and
    // not "nan".
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The mouse-moved event that follows a proximity enter, at the cursor: no hover of the pencil.
    CGEvent marker = pointer({CGEventType::mouseMoved, 0, 0, std::nullopt});
    // Type and position are those of a plain move, so the subtype alone has to turn the pressure
    // text into "proximity marker".
    marker.setIntegerValueField(CGEventField::mouseEventSubtype,
                                platform::kCGEventMouseSubtypeTabletProximity);

    // Positions have one decimal and pressures three. The value 20.25 lies exactly between two
    // results and goes to the even digit, 20.2. A pressure of 1.5 is limited to 1.000, and an
    // event without pressure prints 0.000.
    const std::vector<std::pair<CGEvent, std::string>> cases{
        {pointer({CGEventType::mouseMoved, 300, 400, 0.25}), "event: mouseMoved 300.0,400.0 pressure 0.250"},
        {pointer({CGEventType::leftMouseDown, 10, 20.25, std::nullopt}),
         "event: leftMouseDown 10.0,20.2 pressure 0.000"},
        {pointer({CGEventType::leftMouseDragged, 1.5, 2, 1.5}),
         "event: leftMouseDragged 1.5,2.0 pressure 1.000"},
        {pointer({CGEventType::leftMouseUp, nan, 7, nan}), "event: leftMouseUp 0.0,7.0 pressure 0.000"},
        {pointer({CGEventType::rightMouseDown, 5, 6, std::nullopt}),
         "event: rightMouseDown 5.0,6.0 pressure 0.000"},
        {pointer({CGEventType::tabletPointer, 8, 9, 0.5}), "event: tabletPointer 8.0,9.0 pressure 0.500"},
        {marker, "event: mouseMoved 0.0,0.0 proximity marker"},
        {proximity(true), "event: tabletProximity enter"},
        {proximity(false), "event: tabletProximity exit"},
        {scroll, "event: scrollWheel -3"},
        {key, "event: keyDown 12"},
        {flags, "event: flagsChanged"},
    };
    for (const auto& [event, line] : cases) EXPECT_EQ(EventTranscript::describe(event), line);
}

// Three situations need three different lines: no device, a device that has not yet named its
// model, and one whose identifier leads to a model name.
TEST(StateTranscript, ADeviceLineNeverEndsEmpty) {
    ConnectedDevice device;
    EXPECT_EQ(StateTranscript::deviceLine(device), "device: unidentified")
        << "Hello came, device info not yet";
    device.modelIdentifier = "iPad13,4";
    EXPECT_EQ(StateTranscript::deviceLine(device), "device: iPad Pro M1 (iPad13,4)");
    EXPECT_EQ(StateTranscript::deviceLine(std::nullopt), "device: none");
}

// One event goes through the single overload and two through the span overload. Both must forward
// and print, and the order must hold across the two calls.
TEST(EventTranscript, EveryEventIsHandedOnAndPrintedInOrder) {
    auto recorder = std::make_shared<platform::RecordingCGEventPoster>();
    std::vector<std::string> lines;
    EventTranscript transcript(recorder, [&](const std::string& line) { lines.push_back(line); },
                               std::nullopt, {100, 100});
    transcript.post(proximity(true));
    const std::vector<CGEvent> sequence{pointer({CGEventType::mouseMoved, 1, 2, std::nullopt}),
                                        proximity(false)};
    transcript.post(std::span<const CGEvent>(sequence));
    EXPECT_EQ(recorder->postedTypes(),
              (std::vector<CGEventType>{CGEventType::tabletProximity, CGEventType::mouseMoved,
                                        CGEventType::tabletProximity}));
    EXPECT_EQ(lines, (std::vector<std::string>{"event: tabletProximity enter",
                                               "event: mouseMoved 1.0,2.0 pressure 0.000",
                                               "event: tabletProximity exit"}));
}

TEST(EventTranscript, PencilStrokesAreDrawnWithWidthFollowingPressure) {
    const std::vector<Pointer> posted{
        {CGEventType::leftMouseDragged, 1, 1, 1.0},  // no stroke yet: nothing
        {CGEventType::mouseMoved, 5, 5, 0.0},
        {CGEventType::leftMouseDown, 10, 10, 0.5},
        {CGEventType::leftMouseDragged, 20, 10, 1.0},
        {CGEventType::leftMouseDragged, 30, 10.25, 0.25},
        {CGEventType::leftMouseUp, 30, 10.25, 0.0},
        {CGEventType::leftMouseDown, 50, 50, 0.5},  // a tap: a dot
        {CGEventType::leftMouseUp, 50, 50, 0.0},
        {CGEventType::leftMouseDown, 60, 60, std::nullopt},  // the finger: a mouse, not drawn
        {CGEventType::leftMouseDragged, 70, 60, std::nullopt},
        {CGEventType::leftMouseUp, 70, 60, std::nullopt},
        {CGEventType::leftMouseDown, 80, 80, 0.0},  // the lightest touch keeps a visible width
        {CGEventType::leftMouseDragged, 90, 80, 0.0},
        {CGEventType::leftMouseUp, 90, 80, 0.0},
    };
    // Without poster, callback and path the drawing is the only output, and it is read from
    // memory.
    EventTranscript transcript(nullptr, nullptr, std::nullopt, {1920, 1080});
    for (const Pointer& p : posted) transcript.post(pointer(p));
    // Three pencil strokes give four lines: two drags, one dot and one drag. The up events add no
    // segment of their own, and the drag before the first down and the hover leave no trace.
    EXPECT_EQ(transcript.svg(),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\" height=\"1080\" viewBox=\"0 0 1920 "
              "1080\">\n"
              "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
              "<g stroke=\"black\" stroke-linecap=\"round\" fill=\"none\">\n"
              "<line x1=\"10.0\" y1=\"10.0\" x2=\"20.0\" y2=\"10.0\" stroke-width=\"8.00\"/>\n"
              "<line x1=\"20.0\" y1=\"10.0\" x2=\"30.0\" y2=\"10.2\" stroke-width=\"2.00\"/>\n"
              "<line x1=\"50.0\" y1=\"50.0\" x2=\"50.0\" y2=\"50.0\" stroke-width=\"4.00\"/>\n"
              "<line x1=\"80.0\" y1=\"80.0\" x2=\"90.0\" y2=\"80.0\" stroke-width=\"0.50\"/>\n"
              "</g>\n</svg>\n");
}

TEST(EventTranscript, TheFileHoldsTheDrawingFromTheStartAndAfterEachStroke) {
    testing::TemporaryDirectory folder;
    const std::string path = folder.path() + "/stroke.svg";
    EventTranscript transcript(nullptr, nullptr, path, {100, 100});
    // The constructor has already written the file at this point, so the drawing without strokes
    // can be compared with it at once.
    const std::string empty = transcript.svg();
    EXPECT_EQ(contents(path), empty);

    transcript.post(pointer({CGEventType::leftMouseDown, 10, 10, 0.5}));
    transcript.post(pointer({CGEventType::leftMouseDragged, 20, 10, 0.5}));
    EXPECT_EQ(contents(path), empty) << "written once the stroke ends";
    // The up event both ends the stroke and writes the file within the same call, so the file can
    // be read straight after it.
    transcript.post(pointer({CGEventType::leftMouseUp, 20, 10, 0}));
    EXPECT_EQ(contents(path), transcript.svg());
    // Without this check the comparison above would also pass if no stroke had been recorded at
    // all.
    EXPECT_NE(transcript.svg(), empty);
}

TEST(EventTranscript, AnUnwritableFileIsLoggedOnceAndTheEventsGoOn) {
    testing::TemporaryDirectory folder;
    const std::string blocker = folder.path() + "/a-file";
    // A regular file stands where the path needs a folder, so the drawing cannot be created below
    // it. File permissions would be a weaker block, since they do not stop root.
    platform::Files::writeAtomically(blocker, viewOf(std::string_view("x")));
    // The capture has to exist before the transcript, because the constructor already makes the
    // first attempt to write.
    platform::LogCapture logs;
    std::vector<std::string> lines;
    EventTranscript transcript(nullptr, [&](const std::string& line) { lines.push_back(line); },
                               blocker + "/stroke.svg", {100, 100});
    for (int stroke = 0; stroke < 2; ++stroke) {
        transcript.post(pointer({CGEventType::leftMouseDown, 10, 10, 0.5}));
        transcript.post(pointer({CGEventType::leftMouseUp, 10, 10, 0}));
    }
    // Two strokes of two events each give four lines, so a failed write does not hold up the
    // printing.
    EXPECT_EQ(lines.size(), 4u);
    // Three writes are due, one at construction and one after each stroke, yet only one message
    // may appear. ASSERT stops the test here because the next line reads element 0.
    ASSERT_EQ(logs.messages().size(), 1u);
    EXPECT_NE(logs.messages()[0].find("The stroke drawing could not be written"), std::string::npos);
}

}  // namespace
}  // namespace quillcast
