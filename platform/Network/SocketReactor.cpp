#include "platform/Network/SocketReactor.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/Network/NWError.hpp"

namespace quillcast::platform {

SocketReactor& SocketReactor::shared() {
    static SocketReactor* reactor = new SocketReactor();  // lives as long as the process, as does its thread
    return *reactor;
}

SocketReactor::SocketReactor() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw NWError::posix(errno);
    std::thread([this] { run(); }).detach();
}

std::uint64_t SocketReactor::add(int fd, std::weak_ptr<Target> target) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextID_++;
        targets_.emplace(id, std::move(target));
    }
    epoll_event event{};
    event.events = 0;  // armed later, one wake at a time
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        int error = errno;
        std::lock_guard lock(mutex_);
        targets_.erase(id);
        throw NWError::posix(error);
    }
    return id;
}

void SocketReactor::arm(std::uint64_t id, int fd) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = id;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
}

void SocketReactor::remove(std::uint64_t id, int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard lock(mutex_);
    targets_.erase(id);
}

void SocketReactor::run() {
    pthread_setname_np(pthread_self(), "qc-net-reactor");
    epoll_event events[64];
    while (true) {
        int n = ::epoll_wait(epoll_, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<Target> target;
            {
                std::lock_guard lock(mutex_);
                auto it = targets_.find(events[i].data.u64);
                if (it != targets_.end()) target = it->second.lock();
            }
            if (target) target->readable();
        }
    }
}

}  // namespace quillcast::platform
