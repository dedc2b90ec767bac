// Cancel tokens for observers: published properties, user-defaults keys and notifications hand out a
// Subscription, and the observer stays registered until the token is cancelled or destroyed.
// A token is owned by one thread at a time; whether its cancel may run on another thread is the
// issuer's rule (user defaults and notification centers allow any thread, published state the main
// thread only). Cancelling after the issuer is gone is harmless.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace quillcast::platform {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    // Unregisters the observer; later calls do nothing.
    void cancel();
    bool isActive() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// Holds many subscriptions and cancels them all when cleared or destroyed (in the order they were added).
class SubscriptionSet {
public:
    SubscriptionSet() = default;
    SubscriptionSet(SubscriptionSet&&) = default;
    SubscriptionSet& operator=(SubscriptionSet&& other) noexcept;
    SubscriptionSet(const SubscriptionSet&) = delete;
    SubscriptionSet& operator=(const SubscriptionSet&) = delete;
    ~SubscriptionSet() { cancelAll(); }

    void insert(Subscription subscription);
    SubscriptionSet& operator+=(Subscription subscription) {
        insert(std::move(subscription));
        return *this;
    }
    void cancelAll();
    std::size_t size() const { return subscriptions_.size(); }
    bool empty() const { return subscriptions_.empty(); }

private:
    std::vector<Subscription> subscriptions_;
};

}  // namespace quillcast::platform
