// Asks the target application of a hold to come to the front. Main thread.
#pragma once

#include <functional>
#include <memory>

#include "Quillcast_Mac/Input/PencilActivationCancellation.hpp"
#include "Quillcast_Mac/Input/PencilActivationRecords.hpp"

namespace quillcast {

class PencilActivationRequesting {
  public:
    using Records = PencilActivationRecords;
    // Asked once, on the main thread, with the evidence found, before the application is activated;
    // false leaves it untouched.
    using RequestCheckpoint = std::function<bool(Records::WindowEvidence)>;
    // Called once on the main thread: the re-check of the evidence, or an empty one when the attempt
    // failed.
    using Completion = std::function<void(Records::CheckWindow checkWindow)>;

    virtual ~PencilActivationRequesting() = default;
    // Starts an attempt bounded by `deadline` (seconds of system uptime). Null when busy with another
    // attempt or re-check; neither closure is then ever called.
    virtual std::shared_ptr<PencilActivationCancellation> request(const Records::Context& context,
                                                                  double deadline,
                                                                  RequestCheckpoint checkpoint,
                                                                  Completion completion) = 0;
};

}  // namespace quillcast
