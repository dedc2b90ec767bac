// An observable property of an ObservableObject. A write, in this order: sends the owner's will-change
// notice (the property still holds the old value), stores the new value, runs the property's did-set
// rule with the old value, then delivers the new value to every subscriber. Every write notifies, also
// one that stores an equal value. Subscribers should use the value handed to them.
//
// Re-entrancy: subscribers may subscribe, cancel and write during a delivery. A write made during a
// delivery stores at once and is delivered after the current one has reached every subscriber, so all
// subscribers see the values in the order they were written and the last value delivered is the value
// held. Main thread only (not thread-safe), like the owner.
#pragma once

#include <deque>
#include <functional>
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

    const T& get() const { return value_; }

    void set(T value) {
        if (owner_) owner_->sendObjectWillChange();
        T old = std::exchange(value_, std::move(value));
        afterStore(old);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // In-place modification: `mutate` receives the stored value; the write is then announced and
    // delivered like set().
    template <class F>
    void modify(F&& mutate) {
        if (owner_) owner_->sendObjectWillChange();
        T old = value_;
        std::forward<F>(mutate)(value_);
        afterStore(old);
    }

    // The handler receives every later write, and first the current value unless told to skip it.
    Subscription subscribe(Handler handler, CurrentValue current = CurrentValue::deliver) {
        Handler first = current == CurrentValue::deliver ? handler : Handler{};
        Subscription subscription = subscribers_.add(std::move(handler));
        if (first) first(value_);
        return subscription;
    }

    std::size_t subscriberCount() const { return subscribers_.size(); }

private:
    struct Pending {
        std::uint64_t number;
        T value;
    };

    void afterStore(const T& old) {
        pending_.push_back(Pending{subscribers_.next(), value_});
        if (didSet_) didSet_(old);
        if (delivering_) return;  // the outer write's loop delivers it
        delivering_ = true;
        struct Done {
            Published& property;
            ~Done() {
                property.delivering_ = false;
                property.pending_.clear();  // only non-empty when a subscriber threw
            }
        } done{*this};
        while (!pending_.empty()) {
            Pending next = std::move(pending_.front());
            pending_.pop_front();
            subscribers_.deliver(next.number, next.value);
        }
    }

    ObservableObject* owner_ = nullptr;
    T value_;
    DidSet didSet_;
    SubscriberList<T> subscribers_;
    std::deque<Pending> pending_;
    bool delivering_ = false;
};

}  // namespace quillcast::platform
