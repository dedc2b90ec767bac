// The finger and draw-clutch contact state of the input pipeline: whether the clutch key is held, a
// finger touches, the contact began with a hover-enter, a drawing stroke is down and whether the
// contact owns that stroke. The finger pointer steps it once per sample; clutch changes, session starts
// and resets set it directly. A plain value, all false at first.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "Quillcast_Mac/Input/FingerDrawClutchAction.hpp"
#include "platform/Precondition.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

struct FingerDrawClutchStateMachine {
    // The actions of one step, in order: at most three, held inline so stepping allocates nothing.
    class Actions {
      public:
        static constexpr std::size_t capacity = 3;
        Actions() = default;
        Actions(std::initializer_list<FingerDrawClutchAction> actions) {
            for (FingerDrawClutchAction a : actions) push(a);
        }
        // REQUIRES: fewer than `capacity` actions held.
        void push(FingerDrawClutchAction action) {
            QC_PRECONDITION(count_ < capacity, "a finger step asks for at most three actions");
            items_[count_++] = action;
        }
        const FingerDrawClutchAction* begin() const { return items_.data(); }
        const FingerDrawClutchAction* end() const { return items_.data() + count_; }
        std::size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        friend bool operator==(const Actions& a, const Actions& b) {
            return std::equal(a.begin(), a.end(), b.begin(), b.end());
        }

      private:
        std::array<FingerDrawClutchAction, capacity> items_{};
        std::size_t count_ = 0;
    };

    bool keyPressed = false;
    bool fingerContactActive = false;
    bool contactStartedWithEnter = false;
    bool strokeActive = false;
    bool contactOwnedStroke = false;

    // The actions one finger sample of `event`'s type asks for, updating the state: a first move or a
    // hover-enter starts the contact (as a stroke when the clutch is held), moves hover or drag, and a
    // hover exit or cancel ends the stroke and the contact. Other types do nothing.
    Actions step(const PencilEvent& event);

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
