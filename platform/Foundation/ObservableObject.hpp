// Base of reference objects with published state (coordinator, transports, update checker): every
// Published property of the object sends the object's will-change notice before it stores a new value,
// so a view can schedule one refresh for many changes. Main thread only, like the state it guards.
#pragma once

#include <functional>

#include "platform/Foundation/SubscriberList.hpp"
#include "platform/Foundation/Subscription.hpp"

namespace quillcast::platform {

class ObservableObject {
public:
    ObservableObject() = default;
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;
    virtual ~ObservableObject() = default;

    // The handler runs before each change of a published property, while the property still holds its
    // old value. It is not called for the notice being sent when it subscribes.
    Subscription subscribeObjectWillChange(std::function<void()> handler) { return willChange_.add(std::move(handler)); }
    // Sends the notice now (Published does this on every write; owners may for other state).
    void sendObjectWillChange() { willChange_.deliver(willChange_.next()); }

private:
    SubscriberList<> willChange_;
};

}  // namespace quillcast::platform
