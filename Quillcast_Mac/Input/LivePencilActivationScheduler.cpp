#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"

#include "Quillcast_Mac/Input/PencilActivationWork.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast {

std::shared_ptr<PencilActivationCancellation> LivePencilActivationScheduler::schedule(
    std::function<void()> work, double delay) {
    auto token = PencilActivationWork::make();
    const platform::DispatchTime start = platform::DispatchTime::now();
    platform::DispatchTime when = start + delay;
    // A remaining fraction of a nanosecond rounds to now; the step would then find the clock unmoved
    // and ask again for ever. Any positive delay fires at least one tick later.
    if (delay > 0 && when == start) when.uptimeNanoseconds += 1;
    platform::DispatchQueue::main()->asyncAfter(when, [token, work = std::move(work)] {
        if (!token->isCancelled()) work();
    });
    return token;
}

}  // namespace quillcast
