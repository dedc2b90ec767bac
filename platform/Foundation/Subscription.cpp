#include "platform/Foundation/Subscription.hpp"

namespace quillcast::platform {

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
}

void Subscription::cancel() {
    // Cleared before the call, so a cancel that re-enters (an observer dropping its own token) is a no-op.
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
}

SubscriptionSet& SubscriptionSet::operator=(SubscriptionSet&& other) noexcept {
    if (this != &other) {
        cancelAll();
        subscriptions_ = std::move(other.subscriptions_);
        other.subscriptions_.clear();
    }
    return *this;
}

void SubscriptionSet::insert(Subscription subscription) {
    if (subscription.isActive()) subscriptions_.push_back(std::move(subscription));
}

void SubscriptionSet::cancelAll() {
    // Taken out first: a cancel may lead back here (an observer clearing the set it lives in).
    auto taken = std::move(subscriptions_);
    subscriptions_.clear();
    for (auto& subscription : taken) subscription.cancel();
}

}  // namespace quillcast::platform
