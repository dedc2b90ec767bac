#include "platform/Foundation/NotificationCenter.hpp"

#include <atomic>

#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast::platform {

struct NotificationCenter::Observer {
    std::string name;
    const void* object;
    std::shared_ptr<DispatchQueue> queue;
    Handler handler;
    std::atomic<bool> active{true};

    bool matches(const Notification& notification) const {
        return (name.empty() || name == notification.name) && (!object || object == notification.object.get());
    }
};

struct NotificationCenter::State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;  // guarded by mutex
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

const std::shared_ptr<NotificationCenter>& NotificationCenter::defaultCenter() {
    static const std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    return center;
}

Subscription NotificationCenter::addObserver(std::string name, const void* object, std::shared_ptr<DispatchQueue> queue,
                                             Handler handler) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->object = object;
    observer->queue = std::move(queue);
    observer->handler = std::move(handler);
    {
        std::lock_guard lock(state_->mutex);
        state_->observers.push_back(observer);
    }
    return Subscription([weakState = std::weak_ptr<State>(state_), weakObserver = std::weak_ptr<Observer>(observer)] {
        auto observer = weakObserver.lock();
        if (!observer) return;
        observer->active = false;
        if (auto state = weakState.lock()) {
            std::lock_guard lock(state->mutex);
            std::erase(state->observers, observer);
        }
    });
}

void NotificationCenter::post(Notification notification) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& observer : state_->observers) {
            if (observer->matches(notification)) matching.push_back(observer);
        }
    }
    if (matching.empty()) return;
    auto shared = std::make_shared<const Notification>(std::move(notification));
    for (const auto& observer : matching) {
        if (observer->queue) {
            observer->queue->async([observer, shared] {
                if (observer->active) observer->handler(*shared);
            });
        } else if (observer->active) {
            observer->handler(*shared);
        }
    }
}

void NotificationCenter::post(std::string name, std::shared_ptr<void> object, Notification::UserInfo userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->observers.size();
}

}  // namespace quillcast::platform
