// The one thread that waits for live sockets to become readable (epoll). A socket is armed for one
// wake-up at a time; on that wake the reactor calls its target on the reactor thread, and the target
// posts its reading to its own queue. Targets are held weakly, so a socket's owner can go away at any
// time. Process-wide, started on first use, never stopped. Thread-safe; internal to the live stack.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quillcast::platform {

class SocketReactor {
  public:
    class Target {
      public:
        virtual ~Target() = default;
        // The socket became readable (or failed). Runs on the reactor thread: post, don't read.
        virtual void readable() = 0;
    };

    static SocketReactor& shared();

    // Watches `fd` (not armed yet) and returns its registration id. Throws NWError on failure.
    std::uint64_t add(int fd, std::weak_ptr<Target> target);
    // One wake-up when `fd` is readable; a socket already readable wakes at once.
    void arm(std::uint64_t id, int fd);
    // Stops watching; call before closing `fd`. A wake already under way finds no target.
    void remove(std::uint64_t id, int fd);

  private:
    SocketReactor();
    void run();

    int epoll_ = -1;
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::weak_ptr<Target>> targets_;
    std::uint64_t nextID_ = 1;
};

}  // namespace quillcast::platform
