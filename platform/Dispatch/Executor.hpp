// Where queues run and time comes from. Code asks `Executor::current()`, which is the live executor
// unless the calling thread has installed another one (a ManualExecutor in a test installs itself on
// its thread for its lifetime, so other tests never see it).
#pragma once

#include <memory>
#include <string>

#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast::platform {

class Executor {
public:
    virtual ~Executor() = default;
    virtual DispatchClock& clock() = 0;
    virtual std::shared_ptr<DispatchQueue> mainQueue() = 0;
    virtual std::shared_ptr<DispatchQueue> makeQueue(std::string label, DispatchQoS qos) = 0;

    static Executor& current();

protected:
    // Makes `executor` current on this thread until the returned previous one is restored.
    static Executor* installOnThisThread(Executor* executor);
};

}  // namespace quillcast::platform
