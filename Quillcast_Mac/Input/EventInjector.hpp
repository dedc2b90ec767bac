// What the input pipeline asks of the event poster: pressure response, the built-in gesture actions,
// proximity, stroke endings, posting one sample at a display point, and the finger click and scroll.
// `CGEventInjector` is the one implementation. The pipeline calls it on its input queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Quillcast_Mac/Input/PencilButtonAction.hpp"
#include "Quillcast_Mac/Input/PencilCommand.hpp"
#include "Quillcast_Mac/Input/PencilGesture.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

// The kind of the stroke under way: a finger contact posted as a plain left-button mouse stroke, or a
// pencil contact posted with tablet fields.
enum class PointerInjectionKind : std::uint8_t { mouse = 0, tablet = 1 };

class EventInjector {
  public:
    // Which command a gesture means for the frontmost application. Main thread.
    using PencilResolver = std::function<PencilCommand(PencilGesture gesture)>;
    // Moves a release point (onto a display); nothing when there is no point to release at.
    using Remap = std::function<std::optional<platform::CGPoint>(platform::CGPoint point)>;

    virtual ~EventInjector() = default;

    // The pressure exponent; a change drops any held pencil-down.
    virtual float gamma() const = 0;
    virtual void setGamma(float gamma) = 0;
    // Hold pencil-downs over background windows; a change drops any held down.
    virtual bool pencilActivationCompatibilityEnabled() const = 0;
    virtual void setPencilActivationCompatibilityEnabled(bool enabled) = 0;
    // A pencil stroke is down.
    virtual bool isTabletStrokeActive() const = 0;
    // The built-in actions of the squeeze and the double tap (used without a resolver); a change drops
    // any held down.
    virtual PencilButtonAction squeezeAction() const = 0;
    virtual void setSqueezeAction(PencilButtonAction action) = 0;
    virtual PencilButtonAction doubleTapAction() const = 0;
    virtual void setDoubleTapAction(PencilButtonAction action) = 0;
    virtual void setPencilResolver(PencilResolver resolver) = 0;

    // Posts one sample at `point` (global display coordinates).
    virtual void inject(const PencilEvent& event, platform::CGPoint point) = 0;
    // Tablet proximity at the cursor, unless already in proximity.
    virtual void enterProximity() = 0;
    // Releases a stroke under way, then leaves proximity.
    virtual void exitProximity() = 0;
    // Releases a stroke under way (or one still owed) at its last point.
    virtual void endStroke() = 0;
    // The same at the point `remap` answers; the release stays owed while it answers nothing.
    virtual void endStrokeMapped(const Remap& remap) = 0;
    // An event source exists, so clicks and scrolls can be posted.
    virtual bool canPost() const = 0;
    // The finger-tap click at the cursor.
    virtual void click() = 0;
    // One pixel scroll of `delta` at the cursor.
    virtual void scroll(std::int32_t delta) = 0;
};

}  // namespace quillcast
