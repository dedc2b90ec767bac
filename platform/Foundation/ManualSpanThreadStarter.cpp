#include "platform/Foundation/ManualSpanThreadStarter.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

bool ManualSpanThreadStarter::detachNewThread(std::string name, std::function<void()> body) {
    auto started = std::make_shared<Started>();
    started->loop = RunLoop::make(RunLoop::Spans::manual);
    auto registry = registry_;
    {
        std::lock_guard lock(registry->mutex);
        if (registry->startFails) return false;
        registry->threads.push_back(started);
    }
    try {
        std::thread([registry, started, name = std::move(name), body = std::move(body)]() mutable {
            Thread::setCurrentName(std::move(name));
            RunLoop::setCurrent(started->loop);
            {
                std::lock_guard lock(registry->mutex);
                started->reportedName = Thread::currentName();
            }
            body();
            body = nullptr;
            RunLoop::setCurrent(nullptr);
            std::lock_guard lock(registry->mutex);
            started->finished = true;
            registry->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(registry->mutex);
        // Another thread may have registered one since: take out exactly this entry.
        std::erase(registry->threads, started);
        return false;
    }
    return true;
}

void ManualSpanThreadStarter::setStartFails(bool fails) {
    std::lock_guard lock(registry_->mutex);
    registry_->startFails = fails;
}

std::size_t ManualSpanThreadStarter::startedCount() const {
    std::lock_guard lock(registry_->mutex);
    return registry_->threads.size();
}

std::shared_ptr<RunLoop> ManualSpanThreadStarter::runLoop(std::size_t index) const {
    std::lock_guard lock(registry_->mutex);
    QC_PRECONDITION(index < registry_->threads.size(), "no such thread");
    return registry_->threads[index]->loop;
}

std::string ManualSpanThreadStarter::reportedName(std::size_t index) const {
    std::lock_guard lock(registry_->mutex);
    QC_PRECONDITION(index < registry_->threads.size(), "no such thread");
    return registry_->threads[index]->reportedName;
}

void ManualSpanThreadStarter::awaitFinished(std::size_t index) const {
    std::unique_lock lock(registry_->mutex);
    QC_PRECONDITION(index < registry_->threads.size(), "no such thread");
    auto started = registry_->threads[index];
    registry_->changed.wait(lock, [&] { return started->finished; });
}

}  // namespace quillcast::platform
