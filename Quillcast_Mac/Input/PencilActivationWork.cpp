/*
 * Guards one cancellation flag with a mutex; once set, it is never cleared.
 */
#include "Quillcast_Mac/Input/PencilActivationWork.hpp"

namespace quillcast {

void PencilActivationWork::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

bool PencilActivationWork::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

}  // namespace quillcast
