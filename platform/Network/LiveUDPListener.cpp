/*
 * Accepts datagrams on one bound IPv4 socket and sorts them by sender address, one connection to a
 * peer. After start() registers the reader, control runs in a loop: a reactor wake posts a drain
 * to the listener's queue, and the drain reads and routes datagrams, then arms the reactor again.
 * A datagram from an unknown address goes through accept(), is delivered to the new connection,
 * and then handOver() calls the user's handler. The mutex guards state reached from several
 * threads; the peer table and read buffer are touched only by the drain.
 */
#include "platform/Network/LiveUDPListener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Network/LiveSocketSupport.hpp"
#include "platform/Network/LiveUDPConnection.hpp"
#include "platform/Network/SocketReactor.hpp"

namespace quillcast::platform {

// The listener's socket and its reader, shared with the connections handed out, so those keep
// receiving after the listener is cancelled or released. Reads on the listener's queue.
class LiveUDPListener::Demux final : public LiveUDPConnection::SharedSocket,
                                     public SocketReactor::Target,
                                     public std::enable_shared_from_this<LiveUDPListener::Demux> {
  public:
    Demux(int fd, bool stamps) : SharedSocket(fd), stamps_(stamps) {}
    ~Demux() override {
        // The reactor must drop the descriptor before the base destructor closes it, or its number
        // could be reused while still registered. An ID of 0 means begin() never registered it.
        if (reactorID_ != 0) SocketReactor::shared().remove(reactorID_, fd);
    }

    void begin(std::shared_ptr<DispatchQueue> queue, std::weak_ptr<LiveUDPListener> listener) {
        {
            // The queue is stored before arming, because a wake may come on another thread at once
            // and readable() ignores it when there is no queue.
            std::lock_guard lock(mutex_);
            queue_ = std::move(queue);
            listener_ = std::move(listener);
        }
        reactorID_ = SocketReactor::shared().add(fd, weak_from_this());
        SocketReactor::shared().arm(reactorID_, fd);
    }

    void readable() override {
        std::shared_ptr<DispatchQueue> queue;
        {
            std::lock_guard lock(mutex_);
            queue = queue_;
        }
        if (queue) queue->async([self = shared_from_this()] { self->drain(); });
    }

  private:
    struct Peer {
        sockaddr_storage address;
        socklen_t length;
        std::weak_ptr<LiveUDPConnection> connection;
    };

    void drain() {
        // At most 64 reads in one turn, failed and oversized ones included, so a busy socket can't
        // keep the queue from its other work.
        for (int round = 0; round < 64; ++round) {
            sockaddr_storage from{};
            iovec io{buffer_.data(), buffer_.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            ssize_t n;
            do n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_TRUNC);
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                continue;  // an ICMP error for some peer; the socket goes on
            }
            // MSG_TRUNC makes recvmsg return the real length: 65537 bytes would exceed the
            // 65536-byte buffer and be dropped whole, not passed on cut short.
            if (static_cast<std::size_t>(n) > buffer_.size() || (message.msg_flags & MSG_TRUNC)) continue;
            std::optional<std::uint64_t> stamp = stamps_ ? live::receiveTimeOf(message) : std::nullopt;
            route(from, message.msg_namelen, ByteView(buffer_.data(), static_cast<std::size_t>(n)), stamp);
        }
        SocketReactor::shared().arm(reactorID_, fd);
    }

    void route(const sockaddr_storage& from, socklen_t length, ByteView datagram,
               std::optional<std::uint64_t> stamp) {
        // Cancelled and released connections leave the table first. If peer A's connection was
        // cancelled, A's next datagram finds no entry and is treated as a new peer's.
        std::erase_if(peers_, [](const Peer& p) {
            auto c = p.connection.lock();
            return !c || c->isCancelled();
        });
        for (const Peer& p : peers_) {
            // The compared bytes include the port, so one host sending from two ports gets two
            // connections.
            if (p.length == length && std::memcmp(&p.address, &from, length) == 0) {
                if (auto c = p.connection.lock()) c->deliverFromListener(datagram, stamp);
                return;
            }
        }
        std::shared_ptr<LiveUDPListener> listener;
        {
            std::lock_guard lock(mutex_);
            listener = listener_.lock();
        }
        if (!listener) return;
        auto connection = listener->accept(from, length);
        if (!connection) return;
        // The table keeps a weak reference: the connection shares ownership of this object, so a
        // strong one would form a cycle. Delivery comes before the handover, so the connection
        // already has its first datagram when the user gets it.
        peers_.push_back(Peer{from, length, connection});
        connection->deliverFromListener(datagram, stamp);
        listener->handOver(connection);
    }

    const bool stamps_;
    std::mutex mutex_;
    std::shared_ptr<DispatchQueue> queue_;
    std::weak_ptr<LiveUDPListener> listener_;
    std::uint64_t reactorID_ = 0;
    // Owned by the queue.
    std::vector<Peer> peers_;
    std::array<std::uint8_t, LiveUDPConnection::bufferSize> buffer_{};
};

LiveUDPListener::LiveUDPListener(NWParameters parameters, std::uint16_t port,
                                 std::shared_ptr<BonjourRegistry> registry)
    : parameters_(std::move(parameters)), port_(port), registry_(std::move(registry)) {}

std::shared_ptr<LiveUDPListener> LiveUDPListener::make(NWParameters parameters, std::uint16_t port,
                                                       std::shared_ptr<BonjourRegistry> registry, bool lan) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw NWError::posix(errno);
    auto demux = std::make_shared<Demux>(fd, parameters.ipReceiveTime);  // owns fd from here on
    if (parameters.ipReceiveTime) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(lan ? INADDR_ANY : INADDR_LOOPBACK);
    // Both throws below read errno before unwinding releases the demux, so closing the socket
    // can't overwrite the error.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw NWError::posix(errno);
    // With port 0 the kernel picks a free port, so the number is read back; port() and the
    // published service use this one.
    auto bound = live::localPortOf(fd);
    if (!bound) throw NWError::posix(errno);
    auto listener = std::make_shared<LiveUDPListener>(std::move(parameters), *bound, std::move(registry));
    listener->demux_ = std::move(demux);
    listener->lan_ = lan;
    return listener;
}

LiveUDPListener::~LiveUDPListener() {
    if (token_ != 0) registry_->withdraw(token_);
}

NWListener::State LiveUDPListener::state() const {
    std::lock_guard lock(mutex_);
    return slot_.current();
}

void LiveUDPListener::setService(std::optional<Service> service) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    service_ = std::move(service);
    // Before start() the service is only stored; afterwards a change replaces the publication at
    // once, and an empty service withdraws it.
    if (started_) publishLocked();
}

std::optional<NWListener::Service> LiveUDPListener::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}

// The registry tells its observers at once; they only post to their queues, so holding the lock is sound.
void LiveUDPListener::publishLocked() {
    if (lan_) {
        publication_.reset();
        if (service_ && !cancelled_) publication_ = AvahiPublication::make(*service_, port_);
        return;
    }
    if (token_ != 0) {
        registry_->withdraw(token_);
        token_ = 0;
    }
    if (service_ && !cancelled_)
        token_ =
            registry_->publish(service_->name, service_->type, service_->domain, service_->txtRecord, port_);
}

void LiveUDPListener::setStateUpdateHandler(StateHandler handler) {
    slot_.setHandler(std::move(handler));
}

void LiveUDPListener::setNewConnectionHandler(NewConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    // The old handler moves into the parameter, which is destroyed after the lock is released, so
    // its captures' destructors may call back into this listener.
    std::swap(newConnectionHandler_, handler);
}

void LiveUDPListener::start(std::shared_ptr<DispatchQueue> queue) {
    {
        std::lock_guard lock(mutex_);
        if (started_ || cancelled_) return;
        started_ = true;
        queue_ = queue;
    }
    queue->async([self = shared_from_this()] {
        try {
            // Reading begins before publishing, so a client that finds the service reaches a port
            // already being read. If this throws, nothing is published.
            self->demux_->begin(self->queue_, self->weak_from_this());
        } catch (const NWError& error) {
            self->report(State::failed(error));
            return;
        }
        {
            std::lock_guard lock(self->mutex_);
            // cancel() may have run between start() and this block; it has already withdrawn
            // everything, so publishing now would outlast it.
            if (self->cancelled_) return;
            self->publishLocked();
        }
        self->report(State::ready());
    });
}

void LiveUDPListener::cancel() {
    std::shared_ptr<DispatchQueue> queue;
    // Declared outside the locked block, so the dropped handlers and their captures are destroyed
    // after the mutex is released.
    NewConnectionHandler droppedConnections;
    StateHandler droppedState;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        if (token_ != 0) registry_->withdraw(token_);
        token_ = 0;
        publication_.reset();
        droppedConnections.swap(newConnectionHandler_);
        queue = queue_;
        if (!queue) droppedState = slot_.cancelUnstarted();
    }
    if (!queue) return;
    queue->async([self = shared_from_this()] { self->slot_.reportCancelled(); });
}

void LiveUDPListener::report(const State& state) {
    slot_.report(state);
}

std::shared_ptr<LiveUDPConnection> LiveUDPListener::accept(const sockaddr_storage& peer, socklen_t length) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || !newConnectionHandler_) return nullptr;
    }
    return LiveUDPConnection::makeForListener(live::endpointOf(peer), parameters_, demux_, peer, length,
                                              registry_);
}

void LiveUDPListener::handOver(std::shared_ptr<LiveUDPConnection> connection) {
    NewConnectionHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        // Copied under the lock and called outside it, so the handler may call cancel() or
        // setService() without deadlock. If cancel() came after accept(), the connection is not
        // handed over.
        handler = newConnectionHandler_;
    }
    if (handler) handler(std::move(connection));
}

}  // namespace quillcast::platform
