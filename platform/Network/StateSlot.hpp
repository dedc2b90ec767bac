// The state and state handler of a thread-safe network object (live connection and listener, browser),
// guarded by the owner's own mutex so the rest of its fields stay under the same lock. After the owner
// is cancelled only the cancelled state is reported, and the handler is then released. Handlers run,
// and are released, outside the lock: a handler may drop the last reference to anything.
#pragma once

#include <functional>
#include <mutex>

namespace quillcast::platform {

template <class State>
class StateSlot {
  public:
    using Handler = std::function<void(const State&)>;

    // `cancelled` is the owner's flag, written under `mutex`.
    StateSlot(std::mutex& mutex, const bool& cancelled) : mutex_(mutex), cancelled_(cancelled) {}
    StateSlot(const StateSlot&) = delete;
    StateSlot& operator=(const StateSlot&) = delete;

    // REQUIRES: the mutex is held.
    const State& current() const { return state_; }

    // Replaces the handler unless cancelled. Takes the lock.
    void setHandler(Handler handler) {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        std::swap(handler_, handler);
    }  // the old handler goes here, after the lock

    // Stores the state and runs the handler, unless cancelled (cancelled itself always passes). Takes
    // the lock.
    void report(const State& state) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ && state.kind() != State::Kind::cancelled) return;
            state_ = state;
            handler = handler_;
        }
        if (handler) handler(state);
    }

    // The last report of a started owner: cancelled, then the handler is released. Takes the lock.
    void reportCancelled() {
        report(State::cancelled());
        Handler released;
        std::lock_guard lock(mutex_);
        released.swap(handler_);
    }

    // An owner cancelled before it started: cancelled without a report. REQUIRES: the mutex is held;
    // the caller releases the returned handler after unlocking.
    [[nodiscard]] Handler cancelUnstarted() {
        state_ = State::cancelled();
        Handler released;
        released.swap(handler_);
        return released;
    }

  private:
    std::mutex& mutex_;
    const bool& cancelled_;
    State state_ = State::setup();
    Handler handler_;
};

}  // namespace quillcast::platform
