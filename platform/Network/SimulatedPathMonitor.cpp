#include "platform/Network/SimulatedPathMonitor.hpp"

namespace quillcast::platform {

void SimulatedPathMonitor::start(std::shared_ptr<DispatchQueue> queue) {
    if (queue_ || cancelled_) return;
    queue_ = std::move(queue);
    if (path_) report(*path_);
}

void SimulatedPathMonitor::cancel() {
    cancelled_ = true;
    handler_ = nullptr;
}

void SimulatedPathMonitor::report(NWPath path) {
    if (!queue_ || cancelled_) return;
    std::weak_ptr<SimulatedPathMonitor> weak = weak_from_this();
    queue_->async([weak, path = std::move(path)] {
        if (auto self = weak.lock()) self->deliver(path);
    });
}

void SimulatedPathMonitor::deliver(const NWPath& path) {
    if (cancelled_) return;
    reported_ = path;
    path_ = path;
    // Through a copy: the handler may cancel this monitor or release it.
    auto self = shared_from_this();
    UpdateHandler handler = handler_;
    if (handler) handler(path);
}

}  // namespace quillcast::platform
