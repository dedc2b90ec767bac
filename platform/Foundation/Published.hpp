// An observable property of an ObservableObject. A write, in this order: sends the owner's will-change
// notice (the property still holds the old value), stores the new value, runs the property's did-set
// rule with the old value, then delivers the new value to every subscriber. Every write notifies, also
// one that stores an equal value. Subscribers should use the value handed to them.
//
// Re-entrancy: subscribers may subscribe, cancel and write during a delivery. A write made during a
// delivery stores at once and is delivered after the current one has reached every subscriber, so all
// subscribers see the values in the order they were written and the last value delivered is the value
// held. Main thread only (not thread-safe), like the owner.
//
// Teardown: a will-change handler, the did-set rule or a subscriber may release the last reference to
// the owner. The write then stops where it is: nothing more is stored or delivered, and nothing of the
// destroyed property is touched (the delivery state lives in a block of its own, as the subscriber
// list's does).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "platform/Foundation/ObservableObject.hpp"
#include "platform/Foundation/SubscriberList.hpp"
#include "platform/Foundation/Subscription.hpp"

namespace quillcast::platform {

// Whether subscribing delivers the value held at that moment.
enum class CurrentValue { deliver, skip };

template <class T>
class Published {
public:
    using Handler = std::function<void(const T&)>;
    // Runs after each store, with the previous value.
    using DidSet = std::function<void(const T& oldValue)>;

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    explicit Published(ObservableObject& owner, T initial = T{}, DidSet didSet = {})
        : owner_(&owner), value_(std::move(initial)), didSet_(std::move(didSet)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;
    ~Published() { delivery_->alive = false; }

    const T& get() const { return value_; }

    void set(T value) {
        auto delivery = delivery_;
        if (owner_) owner_->sendObjectWillChange();
        if (!delivery->alive) return;
        T old = std::exchange(value_, std::move(value));
        afterStore(std::move(delivery), old);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // In-place modification: `mutate` receives the stored value; the write is then announced and
    // delivered like set().
    template <class F>
    void modify(F&& mutate) {
        auto delivery = delivery_;
        if (owner_) owner_->sendObjectWillChange();
        if (!delivery->alive) return;
        T old = value_;
        std::forward<F>(mutate)(value_);
        afterStore(std::move(delivery), old);
    }

    // The handler receives every later write, and first the current value unless told to skip it.
    Subscription subscribe(Handler handler, CurrentValue current = CurrentValue::deliver) {
        Handler first = current == CurrentValue::deliver ? handler : Handler{};
        Subscription subscription = subscribers_.add(std::move(handler));
        if (first) {
            T held = value_;  // the handler may release the owner, and the value with it
            first(held);
        }
        return subscription;
    }

    std::size_t subscriberCount() const { return subscribers_.size(); }

private:
    struct Pending {
        std::uint64_t number;
        T value;
    };
    // Outlives the property while a write is being delivered.
    struct Delivery {
        std::deque<Pending> pending;
        bool delivering = false;
        bool alive = true;
    };

    // Runs on a stack that holds `delivery`; `this` may be gone after every call out.
    void afterStore(std::shared_ptr<Delivery> delivery, const T& old) {
        delivery->pending.push_back(Pending{subscribers_.next(), value_});
        if (didSet_) didSet_(old);
        if (!delivery->alive || delivery->delivering) return;  // gone, or the outer write's loop delivers it
        delivery->delivering = true;
        struct Done {
            Delivery& delivery;
            ~Done() {
                delivery.delivering = false;
                delivery.pending.clear();  // non-empty only when a subscriber threw or the property went
            }
        } done{*delivery};
        while (delivery->alive && !delivery->pending.empty()) {
            Pending next = std::move(delivery->pending.front());
            delivery->pending.pop_front();
            subscribers_.deliver(next.number, next.value);  // checked alive; deliver() keeps its own state
        }
    }

    ObservableObject* owner_ = nullptr;
    T value_;
    DidSet didSet_;
    SubscriberList<T> subscribers_;
    std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
};

}  // namespace quillcast::platform
