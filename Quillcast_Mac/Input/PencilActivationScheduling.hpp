// Runs pencil activation steps later on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "Quillcast_Mac/Input/PencilActivationCancellation.hpp"

namespace quillcast {

class PencilActivationScheduling {
  public:
    virtual ~PencilActivationScheduling() = default;
    // Runs `work` on the main queue `delay` seconds from now unless the answer was cancelled first.
    virtual std::shared_ptr<PencilActivationCancellation> schedule(std::function<void()> work,
                                                                   double delay) = 0;
};

}  // namespace quillcast
