// The cancellation token of one scheduled step or one activation request: a flag set by the core on the
// main thread and read by the work wherever it runs. Thread-safe.
#pragma once

#include <memory>
#include <mutex>

#include "Quillcast_Mac/Input/PencilActivationCancellation.hpp"

namespace quillcast {

class PencilActivationWork final : public PencilActivationCancellation {
  public:
    static std::shared_ptr<PencilActivationWork> make() { return std::make_shared<PencilActivationWork>(); }

    void cancel() override;
    bool isCancelled() const;

  private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

}  // namespace quillcast
