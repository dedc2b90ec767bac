// A running watch for foreign input during one hold. Cancelling it ends the watch without a report.
#pragma once

#include "Quillcast_Mac/Input/PencilActivationCancellation.hpp"

namespace quillcast {

class PencilActivationInputGuard : public PencilActivationCancellation {
  public:
    // True once the watch is ready and for as long as it has seen nothing foreign. Thread-safe.
    virtual bool isValid() const = 0;
};

}  // namespace quillcast
