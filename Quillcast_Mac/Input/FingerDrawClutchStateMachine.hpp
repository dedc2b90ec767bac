// The finger and draw-clutch contact state of the input pipeline: whether the clutch key is held, a
// finger touches, the contact began with a hover-enter, a drawing stroke is down and whether the
// contact owns that stroke. The finger gestures step it; session starts and resets clear it. A plain
// value, all false at first.
#pragma once

namespace quillcast {

struct FingerDrawClutchStateMachine {
    bool keyPressed = false;
    bool fingerContactActive = false;
    bool contactStartedWithEnter = false;
    bool strokeActive = false;
    bool contactOwnedStroke = false;

    // Everything but keyPressed back to false.
    void clearContact() {
        fingerContactActive = false;
        contactStartedWithEnter = false;
        strokeActive = false;
        contactOwnedStroke = false;
    }

    friend bool operator==(const FingerDrawClutchStateMachine&,
                           const FingerDrawClutchStateMachine&) = default;
};

}  // namespace quillcast
