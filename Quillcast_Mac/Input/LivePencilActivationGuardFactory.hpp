// Makes the live input guards, one at a time: while the last guard's thread still runs, no new guard
// is made. Main thread.
#pragma once

#include <memory>

#include "Quillcast_Mac/Input/PencilActivationGuarding.hpp"

namespace quillcast {

namespace platform {
class CGEventTaps;
class DispatchQueue;
class ThreadStarter;
}  // namespace platform

class LivePencilActivationInputGuard;

class LivePencilActivationGuardFactory final : public PencilActivationGuarding {
  public:
    // Guards tap `taps`, run their threads through `threads` and report on `mainQueue`.
    LivePencilActivationGuardFactory(std::shared_ptr<platform::CGEventTaps> taps,
                                     std::shared_ptr<platform::ThreadStarter> threads,
                                     std::shared_ptr<platform::DispatchQueue> mainQueue);

    std::shared_ptr<PencilActivationInputGuard> makeGuard(PencilActivationRecords::SourceIdentity source,
                                                          Invalidated invalidated) override;

  private:
    std::shared_ptr<platform::CGEventTaps> taps_;
    std::shared_ptr<platform::ThreadStarter> threads_;
    std::shared_ptr<platform::DispatchQueue> mainQueue_;
    std::shared_ptr<LivePencilActivationInputGuard> active_;  // the last guard made
};

}  // namespace quillcast
