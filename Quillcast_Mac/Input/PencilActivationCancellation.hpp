// Cancels one piece of pencil activation work: a scheduled step, an activation request, an input guard.
// Cancelling is final; work already running is not interrupted.
#pragma once

namespace quillcast {

class PencilActivationCancellation {
  public:
    virtual ~PencilActivationCancellation() = default;
    // Thread-safe; cancelling twice is harmless.
    virtual void cancel() = 0;
};

}  // namespace quillcast
