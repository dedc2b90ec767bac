// The observer list behind ObservableObject and Published: handlers called in the order they were
// added. Every emission carries a number; a handler sees only emissions numbered after the point it
// was added, and an emission skips handlers cancelled before their turn, so handlers may add and
// cancel handlers (themselves included) while being called. Not thread-safe: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Foundation/Subscription.hpp"

namespace quillcast::platform {

template <class... Args>
class SubscriberList {
public:
    using Handler = std::function<void(const Args&...)>;

    SubscriberList() = default;
    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    // The number of the latest emission started with next().
    std::uint64_t current() const { return state_->sequence; }
    // Numbers a new emission.
    std::uint64_t next() { return ++state_->sequence; }

    // The handler will see emissions numbered after current().
    Subscription add(Handler handler) {
        auto entry = std::make_shared<Entry>(Entry{std::move(handler), true, state_->sequence});
        state_->entries.push_back(entry);
        return Subscription([weakState = std::weak_ptr<State>(state_), weakEntry = std::weak_ptr<Entry>(entry)] {
            auto entry = weakEntry.lock();
            if (!entry) return;
            entry->active = false;
            if (auto state = weakState.lock(); state && state->emitting == 0) prune(*state);
        });
    }

    // Calls the handlers added before emission `number` that are still active when their turn comes.
    void deliver(std::uint64_t number, const Args&... args) {
        auto state = state_;  // a handler may destroy the owner of this list
        ++state->emitting;
        struct Done {
            State& state;
            ~Done() {
                if (--state.emitting == 0) prune(state);
            }
        } done{*state};
        auto snapshot = state->entries;
        for (auto& entry : snapshot) {
            if (entry->active && entry->since < number) entry->handler(args...);
        }
    }

    std::size_t size() const {
        std::size_t n = 0;
        for (auto& entry : state_->entries) n += entry->active ? 1 : 0;
        return n;
    }

private:
    struct Entry {
        Handler handler;
        bool active;
        std::uint64_t since;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> entries;
        std::size_t emitting = 0;
        std::uint64_t sequence = 0;
    };

    static void prune(State& state) {
        std::erase_if(state.entries, [](const auto& entry) { return !entry->active; });
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillcast::platform
