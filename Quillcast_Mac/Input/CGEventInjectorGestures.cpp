// The pencil's squeeze and double tap: resolved per frontmost application on the main thread, carried
// out on the input queue as a built-in action (right or middle click, or a key) or a key chord.

#include <array>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast {

using platform::CGEvent;
using platform::CGEventFlags;
using platform::CGEventType;
using platform::CGMouseButton;
using platform::CGPoint;

namespace {

// The key of each key action (macOS ANSI virtual key codes) and its modifiers.
struct BuiltinKey {
    PencilButtonAction action;
    std::uint16_t keyCode;
    CGEventFlags flags;
};

constexpr CGEventFlags command = platform::kCGEventFlagMaskCommand;
constexpr CGEventFlags shift = platform::kCGEventFlagMaskShift;

// The size is fixed at eight: one row too many fails to compile, while a missing row would be
// zero-filled and match whichever action has the value zero.
constexpr std::array<BuiltinKey, 8> builtinKeys{{
    {PencilButtonAction::undo, 6, command},          // Z
    {PencilButtonAction::redo, 6, command | shift},  // Z
    {PencilButtonAction::toggleEraser, 14, 0},       // E
    {PencilButtonAction::pan, 49, 0},                // Space
    {PencilButtonAction::brushLarger, 30, 0},        // ]
    {PencilButtonAction::brushSmaller, 33, 0},       // [
    {PencilButtonAction::zoomIn, 24, command},       // =
    {PencilButtonAction::zoomOut, 27, command},      // -
}};

}  // namespace

// Picks the command by one of three routes. With an input queue and a resolver, it goes to the
// main queue to resolve and back to the input queue to post; with a resolver alone, both happen
// inline; with no resolver, the action passed in is used. A resolver therefore overrides the
// action argument.
void CGEventInjector::runGestureAction(PencilGesture gesture, PencilButtonAction action, CGPoint point) {
    if (inputQueue_ && resolvePencil_) {
        // Copied now, so both later checks compare against the state at the time of the gesture,
        // not at the time the block runs.
        const std::uint64_t generation = generation_;
        const std::optional<ApplicationIdentity> foreground = foreground_;
        auto queue = inputQueue_;
        std::weak_ptr<CGEventInjector> weak = weak_from_this();
        mainQueue_->async([weak, queue, gesture, generation, foreground, point] {
            auto self = weak.lock();
            if (!self) return;
            // The resolver is read on the input queue, where it is replaced.
            PencilResolver resolver;
            // The hop is synchronous, so capturing the local resolver by reference is sound. It
            // stays empty if the gesture has gone stale or the resolver has been removed, and the
            // test below covers both cases.
            queue->sync([&] {
                if (self->gestureStillCurrent(generation, foreground)) resolver = self->resolvePencil_;
            });
            if (!resolver) return;
            // Runs on the main queue after the synchronous hop has returned, so a slow resolver
            // does not hold up input. State can change meanwhile, which is why the check is
            // repeated before the command runs.
            const PencilCommand command = resolver(gesture);
            queue->async([weak, generation, foreground, command, point] {
                auto self = weak.lock();
                if (self && self->gestureStillCurrent(generation, foreground))
                    self->runCommand(command, point);
            });
        });
        return;
    }
    if (resolvePencil_) {
        runCommand(resolvePencil_(gesture), point);
        return;
    }
    runCommand(PencilCommand::builtin(action), point);
}

bool CGEventInjector::gestureStillCurrent(std::uint64_t generation,
                                          const std::optional<ApplicationIdentity>& foreground) const {
    // Reads input-queue state, so call it on that queue. Two empty foregrounds compare equal, so a
    // gesture made with no known application stays current until one is set.
    return generation_ == generation && inputAdmitted_() && foreground_ == foreground;
}

// A command that is neither a built-in action nor a key posts nothing.
void CGEventInjector::runCommand(const PencilCommand& command, CGPoint point) {
    if (const auto* builtin = command.asBuiltin()) {
        runBuiltinAction(builtin->action, point);
    } else if (const auto* key = command.asKey()) {
        postKeystroke(key->keyCode, key->flags);
    }
}

void CGEventInjector::runBuiltinAction(PencilButtonAction action, CGPoint point) {
    switch (action) {
        case PencilButtonAction::rightClick:
            postRightClick(point);
            return;
        case PencilButtonAction::middleClick:
            postMiddleClick(point);
            return;
        case PencilButtonAction::disabled:
            return;
        default:
            // For example, zoomIn posts key 24 with command. An action without a row posts
            // nothing, and the loop does not stop at a match, so a second row for the same action
            // would post a second keystroke.
            for (const BuiltinKey& key : builtinKeys)
                if (key.action == action) postKeystroke(key.keyCode, key.flags);
            return;
    }
}

void CGEventInjector::postKeystroke(std::uint16_t keyCode, CGEventFlags flags) {
    auto down = windowServer_->createKeyboardEvent(nullptr, keyCode, true);
    auto up = windowServer_->createKeyboardEvent(nullptr, keyCode, false);
    // Both events must exist before either is posted; a down without its up would leave the key
    // pressed.
    if (!down || !up) {
        logCreationFailure("postKeystroke");
        return;
    }
    // The chord's modifiers travel only as flags on these two events; no separate modifier key
    // presses are posted.
    down->setFlags(flags);
    up->setFlags(flags);
    const CGEvent pair[2] = {*down, *up};
    eventPoster_->post(pair);
}

void CGEventInjector::postRightClick(CGPoint point) {
    postButtonClick(CGEventType::rightMouseDown, CGEventType::rightMouseUp, CGMouseButton::right, point,
                    "postRightClick");
}

void CGEventInjector::postMiddleClick(CGPoint point) {
    postButtonClick(CGEventType::otherMouseDown, CGEventType::otherMouseUp, CGMouseButton::center, point,
                    "postMiddleClick");
}

void CGEventInjector::postButtonClick(CGEventType downType, CGEventType upType, CGMouseButton button,
                                      CGPoint point, std::string_view logName) {
    auto down = windowServer_->createMouseEvent(nullptr, downType, point, button);
    auto up = windowServer_->createMouseEvent(nullptr, upType, point, button);
    if (!down || !up) {
        logCreationFailure(logName);
        return;
    }
    // Down and up share one number so that they read as the same click. It is drawn only after
    // both events exist, so a failed creation uses up no number; without a number the field is
    // left alone.
    if (const std::optional<std::int64_t> number = nextMouseEventNumber()) {
        down->setIntegerValueField(platform::CGEventField::mouseEventNumber, *number);
        up->setIntegerValueField(platform::CGEventField::mouseEventNumber, *number);
    }
    const CGEvent pair[2] = {*down, *up};
    eventPoster_->post(pair);
}

}  // namespace quillcast
