#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"

#include "Quillcast_Mac/Input/PencilActivationWork.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast {

std::shared_ptr<PencilActivationCancellation> LivePencilActivationScheduler::schedule(std::function<void()> work,
                                                                                      double delay) {
    auto token = PencilActivationWork::make();
    platform::DispatchQueue::main()->asyncAfter(platform::DispatchTime::now() + delay,
                                                [token, work = std::move(work)] {
                                                    if (!token->isCancelled()) work();
                                                });
    return token;
}

}  // namespace quillcast
