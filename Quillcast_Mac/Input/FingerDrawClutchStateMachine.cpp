/*
 * Translates finger samples into pointer actions while tracking the contact and its stroke. Each
 * call reads the flags left by earlier calls or set from outside, so the order of samples matters.
 */
#include "Quillcast_Mac/Input/FingerDrawClutchStateMachine.hpp"

namespace quillcast {

using Action = FingerDrawClutchAction;

FingerDrawClutchStateMachine::Actions FingerDrawClutchStateMachine::step(const PencilEvent& event) {
    Actions actions;
    switch (event.type) {
        case EventType::move:
            // Inside a contact strokeActive decides, not keyPressed: a clutch change alone does
            // not turn hovering into dragging until strokeActive is set as well.
            if (fingerContactActive) {
                actions.push(strokeActive ? Action::dragMove : Action::hoverMove);
            } else if (keyPressed) {
                // The clutch was held before the finger touched: the contact draws from its first move.
                actions.push(Action::beginStroke);
                actions.push(Action::dragMove);
                fingerContactActive = true;
                contactOwnedStroke = true;
                strokeActive = true;
            } else {
                actions.push(Action::hoverMove);
                fingerContactActive = true;
                contactOwnedStroke = false;
            }
            break;
        case EventType::hoverEnter:
            // A stroke still down is ended before the new contact starts. With the clutch held
            // this yields endStroke, hoverEnter, beginStroke, which fills Actions to its capacity.
            if (strokeActive) actions.push(Action::endStroke);
            actions.push(Action::hoverEnter);
            if (keyPressed) actions.push(Action::beginStroke);
            strokeActive = keyPressed;
            fingerContactActive = true;
            contactStartedWithEnter = true;
            contactOwnedStroke = keyPressed;
            break;
        case EventType::hoverExit:
        case EventType::cancel:
            // A cancel following an exit finds both flags false and asks for nothing, so the exit
            // is not repeated.
            if (!fingerContactActive && !strokeActive) break;
            if (strokeActive) actions.push(Action::endStroke);
            actions.push(Action::hoverExit);
            clearContact();
            break;
        default:
            break;
    }
    return actions;
}

}  // namespace quillcast
