#include "platform/Foundation/NotificationCenter.hpp"

#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast::platform {

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() = default;

const std::shared_ptr<NotificationCenter>& NotificationCenter::defaultCenter() {
    static const std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    return center;
}

Subscription NotificationCenter::addObserver(std::string name, const void* object, std::shared_ptr<DispatchQueue> queue,
                                             Handler handler) {
    return observers_.add(Observer{std::move(name), object, std::move(queue), std::move(handler)});
}

void NotificationCenter::post(Notification notification) {
    auto matching = observers_.select([&](const Observer& observer) {
        return (observer.name.empty() || observer.name == notification.name) &&
               (!observer.object || observer.object == notification.object.get());
    });
    if (matching.empty()) return;
    auto shared = std::make_shared<const Notification>(std::move(notification));
    for (const auto& entry : matching) {
        if (entry->observer.queue) {
            entry->observer.queue->async([entry, shared] {
                if (entry->active) entry->observer.handler(*shared);
            });
        } else if (entry->active) {
            entry->observer.handler(*shared);
        }
    }
}

void NotificationCenter::post(std::string name, std::shared_ptr<void> object, Notification::UserInfo userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const { return observers_.size(); }

}  // namespace quillcast::platform
