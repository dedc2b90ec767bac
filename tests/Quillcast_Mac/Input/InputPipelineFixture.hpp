// The input pipeline on the manual executor, driving the real injector into the recording poster: one
// 1200 x 800 display (id 1) mapped whole from the iPad, the grant valid for a long time, a fake
// Bluetooth replayer whose flags the test sets, and the pipeline's closures installed as the
// application installs them. `pointer()` lists the posted pointer events as short texts, without the
// proximity events around them.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/Input/BluetoothEventReplaying.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "tests/Quillcast_Mac/Input/CGEventInjectorFixture.hpp"

namespace quillcast::pipelinetest {

using namespace injectortest;

// Stands in for the replayer on both sides of its interface: the pipeline reads the flags and
// calls reset, while a test sets the flags and reads the count. Nothing here changes a flag by
// itself, so one set by a test stays set until the test puts it back.
class FakeReplayer final : public BluetoothEventReplaying {
  public:
    void reset() override { ++resets; }
    bool hasQueuedScrollBegin() const override { return queuedScrollBegin; }
    bool isDeliveringPacedContactMove() const override { return pacedContact; }
    bool isDeliveringPacedHoverMove() const override { return pacedHover; }
    void setAcceptsContactPacing(std::function<bool()> accepts) override {
        // The pipeline's closure is kept so that a test can ask it the question a replayer would
        // ask; tests call it on the input queue, where the pipeline's state lives.
        acceptsContactPacing = std::move(accepts);
    }

    int resets = 0;
    bool queuedScrollBegin = false;
    bool pacedContact = false;
    bool pacedHover = false;
    std::function<bool()> acceptsContactPacing;
};

// Builds a sample in raw iPad coordinates, 0 to 1 on each axis. The constant 1.0 is the pencil's
// altitude in radians, which is why the tilt expectations multiply by cos(1.0).
inline PencilEvent at(EventType type, EventFlags flags, float x, float y, std::uint32_t ms,
                      float azimuth = 0.5f) {
    return PencilEvent(type, flags, x, y, 0.5f, 1.0f, azimuth, ms);
}

class PipelineTest : public InjectorTest {
  public:
    static constexpr platform::CGDirectDisplayID displayID = 1;
    static inline const CGRect displayBounds{0, 0, 1200, 800};

    PipelineTest() {
        // Must come first: make below takes inputQueue. The mappers and the replayer are member
        // initialisers, so they already exist when this body runs.
        useInputQueue();
        pipeline = InputPipeline::make(inputQueue, injector, fingerMapper, pencilMapper, nullptr, replayer,
                                       snapshotFor(TransportKind::usb), [this] { return executor.now(); });
        onInput([&] {
            injector->setInputAdmitted(pipeline->makeInputAdmission());
            injector->setOnPointerSample(pipeline->makePostedSampleRecorder());
            replayer->setAcceptsContactPacing(pipeline->makeContactPacingCheck());
            pipeline->apply(pipeline->snapshot());
            // The grant is an end time on the executor's clock, not a flag, so a test that
            // advances the executor uses it up. One hour far outlasts the seconds these tests
            // advance.
            pipeline->grantUntil = executor.now() + 3600;
        });
        // Drops whatever the set-up posted, so a test's expectations start from an empty list.
        recorder->clear();
    }

    // With the whole iPad mapped to the whole display, a sample lands at (x * 1200, y * 800):
    // 0.25, 0.5 becomes 300,400. It is static so that fixtures not derived from this one can start
    // from the same settings.
    static InputPipelineSnapshot snapshotFor(std::optional<TransportKind> kind) {
        InputPipelineSnapshot s;
        s.activeTransportKind = kind;
        s.sessionActive = true;
        s.displaySnapshot = ActiveDisplaySnapshot(
            {ActiveDisplay{displayID, std::nullopt, displayBounds, true, 0}}, displayID);
        s.activeArea = ActiveArea::defaultFor(displayID);
        s.displayBounds = displayBounds;
        return s;
    }

    void apply(const InputPipelineSnapshot& s) {
        onInput([&] { pipeline->apply(s); });
    }
    // Applies a fresh default snapshot, so any setting a test changed earlier, such as the active
    // area or finger scrolling, is back at its default afterwards.
    void route(TransportKind kind) { apply(snapshotFor(kind)); }
    void handle(const PencilEvent& e, TransportKind kind) {
        onInput([&] { pipeline->handle(e, kind); });
    }
    void onPipeline(const std::function<void(InputPipeline&)>& block) {
        onInput([&] { block(*pipeline); });
    }

    // "move 600,400", "drag ...", "down ...", "up ...", "scroll <delta>": the pointer events posted,
    // in order.
    std::vector<std::string> pointer() const {
        std::vector<std::string> out;
        for (const CGEvent& e : recorder->posts()) {
            if (e.type() == CGEventType::tabletProximity) continue;
            if (e.type() == CGEventType::scrollWheel) {
                out.push_back("scroll ");
                out.back().append(std::to_string(e.creation().wheels[0]));
                continue;
            }
            if (e.integerFieldIfSet(CGEventField::mouseEventSubtype) ==
                platform::kCGEventMouseSubtypeTabletProximity)
                continue;  // the marker after a proximity enter
            // A type outside the four is listed as "other" rather than skipped, so an unexpected
            // event breaks a comparison instead of going unnoticed.
            const char* name = e.type() == CGEventType::mouseMoved         ? "move"
                               : e.type() == CGEventType::leftMouseDragged ? "drag"
                               : e.type() == CGEventType::leftMouseDown    ? "down"
                               : e.type() == CGEventType::leftMouseUp      ? "up"
                                                                           : "other";
            char text[64];
            // %g keeps six significant digits, which hides the error of the single-precision
            // samples: 0.1f * 1200 is slightly more than 120 and still prints as 120.
            std::snprintf(text, sizeof text, "%s %g,%g", name, e.location().x, e.location().y);
            out.emplace_back(text);
        }
        return out;
    }
    std::size_t proximityEnters() const {
        // Counts enters only; a proximity event whose enter field is unset or has another value is
        // an exit here and is passed over.
        std::size_t n = 0;
        for (const CGEvent& e : recorder->posts())
            if (e.type() == CGEventType::tabletProximity &&
                e.integerFieldIfSet(CGEventField::tabletProximityEventEnterProximity) == 1)
                ++n;
        return n;
    }

    // The cursor is read from the fake server when the mapper asks, not when the mapper is built,
    // so relative movement starts from wherever the last posted event left it.
    std::shared_ptr<RelativePointerMapper> fingerMapper =
        std::make_shared<RelativePointerMapper>([this] { return std::optional(server->cursor()); });
    std::shared_ptr<RelativePointerMapper> pencilMapper =
        std::make_shared<RelativePointerMapper>([this] { return std::optional(server->cursor()); });
    std::shared_ptr<FakeReplayer> replayer = std::make_shared<FakeReplayer>();
    std::shared_ptr<InputPipeline> pipeline;
};

}  // namespace quillcast::pipelinetest
