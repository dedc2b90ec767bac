/*
 * Carries datagrams in memory between connection and listener objects, with every callback and
 * arrival run as a block on a dispatch queue. A sent datagram passes through the sender's faults
 * in route, waits on the wire queue, and arrives in the receiver's inbox, where pump pairs it with
 * a waiting receive. A client finds its listener by registry entry or port, and the listener's
 * side of the pair is created only when a datagram arrives. Connections and listeners share a
 * handle to the network that is nulled at destruction, so each use checks it first. Reported
 * states change inside queued blocks, so a start takes effect only once its queue runs.
 */
#include "platform/Network/FakeNetwork.hpp"

#include <cerrno>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

// --- FakeNetwork

FakeNetwork::FakeNetwork(ManualExecutor& executor)
    : executor_(executor),
      handle_(std::make_shared<FakeNetwork*>(this)),
      registry_(std::make_shared<BonjourRegistry>()),
      wire_(executor.makeQueue("com.quillcast.fake-network", DispatchQoS::defaultQoS)) {
    // The stack installed before is kept for the destructor to restore, so nested fakes have to be
    // destroyed in reverse order of construction.
    previous_ = installOnThisThread(this);
}

// Nulling the handle comes first: blocks still queued on the wire and connections that outlive the
// network test it before each call, and then do nothing.
FakeNetwork::~FakeNetwork() {
    *handle_ = nullptr;
    installOnThisThread(previous_);
}

std::shared_ptr<NWConnection> FakeNetwork::makeConnection(NWEndpoint endpoint, NWParameters parameters) {
    auto connection = std::make_shared<Connection>(handle_, std::move(endpoint), std::move(parameters),
                                                   std::move(nextScript_));
    // Moving from an optional leaves it engaged with an emptied vector. Without the reset the next
    // connection would get an empty script and report no states at all when started.
    nextScript_.reset();
    connections_.push_back(connection);
    return connection;
}

std::shared_ptr<NWListener> FakeNetwork::makeListener(NWParameters parameters, std::uint16_t port) {
    // The failure is cleared before the throw, so it hits one call only and a retry can succeed.
    if (nextListenerFailure_) {
        NWError error = *nextListenerFailure_;
        nextListenerFailure_.reset();
        throw error;
    }
    // A port is taken only while its listener is alive and not cancelled. Port 0 asks for a free
    // one and skips the conflict check; those are numbered upwards from 50000.
    for (const auto& weak : listeners_) {
        auto other = weak.lock();
        if (other && !other->cancelled_ && port != 0 && other->port_ == port)
            throw NWError::posix(EADDRINUSE);
    }
    auto listener = std::make_shared<Listener>(handle_, registry_, std::move(parameters),
                                               port != 0 ? port : nextPort_++, nextListenerID_++);
    listeners_.push_back(listener);
    return listener;
}

void FakeNetwork::scriptNextConnection(std::vector<NWConnectionState> states) {
    nextScript_ = std::move(states);
}

void FakeNetwork::failNextListener(NWError error) {
    nextListenerFailure_ = std::move(error);
}

// Null both for an index out of range and for a connection already released. Entries are never
// removed, so an index keeps meaning the same connection; an accepted one gets its index when its
// first datagram arrives.
std::shared_ptr<FakeNetwork::Connection> FakeNetwork::connection(std::size_t index) const {
    return index < connections_.size() ? connections_[index].lock() : nullptr;
}

std::shared_ptr<FakeNetwork::Listener> FakeNetwork::listener(std::size_t index) const {
    return index < listeners_.size() ? listeners_[index].lock() : nullptr;
}

// Finds the live listener behind an endpoint. `unresolved` becomes true only for a service missing
// from the registry; a host and port nobody listens on gives null with `unresolved` false, so such
// a connection still becomes ready and its datagrams vanish.
std::shared_ptr<FakeNetwork::Listener> FakeNetwork::listenerFor(const NWEndpoint& endpoint,
                                                                bool& unresolved) const {
    unresolved = false;
    std::uint64_t id = 0;
    std::optional<std::uint16_t> port;
    if (const NWEndpoint::Service* service = endpoint.asService()) {
        auto entry = registry_->resolve(*service);
        if (!entry) {
            unresolved = true;
            return nullptr;
        }
        id = entry->listener;
    } else {
        const NWEndpoint::HostPort& host = *endpoint.asHostPort();
        if (host.host != "127.0.0.1" && host.host != "localhost" && host.host != "::1") return nullptr;
        port = host.port;
    }
    for (const auto& weak : listeners_) {
        auto listener = weak.lock();
        if (!listener || listener->cancelled_) continue;
        // Listener ids start at 1, so an id of 0, left by a host endpoint or by an entry published
        // without a listener, matches nothing here.
        if ((id != 0 && listener->id_ == id) || (port && listener->port_ == *port)) return listener;
    }
    return nullptr;
}

// Applies the sender's wire faults and schedules each surviving copy's arrival.
void FakeNetwork::route(const std::shared_ptr<Connection>& from, Bytes datagram) {
    Wire& wire = from->outbound_;
    // A dropped datagram returns before the other switches, so it uses up no duplicate, reorder or
    // stamp and does not release a held datagram.
    if (wire.drop > 0) {
        --wire.drop;
        return;
    }
    std::vector<Bytes> copies{datagram};
    if (wire.duplicate > 0) {
        --wire.duplicate;
        copies.push_back(datagram);
    }
    // Only the first copy is held. With duplicate and reorder both set, A is sent once now and its
    // other copy follows the next datagram that is not dropped.
    if (wire.reorder) {
        wire.reorder = false;
        from->held_ = std::move(copies.front());
        copies.erase(copies.begin());
        if (copies.empty()) return;
    } else if (from->held_) {
        copies.push_back(std::move(*from->held_));
        from->held_.reset();
    }
    for (Bytes& copy : copies) {
        std::optional<std::optional<std::uint64_t>> stamp;
        // Stamps are taken per copy at departure, not per send. With A held back and stamps 1 and
        // 2 queued, sending B gives B stamp 1 and the released A stamp 2; a duplicated datagram
        // likewise takes two.
        if (!wire.stamps.empty()) {
            stamp = wire.stamps.front();
            wire.stamps.pop_front();
        }
        std::weak_ptr<Connection> to = from->peer_;
        // The block holds the sender strongly, because arrive still needs its listener and stamp
        // lead, but the receiver weakly, so a datagram in flight does not keep it alive.
        wire_->asyncAfter(wire.delay, [network = handle_, from, to, copy = std::move(copy), stamp]() mutable {
            if (*network) (*network)->arrive(from, to, std::move(copy), stamp);
        });
    }
}

void FakeNetwork::arrive(const std::shared_ptr<Connection>& from, std::weak_ptr<Connection> to,
                         Bytes datagram, std::optional<std::optional<std::uint64_t>> stamp) {
    auto receiver = to.lock();
    // `to` was read at sending time, so it is empty for everything a client sent before its first
    // datagram arrived.
    if (!receiver) {
        // The client's first datagrams make the listener's connection for it.
        auto listener = from->listener_.lock();
        if (!listener || !listener->isAccepting()) return;
        // An earlier datagram of the same burst may have created the connection by now. Without
        // this second look, three quick sends would make three connections on the listener.
        receiver = from->peer_.lock();
        if (!receiver) receiver = listener->accept(from);
    }
    if (receiver->cancelled_) return;
    std::optional<std::uint64_t> ipTime;
    if (receiver->parameters_.ipReceiveTime) {
        // The outer optional says whether stampNext supplied anything, the inner one whether that
        // was a time or an explicit "no stamp". Without an entry the stamp is computed at arrival:
        // with the clock at 5 s and a lead of 0.25 s it is 4.75 s.
        if (stamp) {
            ipTime = *stamp;
        } else {
            DispatchTime at =
                DispatchTime{executor_.clock().uptimeNanoseconds()} + (-from->outbound_.stampLead);
            ipTime = at.uptimeNanoseconds;
        }
    }
    receiver->deliverArrival(Connection::Arrival{std::move(datagram), ipTime, std::nullopt});
}

// --- Connection

FakeNetwork::Connection::Connection(Handle network, NWEndpoint endpoint, NWParameters parameters,
                                    std::optional<std::vector<State>> script)
    : network_(std::move(network)),
      endpoint_(std::move(endpoint)),
      parameters_(std::move(parameters)),
      script_(std::move(script)) {}

// Ignored after cancel, so a handler cannot be stored again once the cancelled report has released
// it.
void FakeNetwork::Connection::setStateUpdateHandler(StateHandler handler) {
    if (!cancelled_) stateHandler_ = std::move(handler);
}

// Works once; a second start or a start after cancel is ignored. The states are only queued here,
// so a send made before the queue runs still finds the connection in setup and completes with
// ENOTCONN.
void FakeNetwork::Connection::start(std::shared_ptr<DispatchQueue> queue) {
    if (queue_ || cancelled_) return;
    queue_ = std::move(queue);
    if (script_) {
        for (const State& state : *script_) setState(state);
        return;
    }
    setState(State::preparing());
    // accept links the peers before handing the connection over, so the listener's side needs no
    // lookup.
    if (peer_.lock()) {  // a listener's connection: its peer is already talking
        setState(State::ready());
        return;
    }
    bool unresolved = false;
    if (FakeNetwork* network = *network_) listener_ = network->listenerFor(endpoint_, unresolved);
    setState(unresolved ? State::waiting(NWError::dns(NWError::dnsNoSuchRecord)) : State::ready());
}

void FakeNetwork::Connection::setState(State state) {
    QC_PRECONDITION(queue_ != nullptr, "a fake connection reports states once started");
    // The block owns a reference, so the connection lives until its report has run.
    queue_->async([self = shared_from_this(), state = std::move(state)] { self->report(state); });
}

void FakeNetwork::Connection::report(State state) {
    // Reports queued before a cancel are swallowed here; only the cancelled state gets through.
    if (cancelled_ && state.kind() != State::Kind::cancelled) return;
    state_ = state;
    // Covers connections whose ready came from a script or from setState after waiting: the
    // listener may have been published since start, so it is looked up again.
    if (state_.isReady() && listener_.expired() && peer_.expired()) {
        bool unresolved = false;
        if (FakeNetwork* network = *network_) listener_ = network->listenerFor(endpoint_, unresolved);
    }
    // Called through a copy, since the handler may replace or clear the stored one while it runs.
    StateHandler handler = stateHandler_;
    if (handler) handler(state);
    if (state.kind() == State::Kind::cancelled) {
        StateHandler released;
        // The member is empty before the handler is destroyed, which breaks reference cycles
        // through its captures.
        released.swap(stateHandler_);
    } else {
        // Receives and datagrams that piled up before ready are paired now.
        pump();
    }
}

// A cancelled or unstarted connection ignores the send without calling the completion. Success
// means only that the datagram was handed over: it is reported even if the wire drops it or the
// network is gone.
void FakeNetwork::Connection::send(ByteView content, NWSendCompletion completion) {
    if (cancelled_ || !queue_) return;
    if (state_.kind() == State::Kind::failed) return completeSend(completion, NWError::posix(ECANCELED));
    if (!state_.isReady()) return completeSend(completion, NWError::posix(ENOTCONN));
    Bytes datagram(content.begin(), content.end());
    sent_.push_back(datagram);
    if (FakeNetwork* network = *network_) network->route(shared_from_this(), std::move(datagram));
    completeSend(completion, std::nullopt);
}

void FakeNetwork::Connection::completeSend(const NWSendCompletion& completion, std::optional<NWError> error) {
    if (completion.isIdempotent()) return;
    queue_->async([self = shared_from_this(), handler = completion.handler(), error = std::move(error)] {
        // Checked when the block runs, so a cancel after the send also silences its completion.
        if (!self->cancelled_) handler(error);
    });
}

void FakeNetwork::Connection::receiveMessage(ReceiveCompletion completion) {
    if (cancelled_) return;
    receives_.push_back(std::move(completion));
    pump();
}

void FakeNetwork::Connection::inject(Bytes datagram) {
    deliverArrival(Arrival{std::move(datagram), std::nullopt, std::nullopt});
}

void FakeNetwork::Connection::inject(Bytes datagram, std::optional<std::uint64_t> ipReceiveTime) {
    deliverArrival(
        Arrival{std::move(datagram), parameters_.ipReceiveTime ? ipReceiveTime : std::nullopt, std::nullopt});
}

// The error queues in the inbox like a datagram, which keeps it behind those that arrived earlier.
void FakeNetwork::Connection::failNextReceive(NWError error) {
    deliverArrival(Arrival{{}, std::nullopt, std::move(error)});
}

void FakeNetwork::Connection::deliverArrival(Arrival arrival) {
    if (cancelled_) return;
    inbox_.push_back(std::move(arrival));
    pump();
}

// One block per datagram that has a receive waiting for it, on the connection's queue.
void FakeNetwork::Connection::pump() {
    if (!queue_ || !state_.isReady()) return;
    // Each receive takes exactly one arrival: two receives and three arrivals queue two blocks and
    // leave one datagram in the inbox.
    std::size_t ready = std::min(receives_.size(), inbox_.size());
    for (; ready > 0; --ready) {
        ReceiveCompletion completion = std::move(receives_.front());
        receives_.pop_front();
        Arrival arrival = std::move(inbox_.front());
        inbox_.pop_front();
        queue_->async(
            [self = shared_from_this(), completion = std::move(completion), arrival = std::move(arrival)] {
                // The pair has already left both queues, so cancel cannot clear it there and this
                // check has to stop it. The byte view passed below points into the block's own
                // arrival and is valid during the call only.
                if (self->cancelled_) return;
                NWReceiveContext context{arrival.ipReceiveTime};
                if (arrival.error)
                    completion(std::nullopt, context, true, arrival.error);
                else
                    completion(ByteView(arrival.bytes), context, true, std::nullopt);
            });
    }
}

// Pending receives are discarded without being called. A connection never started has no queue to
// report on, so it becomes cancelled at once and its state handler is not told.
void FakeNetwork::Connection::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    std::deque<ReceiveCompletion> dropped;
    dropped.swap(receives_);
    inbox_.clear();
    if (!queue_) {
        state_ = State::cancelled();
        StateHandler released;
        released.swap(stateHandler_);
        return;
    }
    queue_->async([self = shared_from_this()] { self->report(State::cancelled()); });
}

std::optional<NWPath> FakeNetwork::Connection::currentPath() const {
    if (!state_.isReady()) return std::nullopt;
    NWPath path = path_;
    if (endpoint_.asHostPort()) path.remoteEndpoint = endpoint_;
    return path;
}

// --- Listener

FakeNetwork::Listener::Listener(Handle network, std::shared_ptr<BonjourRegistry> registry,
                                NWParameters parameters, std::uint16_t port, std::uint64_t id)
    : network_(std::move(network)),
      registry_(std::move(registry)),
      parameters_(std::move(parameters)),
      port_(port),
      id_(id) {}

// Token 0 means nothing is published. The listener shares ownership of the registry, so this works
// even after the network is destroyed.
FakeNetwork::Listener::~Listener() {
    if (token_ != 0) registry_->withdraw(token_);
}

// Before ready the service is only remembered, and start publishes it; none while ready withdraws
// the current one.
void FakeNetwork::Listener::setService(std::optional<Service> service) {
    if (cancelled_) return;
    service_ = std::move(service);
    if (state_.kind() == State::Kind::ready) publish();
}

void FakeNetwork::Listener::publish() {
    // The old entry goes first, otherwise republishing under the same name would clash with itself
    // and come back as " (2)".
    if (token_ != 0) {
        registry_->withdraw(token_);
        token_ = 0;
    }
    if (service_ && !cancelled_)
        token_ = registry_->publish(service_->name, service_->type, service_->domain, service_->txtRecord,
                                    port_, id_);
}

void FakeNetwork::Listener::setStateUpdateHandler(StateHandler handler) {
    if (!cancelled_) stateHandler_ = std::move(handler);
}

void FakeNetwork::Listener::setNewConnectionHandler(NewConnectionHandler handler) {
    if (!cancelled_) newConnectionHandler_ = std::move(handler);
}

void FakeNetwork::Listener::start(std::shared_ptr<DispatchQueue> queue) {
    if (queue_ || cancelled_) return;
    queue_ = std::move(queue);
    queue_->async([self = shared_from_this()] {
        if (self->cancelled_) return;
        // Registry observers run inside publish, so the state is ready before they can see the
        // service; the state handler hears of it last, with the service already registered.
        self->state_ = State::ready();
        self->publish();
        self->report(State::ready());
    });
}

void FakeNetwork::Listener::report(State state) {
    if (cancelled_ && state.kind() != State::Kind::cancelled) return;
    state_ = state;
    StateHandler handler = stateHandler_;
    if (handler) handler(state);
}

// Makes the listener's side of a client's connection, called from arrive while the network exists.
std::shared_ptr<FakeNetwork::Connection> FakeNetwork::Listener::accept(
    const std::shared_ptr<Connection>& client) {
    FakeNetwork& network = **network_;  // only the network itself calls this
    // The made-up client port follows the connection count, which never shrinks: with only the
    // first client made, it is 40001.
    NWEndpoint from =
        NWEndpoint::hostPort("127.0.0.1", static_cast<std::uint16_t>(40000 + network.connections_.size()));
    auto server = std::make_shared<Connection>(network_, from, parameters_, std::nullopt);
    network.connections_.push_back(server);
    // Both links are weak and are set before the handler runs, so a start inside it sees its peer.
    // The queued block holds the new connection until then; afterwards it lives only if someone
    // keeps it.
    server->peer_ = client;
    client->peer_ = server;
    queue_->async([self = shared_from_this(), server] {
        if (self->cancelled_) return;
        NewConnectionHandler handler = self->newConnectionHandler_;
        if (handler) handler(server);
    });
    return server;
}

// The service and the new-connection handler go at once, so no further client is accepted, while
// the state handler stays until it has been told of the cancel. Connections already paired keep
// exchanging datagrams.
void FakeNetwork::Listener::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (token_ != 0) registry_->withdraw(token_);
    // Cleared so that the destructor does not withdraw the service a second time.
    token_ = 0;
    NewConnectionHandler dropped;
    dropped.swap(newConnectionHandler_);
    if (!queue_) {
        state_ = State::cancelled();
        StateHandler released;
        released.swap(stateHandler_);
        return;
    }
    queue_->async([self = shared_from_this()] {
        self->report(State::cancelled());
        StateHandler released;
        released.swap(self->stateHandler_);
    });
}

}  // namespace quillcast::platform
