/*
 * Turns kernel notices about links and addresses into path reports. `start` subscribes a netlink
 * socket and queues a first `refresh`; after that the reactor calls `Wake`, which posts `drain` to
 * the queue, and `drain` empties the socket, arms it again and calls `refresh` if something
 * changed. `refresh` reads the whole interface list anew instead of applying the messages one by
 * one. One mutex guards all the members, and the update handler is called outside it.
 */
#include "platform/Network/LivePathMonitor.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/Network/LiveSocketSupport.hpp"
#include "platform/Network/NetlinkMessages.hpp"
#include "platform/Network/SocketReactor.hpp"

namespace quillcast::platform {

// Called by the reactor, it only posts the work to the queue. It holds the monitor weakly, as the
// monitor owns it through `wake_` and a strong pointer back would keep both alive.
class LivePathMonitor::Wake final : public SocketReactor::Target {
  public:
    explicit Wake(std::weak_ptr<LivePathMonitor> owner) : owner_(std::move(owner)) {}
    void readable() override {
        auto monitor = owner_.lock();
        if (!monitor) return;
        std::shared_ptr<DispatchQueue> queue;
        {
            std::lock_guard lock(monitor->mutex_);
            if (monitor->cancelled_) return;
            queue = monitor->queue_;
        }
        std::weak_ptr<LivePathMonitor> weak = monitor;
        if (queue)
            queue->async([weak] {
                if (auto self = weak.lock()) self->drain();
            });
    }

  private:
    std::weak_ptr<LivePathMonitor> owner_;
};

std::shared_ptr<LivePathMonitor> LivePathMonitor::make() {
    return std::make_shared<LivePathMonitor>();
}

LivePathMonitor::~LivePathMonitor() {
    std::lock_guard lock(mutex_);
    closeSocketLocked();
}

// The caller holds `mutex_`. The reactor must forget the descriptor before it is closed, because
// the system may hand the same number to another socket at once. Setting -1 makes a later call,
// such as the destructor's after `cancel`, do nothing.
void LivePathMonitor::closeSocketLocked() {
    if (fd_ < 0) return;
    SocketReactor::shared().remove(reactorID_, fd_);
    ::close(fd_);
    fd_ = -1;
}

// The handler is not called with a path already reported; one set late hears of the next change
// and can read `currentPath` until then.
void LivePathMonitor::setUpdateHandler(UpdateHandler handler) {
    std::lock_guard lock(mutex_);
    if (!cancelled_) handler_ = std::move(handler);
}

void LivePathMonitor::start(std::shared_ptr<DispatchQueue> queue) {
    {
        std::lock_guard lock(mutex_);
        if (started_ || cancelled_) return;
        started_ = true;
        queue_ = queue;
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd >= 0) {
            sockaddr_nl local{};
            local.nl_family = AF_NETLINK;
            // Link changes plus IPv4 and IPv6 address changes: the inputs `readPath` builds on.
            local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
                wake_ = std::make_shared<Wake>(weak_from_this());
                try {
                    reactorID_ = SocketReactor::shared().add(fd, wake_);
                    fd_ = fd;
                    SocketReactor::shared().arm(reactorID_, fd_);
                } catch (...) {
                    ::close(fd);
                }
            } else {
                ::close(fd);
            }
        }
    }
    // Queued after the subscription, so a change before this read is seen by it and a change after
    // it arrives as a message. It is queued without a socket too, which gives the one report.
    std::weak_ptr<LivePathMonitor> weak = weak_from_this();
    queue->async([weak] {
        if (auto self = weak.lock()) self->refresh();
    });
}

void LivePathMonitor::cancel() {
    // Declared before the lock so that it is destroyed after the unlock: what the handler captured
    // may call back into this monitor when released.
    UpdateHandler released;
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    closeSocketLocked();
    released = std::move(handler_);
    handler_ = nullptr;
    queue_.reset();
}

std::optional<NWPath> LivePathMonitor::currentPath() const {
    std::lock_guard lock(mutex_);
    return reported_;
}

void LivePathMonitor::drain() {
    bool changed = false;
    {
        // Held for the whole read, so `cancel` cannot close the descriptor in the middle of it.
        std::lock_guard lock(mutex_);
        if (cancelled_ || fd_ < 0) return;
        std::array<std::uint8_t, 16384> buffer;
        // Reads until the socket is empty, so a burst of messages ends in a single refresh.
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                if (netlink::summarize(std::span(buffer.data(), static_cast<std::size_t>(n)))
                        .interfacesChanged)
                    changed = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The kernel dropped messages for want of room: the interfaces may have changed.
            if (n < 0 && errno == ENOBUFS) {
                changed = true;
                continue;
            }
            break;
        }
        SocketReactor::shared().arm(reactorID_, fd_);
    }
    // Outside the lock, as `refresh` takes the same non-recursive mutex.
    if (changed) refresh();
}

void LivePathMonitor::refresh() {
    NWPath path = readPath();
    UpdateHandler handler;
    {
        std::lock_guard lock(mutex_);
        // `reported_` is empty before the first report, so the first path goes out whatever it
        // holds.
        if (cancelled_ || (reported_ && *reported_ == path)) return;
        reported_ = path;
        handler = handler_;
    }
    // Called on a copy without the lock, so the handler may itself call `cancel` or `currentPath`.
    if (handler) handler(path);
}

NWPath LivePathMonitor::readPath() {
    NWPath path;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return path;
    bool routable = false;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (!i->ifa_name || (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_RUNNING) == 0) continue;
        const bool loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        const std::string name = i->ifa_name;
        const bool hasAddress =
            i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6);
        // Judged before the duplicate check below, because getifaddrs lists an interface once per
        // address. If eth0 comes first with a link-layer entry and then with an IPv4 one, the
        // first adds the interface and the second still makes the path routable.
        if (hasAddress && !loopback) routable = true;
        auto known = std::find_if(path.availableInterfaces.begin(), path.availableInterfaces.end(),
                                  [&](const NWInterface& it) { return it.name == name; });
        if (known != path.availableInterfaces.end()) continue;
        path.availableInterfaces.push_back(
            NWInterface{name, loopback ? NWInterface::Type::loopback : live::typeOfInterface(name),
                        ::if_nametoindex(name.c_str())});
    }
    ::freeifaddrs(list);
    // Ordered by index, whatever order the system listed them in; an interface that vanished
    // before its lookup has index 0 and comes first.
    std::stable_sort(path.availableInterfaces.begin(), path.availableInterfaces.end(),
                     [](const NWInterface& a, const NWInterface& b) { return a.index < b.index; });
    path.status = routable ? NWPath::Status::satisfied : NWPath::Status::unsatisfied;
    return path;
}

}  // namespace quillcast::platform
