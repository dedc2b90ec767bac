// Makes input guards for pencil activation holds. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Quillcast_Mac/Input/PencilActivationInputGuard.hpp"
#include "Quillcast_Mac/Input/PencilActivationRecords.hpp"

namespace quillcast {

class PencilActivationGuarding {
  public:
    using Records = PencilActivationRecords;
    using Invalidated = std::function<void(const std::string& reason)>;

    virtual ~PencilActivationGuarding() = default;
    // A started guard that lets `source`'s own events pass and calls `invalidated` once, on the main
    // queue, when it sees anything else ("foreignInput") or is switched off ("inputGuardDisabled").
    // Null when no guard can run now.
    virtual std::shared_ptr<PencilActivationInputGuard> makeGuard(
        PencilActivationRecords::SourceIdentity source, Invalidated invalidated) = 0;
};

}  // namespace quillcast
