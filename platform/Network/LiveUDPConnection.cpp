/*
 * Carries datagrams for one peer, over a connected socket of its own or over a listener's shared
 * one. `start` moves the work to the queue, where `open` finds the address, directly or through a
 * service lookup, and `connectTo` makes the socket and reports ready. Receives wait in a list
 * until `drain` pairs them with datagrams; when the socket runs dry, the reactor's wake posts the
 * next drain. The mutex guards what other threads touch, while the descriptor, the buffer and the
 * lookup operations are used on the queue without it. `cancel` therefore sets its flag at once but
 * leaves the teardown to the queue.
 */
#include "platform/Network/LiveUDPConnection.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Network/LiveSocketSupport.hpp"

namespace quillcast::platform {

namespace {

// The address as a numeric host endpoint ("192.0.2.1", "fe80::1%eth0"); none when it has no text.
std::optional<NWEndpoint> numericEndpoint(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port,
                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return std::nullopt;
    // NI_NUMERICSERV makes the port text plain digits from 0 to 65535, so the parse and the cast
    // cannot fail.
    return NWEndpoint::hostPort(host, static_cast<std::uint16_t>(std::stoi(port)));
}

}  // namespace

class LiveUDPConnection::Wake final : public SocketReactor::Target {
  public:
    explicit Wake(std::weak_ptr<LiveUDPConnection> owner) : owner_(std::move(owner)) {}
    // The reactor thread lets go of the connection before the drain is posted: a completion that drops
    // the last reference from the queue then releases the connection there and then.
    void readable() override {
        std::shared_ptr<DispatchQueue> queue;
        std::shared_ptr<DispatchWorkItem> drain;
        {
            auto connection = owner_.lock();
            if (!connection) return;
            std::lock_guard lock(connection->mutex_);
            if (connection->cancelled_) return;
            queue = connection->queue_;
            drain = connection->drainItem_;
        }
        // `drainScheduled_` is not touched here: it has stayed set since the drain that armed the
        // socket.
        if (queue) queue->async(std::move(drain));
    }

  private:
    std::weak_ptr<LiveUDPConnection> owner_;
};

// Runs when the last holder lets go, so one connection closing leaves the descriptor open for the
// others.
LiveUDPConnection::SharedSocket::~SharedSocket() {
    ::close(fd);
}

LiveUDPConnection::LiveUDPConnection(NWEndpoint endpoint, NWParameters parameters,
                                     std::shared_ptr<BonjourRegistry> registry,
                                     std::shared_ptr<DNSService> dns)
    : endpoint_(std::move(endpoint)),
      parameters_(std::move(parameters)),
      registry_(std::move(registry)),
      dns_(std::move(dns)) {}

std::shared_ptr<LiveUDPConnection> LiveUDPConnection::make(NWEndpoint endpoint, NWParameters parameters,
                                                           std::shared_ptr<BonjourRegistry> registry,
                                                           std::shared_ptr<DNSService> dns) {
    return std::make_shared<LiveUDPConnection>(std::move(endpoint), std::move(parameters),
                                               std::move(registry), std::move(dns));
}

std::shared_ptr<LiveUDPConnection> LiveUDPConnection::makeForListener(
    NWEndpoint endpoint, NWParameters parameters, std::shared_ptr<SharedSocket> socket,
    const sockaddr_storage& peer, socklen_t peerLength, std::shared_ptr<BonjourRegistry> registry) {
    // No lock for the fields set here: nobody else has the connection yet. They must be in place
    // before `start`, as `open` decides by `shared_` which way to go.
    auto connection = make(std::move(endpoint), std::move(parameters), std::move(registry));
    connection->shared_ = std::move(socket);
    connection->peer_ = peer;
    connection->peerLength_ = peerLength;
    return connection;
}

LiveUDPConnection::~LiveUDPConnection() {
    // Every queued block holds the connection, so nothing else can be using the socket now.
    closeSocket();
}

NWConnection::State LiveUDPConnection::state() const {
    std::lock_guard lock(mutex_);
    return slot_.current();
}

void LiveUDPConnection::setStateUpdateHandler(StateHandler handler) {
    slot_.setHandler(std::move(handler));
}

void LiveUDPConnection::start(std::shared_ptr<DispatchQueue> queue) {
    {
        std::lock_guard lock(mutex_);
        // A connection starts once; a second call, or one after `cancel`, does nothing.
        if (started_ || cancelled_) return;
        started_ = true;
        queue_ = queue;
        // One item for every drain: at most one is queued at a time, and reusing it costs no allocation
        // per wake. It holds the connection weakly, so a queued drain never keeps it alive.
        drainItem_ = DispatchWorkItem::make([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drain();
        });
    }
    // Holds the connection strongly, so it lives until it has opened even if the caller drops it.
    queue->async([self = shared_from_this()] {
        self->report(State::preparing());
        self->open();
    });
}

// False before `start`, when there is no queue yet.
bool LiveUDPConnection::onQueue() const {
    std::lock_guard lock(mutex_);
    return queue_ && queue_->isCurrent();
}

void LiveUDPConnection::open() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
    }
    // The listener's socket is already bound and receiving, so there is nothing to look up or
    // connect.
    if (shared_) {
        auto path = live::pathOfSocket(shared_->fd);
        {
            std::lock_guard lock(mutex_);
            path_ = std::move(path);
        }
        report(State::ready());
    } else {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (const NWEndpoint::Service* service = endpoint_.asService()) {
            if (dns_) return resolveService(*service);  // connects once the host's address is known
            auto entry = registry_->resolve(*service);
            // A registry entry supplies only a port; the service is dialled on this host's
            // loopback address.
            if (!entry || !entry->port || !live::resolveHost("127.0.0.1", *entry->port, address, length)) {
                report(State::waiting(NWError::dns(NWError::dnsNoSuchRecord)));
                return;
            }
        } else {
            const NWEndpoint::HostPort& host = *endpoint_.asHostPort();
            if (!live::resolveHost(host.host, host.port, address, length)) {
                report(State::waiting(NWError::dns(NWError::dnsNoSuchRecord)));
                return;
            }
        }
        return connectTo(address, length);
    }
    std::lock_guard lock(mutex_);
    // Receives and listener datagrams that came before ready scheduled nothing, so the first drain
    // for them starts here. The state is checked again because the handler may have cancelled
    // during the report.
    if (!cancelled_ && slot_.current().isReady() && receiveHead_ != receives_.size()) scheduleDrainLocked();
}

// Runs on the queue. A failure to make or register the socket reports failed, while a refused
// connect, such as one without a route, reports waiting. Each early return after the socket exists
// closes it first.
void LiveUDPConnection::connectTo(const sockaddr_storage& address, socklen_t length) {
    int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report(State::failed(NWError::posix(errno)));
        return;
    }
    if (parameters_.ipReceiveTime) {
        // The result is not needed: without stamps `receiveTimeOf` finds none and the receive time
        // stays empty.
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    int rc;
    // Connecting a UDP socket sends nothing. It fixes the peer, so plain `send` works and
    // datagrams from other senders are filtered out, and it picks the local address that
    // `pathOfSocket` reads below.
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        ::close(fd);
        report(State::waiting(NWError::posix(error)));
        return;
    }
    auto wake = std::make_shared<Wake>(weak_from_this());
    try {
        reactorID_ = SocketReactor::shared().add(fd, wake);
    } catch (const NWError& error) {
        ::close(fd);
        report(State::failed(error));
        return;
    }
    // Descriptor, wake and buffer are all set before ready is reported, since from then on
    // `sendNow` and `drain` use them without a further check.
    fd_ = fd;
    wake_ = std::move(wake);
    buffer_ = std::make_unique<std::array<std::uint8_t, bufferSize>>();
    auto path = live::pathOfSocket(fd);
    if (endpoint_.asHostPort())
        path.remoteEndpoint = endpoint_;
    else if (dns_)
        path.remoteEndpoint = numericEndpoint(address, length);  // where the service resolved to
    auto port = live::localPortOf(fd);
    {
        std::lock_guard lock(mutex_);
        path_ = std::move(path);
        localPort_ = port;
    }
    report(State::ready());
    std::lock_guard lock(mutex_);
    // Starts the first drain for receives asked for before the connection was ready.
    if (!cancelled_ && slot_.current().isReady() && receiveHead_ != receives_.size()) scheduleDrainLocked();
}

// On the queue. The first interface whose answer names a host and a port wins; its host's first
// address is dialled. An unreachable daemon leaves the connection waiting with a DNS error.
void LiveUDPConnection::resolveService(const NWEndpoint::Service& service) {
    std::weak_ptr<LiveUDPConnection> weak = weak_from_this();
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
    }
    auto [error, operation] =
        dns_->resolve(0, 0, service.name, service.type, service.domain.value_or("local."),
                      [weak](const DNSService::ResolveReplyData& reply) {
                          if (auto self = weak.lock()) self->serviceResolved(reply);
                      });
    // Replies are to arrive on the connection's queue, where the lookup members are used without a
    // lock. A failure here is treated like a failure to start the lookup.
    if (error == DNSService::noError && operation) error = operation->setDispatchQueue(queue);
    if (error != DNSService::noError || !operation) {
        if (operation) operation->deallocate();
        report(
            State::waiting(NWError::dns(error == DNSService::serviceNotRunning ? NWError::dnsServiceNotRunning
                                                                               : NWError::dnsNoSuchRecord)));
        return;
    }
    resolving_ = std::move(operation);
}

void LiveUDPConnection::serviceResolved(const DNSService::ResolveReplyData& reply) {
    // Once an address lookup runs, later answers from other interfaces are ignored.
    if (isCancelled() || lookingUp_ || !resolving_) return;
    // A port of 0 cannot be dialled, so such an answer is passed over and the next one is awaited.
    if (reply.error != DNSService::noError || !reply.hostTarget || reply.portNetworkOrder == 0) return;
    const std::uint16_t port = ntohs(reply.portNetworkOrder);
    std::weak_ptr<LiveUDPConnection> weak = weak_from_this();
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
    }
    auto [error, operation] =
        dns_->getAddrInfo(0, reply.interfaceIndex, DNSService::protocolIPv4 | DNSService::protocolIPv6,
                          *reply.hostTarget, [weak, port](const DNSService::AddressReplyData& address) {
                              if (auto self = weak.lock()) self->addressFound(address, port);
                          });
    if (error == DNSService::noError && operation) error = operation->setDispatchQueue(queue);
    if (error != DNSService::noError || !operation) {
        if (operation) operation->deallocate();
        return;  // another interface's answer may still come
    }
    lookingUp_ = std::move(operation);
}

void LiveUDPConnection::addressFound(const DNSService::AddressReplyData& reply, std::uint16_t port) {
    // `fd_` is set once a socket is connected, so further addresses of the host change nothing.
    if (isCancelled() || !lookingUp_ || fd_ >= 0) return;
    // Without the add flag the reply tells of an address that went away.
    if (!(reply.flags & DNSService::flagsAdd) || reply.error != DNSService::noError || !reply.address) return;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (reply.address->sa_family == AF_INET) {
        // Works on a copy, as the reply's address is const and the port comes from the earlier
        // service answer.
        auto v4 = *reinterpret_cast<const sockaddr_in*>(reply.address);
        v4.sin_port = htons(port);
        std::memcpy(&address, &v4, sizeof v4);
        length = sizeof v4;
    } else if (reply.address->sa_family == AF_INET6) {
        auto v6 = *reinterpret_cast<const sockaddr_in6*>(reply.address);
        v6.sin6_port = htons(port);
        // A link-local address means nothing without its interface: fe80::1 found on interface 3
        // gets scope 3. A scope already given is kept.
        if (v6.sin6_scope_id == 0 && IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr))
            v6.sin6_scope_id = reply.interfaceIndex;
        std::memcpy(&address, &v6, sizeof v6);
        length = sizeof v6;
    } else {
        return;
    }
    // The address has been copied to a local by now, so `reply` is not needed after the lookups
    // end.
    stopResolving();
    connectTo(address, length);
}

void LiveUDPConnection::stopResolving() {
    if (resolving_) resolving_->deallocate();
    if (lookingUp_) lookingUp_->deallocate();
    resolving_.reset();
    lookingUp_.reset();
}

void LiveUDPConnection::report(const State& state) {
    slot_.report(state);
}

// On the queue the bytes go out before this returns, without a copy. From another thread they are
// copied, because the caller's view may be gone when the block runs. Before `start` or after
// `cancel` the content is dropped and the completion is not called.
void LiveUDPConnection::send(ByteView content, NWSendCompletion completion) {
    if (onQueue()) {
        sendNow(content, completion);
        return;
    }
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || !queue_) return;
        queue = queue_;
    }
    queue->async([self = shared_from_this(), bytes = Bytes(content.begin(), content.end()),
                  completion = std::move(completion)] { self->sendNow(bytes, completion); });
}

void LiveUDPConnection::sendNow(ByteView content, const NWSendCompletion& completion) {
    State::Kind kind;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        kind = slot_.current().kind();
    }
    // ECANCELED tells the sender that the connection has failed for good, ENOTCONN that it is not
    // ready yet.
    if (kind == State::Kind::failed) return completeSend(completion, NWError::posix(ECANCELED));
    if (kind != State::Kind::ready) return completeSend(completion, NWError::posix(ENOTCONN));
    ssize_t sent;
    if (shared_) {
        do
            sent = ::sendto(shared_->fd, content.data(), content.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&peer_), peerLength_);
        while (sent < 0 && errno == EINTR);
    } else {
        // The socket is non-blocking: a full send buffer comes back as EAGAIN and goes to the
        // completion like other errors, without a retry.
        do sent = ::send(fd_, content.data(), content.size(), MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
    }
    completeSend(completion, sent < 0 ? std::optional(NWError::posix(errno)) : std::nullopt);
}

void LiveUDPConnection::completeSend(const NWSendCompletion& completion, std::optional<NWError> error) {
    if (completion.isIdempotent()) return;
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
    }
    if (!queue) return;
    // Posted even when already on the queue, so a handler does not run inside the `send` that
    // caused it. The second check of `cancelled_` keeps it silent if `cancel` came in between.
    queue->async([self = shared_from_this(), handler = completion.handler(), error = std::move(error)] {
        {
            std::lock_guard lock(self->mutex_);
            if (self->cancelled_) return;
        }
        handler(error);
    });
}

void LiveUDPConnection::receiveMessage(ReceiveCompletion completion) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;  // `completion` is released after the lock, by the caller's frame
    // May be called before `start`; the receive then waits until the connection is ready.
    receives_.push_back(std::move(completion));
    if (started_ && slot_.current().isReady()) scheduleDrainLocked();
}

void LiveUDPConnection::deliverFromListener(ByteView datagram, std::optional<std::uint64_t> ipReceiveTime) {
    std::lock_guard lock(mutex_);
    // A full inbox drops the new datagram and keeps the older ones, which bounds the memory a peer
    // can take when nobody receives.
    if (cancelled_ || inbox_.size() >= inboxLimit) return;
    inbox_.push_back(Inbound{Bytes(datagram.begin(), datagram.end()), ipReceiveTime});
    if (started_ && slot_.current().isReady() && receiveHead_ != receives_.size()) scheduleDrainLocked();
}

void LiveUDPConnection::scheduleDrainLocked() {
    // The caller holds `mutex_`. The flag covers a queued drain, a running one and a socket armed
    // at the reactor, so a new receive in any of these posts nothing more.
    if (drainScheduled_ || !queue_) return;
    drainScheduled_ = true;
    queue_->async(drainItem_);
}

// Answers pending receives from the socket (or the listener's inbox) on the queue. A completion that
// asks for the next datagram is answered by this same loop, so a steady stream costs no submission per
// datagram; after a bounded run the loop yields to the queue's other blocks.
void LiveUDPConnection::drain() {
    constexpr int roundsPerBlock = 64;
    for (int round = 0; round < roundsPerBlock; ++round) {
        ByteView content;
        NWReceiveContext context;
        std::optional<NWError> error;
        Read read = Read::datagram;
        {
            std::lock_guard lock(mutex_);
            // The flag is cleared under the same lock that finds no work, so a receive added just
            // after sees it clear and schedules a new drain.
            if (cancelled_ || receiveHead_ == receives_.size() || !slot_.current().isReady()) {
                drainScheduled_ = false;
                return;
            }
            if (shared_) {
                if (inbox_.empty()) {
                    drainScheduled_ = false;
                    return;
                }
                // Moved to a member so that the view given to the completion outlives this block.
                // It holds until the next datagram replaces it, so a completion that wants the
                // bytes for longer must copy them.
                current_ = std::move(inbox_.front().bytes);
                context.ipReceiveTime = inbox_.front().ipReceiveTime;
                inbox_.pop_front();
                content = current_;
            }
        }
        if (!shared_) {
            // Read without the mutex, so other threads can queue receives or cancel meanwhile.
            read = readOne(content, context, error);
            if (read == Read::empty) {
                // `drainScheduled_` stays true while the socket is armed: the wake will bring the
                // drain.
                SocketReactor::shared().arm(reactorID_, fd_);  // the wake posts the next drain
                return;
            }
        }
        ReceiveCompletion completion;
        {
            std::lock_guard lock(mutex_);
            // A cancel during the read has emptied `receives_`, so the datagram is dropped and
            // nothing is indexed.
            if (cancelled_) {
                drainScheduled_ = false;
                return;
            }
            // Moving an index avoids shifting the vector on each receive. With three waiting, the
            // index goes 0, 1, 2, 3; at 3 it equals the size, and both start over.
            completion = std::move(receives_[receiveHead_++]);
            if (receiveHead_ == receives_.size()) {
                receives_.clear();
                receiveHead_ = 0;
            }
        }
        // Called without the lock, so it may ask for the next receive or cancel. A failed read
        // also uses up one receive, with the error in place of content.
        if (read == Read::datagram)
            completion(content, context, true, std::nullopt);
        else
            completion(std::nullopt, context, true, error);
    }
    // After 64 rounds the rest goes to the back of the queue, with `drainScheduled_` still set.
    queue_->async(drainItem_);
}

LiveUDPConnection::Read LiveUDPConnection::readOne(ByteView& content, NWReceiveContext& context,
                                                   std::optional<NWError>& error) {
    iovec io{buffer_->data(), buffer_->size()};
    // Room for exactly one timespec stamp, aligned because the kernel's header is read in place.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    // MSG_TRUNC makes the call return the datagram's real length even when it does not fit, which
    // is how the size check below can notice it.
    do n = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_TRUNC);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::empty;
        // On a connected UDP socket this can be an earlier send's failure, such as ECONNREFUSED
        // from a closed port.
        error = NWError::posix(errno);
        return Read::failed;
    }
    // The oversized datagram is already taken off the socket, so it is reported as EMSGSIZE and
    // not handed on cut short.
    if (static_cast<std::size_t>(n) > buffer_->size() || (message.msg_flags & MSG_TRUNC)) {
        error = NWError::posix(EMSGSIZE);
        return Read::failed;
    }
    if (parameters_.ipReceiveTime) context.ipReceiveTime = live::receiveTimeOf(message);
    // A view into the reused buffer, good until the next read.
    content = ByteView(buffer_->data(), static_cast<std::size_t>(n));
    return Read::datagram;
}

void LiveUDPConnection::cancel() {
    // These locals are declared ahead of the lock, so the dropped completions are destroyed after
    // the unlock; what they captured may call back into the connection. They are not called.
    std::vector<ReceiveCompletion> dropped;
    StateHandler droppedHandler;
    std::deque<Inbound> droppedInbox;
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        dropped.swap(receives_);
        receiveHead_ = 0;
        droppedInbox.swap(inbox_);
        queue = queue_;
        // Never started means no queue to report on, so the handler is only taken out and
        // released.
        if (!queue) droppedHandler = slot_.cancelUnstarted();
    }
    if (!queue) return;
    // Closing on the queue keeps the descriptor from vanishing under a send or drain running
    // there. The cancelled state is reported last, when the socket is already let go.
    queue->async([self = shared_from_this()] {
        self->stopResolving();
        self->closeSocket();
        {
            std::lock_guard lock(self->mutex_);
            self->path_.reset();
        }
        self->slot_.reportCancelled();
    });
}

void LiveUDPConnection::closeSocket() {
    if (fd_ >= 0) {
        // Deregistered before the close, as the number may be reused by another socket straight
        // away.
        SocketReactor::shared().remove(reactorID_, fd_);
        ::close(fd_);
        fd_ = -1;
    }
    wake_.reset();
    // `shared_` also selects the socket to use. It is cleared only after `cancelled_` is set or in
    // the destructor, and `drain` and `sendNow` test that flag before they look at it.
    shared_.reset();
}

std::optional<NWPath> LiveUDPConnection::currentPath() const {
    std::lock_guard lock(mutex_);
    // A path is given only while ready, though it is stored shortly before that state is reported.
    if (!slot_.current().isReady()) return std::nullopt;
    return path_;
}

bool LiveUDPConnection::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::optional<std::uint16_t> LiveUDPConnection::localPort() const {
    std::lock_guard lock(mutex_);
    // Unlike the path, the port is kept after `cancel`.
    return localPort_;
}

}  // namespace quillcast::platform
