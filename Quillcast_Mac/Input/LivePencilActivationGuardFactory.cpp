#include "Quillcast_Mac/Input/LivePencilActivationGuardFactory.hpp"

#include "Quillcast_Mac/Input/LivePencilActivationInputGuard.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

LivePencilActivationGuardFactory::LivePencilActivationGuardFactory(
    std::shared_ptr<platform::CGEventTaps> taps, std::shared_ptr<platform::ThreadStarter> threads,
    std::shared_ptr<platform::DispatchQueue> mainQueue)
    : taps_(std::move(taps)), threads_(std::move(threads)), mainQueue_(std::move(mainQueue)) {
    QC_PRECONDITION(taps_ && threads_ && mainQueue_,
                    "the guard factory needs taps, threads and a main queue");
}

std::shared_ptr<PencilActivationInputGuard> LivePencilActivationGuardFactory::makeGuard(
    PencilActivationRecords::SourceIdentity source, Invalidated invalidated) {
    if (active_ && !active_->isFinished()) return nullptr;
    auto guard =
        LivePencilActivationInputGuard::start(source, std::move(invalidated), *taps_, *threads_, mainQueue_);
    if (guard) active_ = guard;
    return guard;
}

}  // namespace quillcast
