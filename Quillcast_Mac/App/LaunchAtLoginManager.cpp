#include "Quillcast_Mac/App/LaunchAtLoginManager.hpp"

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::SMAppService;
using platform::SMAppServiceError;

namespace {

SMAppService::Status initialStatus(const std::shared_ptr<SMAppService>& service) {
    QC_PRECONDITION(service, "a login-item service");
    return service->status();
}

}  // namespace

LaunchAtLoginManager::LaunchAtLoginManager(std::shared_ptr<SMAppService> service,
                                           std::shared_ptr<platform::DispatchQueue> mainQueue)
    : status(*this, initialStatus(service)),
      errorMessage(*this, std::nullopt),
      isChanging(*this, false),
      service_(std::move(service)),
      mainQueue_(std::move(mainQueue)) {
    QC_PRECONDITION(mainQueue_, "a main queue");
}

void LaunchAtLoginManager::setEnabled(bool enabled) {
    // The private flag, set before anything is published, also holds when an observer of the writes
    // below asks again.
    if (requestRunning_) return;
    auto self = weak_from_this().lock();  // observers of the writes below may release the last owner
    requestRunning_ = true;
    const std::uint64_t request = ++request_;
    errorMessage = std::nullopt;
    isChanging = true;
    mainQueue_->async([weak = weak_from_this(), enabled, request] {
        if (auto self = weak.lock()) self->run(enabled, request);
    });
}

void LaunchAtLoginManager::run(bool enabled, std::uint64_t request) {
    if (enabled) {
        std::optional<SMAppServiceError> failure;
        try {
            service_->registerService();
        } catch (const SMAppServiceError& error) {
            failure = error;
        }
        finish(request, failure);
        return;
    }
    // The completion may come on any thread; its result is handled on the main queue.
    service_->unregister(
        [weak = weak_from_this(), queue = mainQueue_, request](std::optional<SMAppServiceError> error) {
            queue->async([weak, request, error = std::move(error)] {
                if (auto self = weak.lock()) self->finish(request, error);
            });
        });
}

// Runs in a block that holds the manager, so observers of these writes may release its owners.
void LaunchAtLoginManager::finish(std::uint64_t request, const std::optional<SMAppServiceError>& error) {
    if (!requestRunning_ || request != request_) return;  // a second completion of an ended request
    if (error) errorMessage = std::string(failurePrefix) + error->what();
    status = service_->status();
    requestRunning_ = false;
    isChanging = false;
}

}  // namespace quillcast
