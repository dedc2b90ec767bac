// Process-wide broadcast of named notifications (screen parameters changed, sleep and wake, USB device
// attached, ...). A poster names the notification and may give the sending object and user info; each
// observer matching the name and sender gets it, either synchronously on the poster's thread or as an
// async block on its own queue. Thread-safe: post, observe and cancel from any thread.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/ObserverRegistry.hpp"
#include "platform/Foundation/Subscription.hpp"

namespace quillcast::platform {

class DispatchQueue;

struct Notification {
    using UserInfo = std::map<std::string, std::any, std::less<>>;

    std::string name;
    std::shared_ptr<void> object;  // the sender, or null; observers filter on its identity
    UserInfo userInfo;

    // The user-info entry as a T; null when absent or of another type.
    template <class T>
    const T* info(std::string_view key) const {
        auto found = userInfo.find(key);
        return found == userInfo.end() ? nullptr : std::any_cast<T>(&found->second);
    }
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter();

    // The process's default center.
    static const std::shared_ptr<NotificationCenter>& defaultCenter();

    // Observes notifications named `name` (every name when empty) sent by `object` (any sender when
    // null). With a queue the handler runs as an async block on it; without, synchronously inside
    // post() on the poster's thread. Observers are called in the order they were added. Once the
    // returned token is cancelled, no delivery starts any more, including those already queued; one
    // running on another thread at that moment finishes.
    Subscription addObserver(std::string name, const void* object, std::shared_ptr<DispatchQueue> queue, Handler handler);

    void post(Notification notification);
    void post(std::string name, std::shared_ptr<void> object = nullptr, Notification::UserInfo userInfo = {});

    std::size_t observerCount() const;

private:
    struct Observer {
        std::string name;
        const void* object;
        std::shared_ptr<DispatchQueue> queue;
        Handler handler;
    };
    ObserverRegistry<Observer> observers_;
};

}  // namespace quillcast::platform
