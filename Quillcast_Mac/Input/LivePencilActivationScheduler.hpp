// Schedules pencil activation steps on the main queue of the executor current when it is asked.
#pragma once

#include "Quillcast_Mac/Input/PencilActivationScheduling.hpp"

namespace quillcast {

class LivePencilActivationScheduler final : public PencilActivationScheduling {
  public:
    // A new PencilActivationWork; the main queue runs `work` after `delay` seconds (asyncAfter from
    // the current dispatch time, a positive delay at least one nanosecond) unless the work was
    // cancelled by then. A cancelled step's closure is released when its time comes. Main thread.
    std::shared_ptr<PencilActivationCancellation> schedule(std::function<void()> work, double delay) override;
};

}  // namespace quillcast
