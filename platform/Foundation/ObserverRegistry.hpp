// The thread-safe observer list behind NotificationCenter and UserDefaults: observers are added from
// any thread and each gets a Subscription that removes it. A poster selects the matching observers
// under the lock and calls them outside it, checking `active` just before each call, so an observer
// cancelled meanwhile is skipped (one already running on another thread finishes).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Foundation/Subscription.hpp"

namespace quillcast::platform {

template <class Observer>
class ObserverRegistry {
public:
    struct Entry {
        explicit Entry(Observer o) : observer(std::move(o)) {}
        const Observer observer;
        std::atomic<bool> active{true};
    };

    ObserverRegistry() = default;
    ObserverRegistry(const ObserverRegistry&) = delete;
    ObserverRegistry& operator=(const ObserverRegistry&) = delete;

    Subscription add(Observer observer) {
        auto entry = std::make_shared<Entry>(std::move(observer));
        {
            std::lock_guard lock(state_->mutex);
            state_->entries.push_back(entry);
        }
        return Subscription([weakState = std::weak_ptr<State>(state_), weakEntry = std::weak_ptr<Entry>(entry)] {
            auto entry = weakEntry.lock();
            if (!entry) return;
            entry->active = false;
            if (auto state = weakState.lock()) {
                std::lock_guard lock(state->mutex);
                std::erase(state->entries, entry);
            }
        });
    }

    // The observers for which `match(observer)` holds, in the order they were added.
    template <class Match>
    std::vector<std::shared_ptr<Entry>> select(Match&& match) const {
        std::vector<std::shared_ptr<Entry>> selected;
        std::lock_guard lock(state_->mutex);
        for (const auto& entry : state_->entries) {
            if (match(entry->observer)) selected.push_back(entry);
        }
        return selected;
    }

    std::size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->entries.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;  // guarded by mutex
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillcast::platform
