// The network of virtual-time tests: connections and listeners on the manual executor, paired through
// the fake's own Bonjour registry and port table, with fault switches. A connection to a listener's
// service (or to 127.0.0.1/localhost and its port) reaches it; the first datagram makes the listener's
// connection for that peer. Every datagram travels through the connection's outbound `Wire`, which
// drops, duplicates, reorders, delays or stamps it as told; what a connection sent is recorded before
// any fault. Scripted states replace preparing/ready at start; tests can also report any state later
// or make a pending receive fail. Constructing one installs it as this thread's network stack until it
// is destroyed; connections, listeners and browsers made on it may outlive it (they then carry nothing
// more). Not thread-safe: use it from the test thread, like the manual executor.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/NetworkStack.hpp"

namespace quillcast::platform {

class FakeNetwork final : public NetworkStack {
  public:
    class Connection;
    class Listener;

    // Faults for the datagrams one connection sends. Counted switches apply to the next datagrams,
    // in the order: drop, duplicate, reorder.
    struct Wire {
        double delay = 0;  // seconds each datagram is in flight
        // With ipReceiveTime asked by the receiver, a datagram is stamped this many seconds before it
        // is delivered (unless stampNext gave its stamp).
        double stampLead = 0;
        std::size_t drop = 0;       // the next n datagrams are lost
        std::size_t duplicate = 0;  // the next n datagrams arrive twice
        bool reorder = false;       // the next datagram is held back and arrives right after the one after it
        std::deque<std::optional<std::uint64_t>>
            stamps;  // explicit IP receive times (none: no stamp), in order

        void dropNext(std::size_t n = 1) { drop += n; }
        void duplicateNext(std::size_t n = 1) { duplicate += n; }
        void reorderNext() { reorder = true; }
        void stampNext(std::optional<std::uint64_t> ipReceiveTime) { stamps.push_back(ipReceiveTime); }
    };

    explicit FakeNetwork(ManualExecutor& executor);
    ~FakeNetwork() override;
    FakeNetwork(const FakeNetwork&) = delete;
    FakeNetwork& operator=(const FakeNetwork&) = delete;

    std::shared_ptr<NWConnection> makeConnection(NWEndpoint endpoint, NWParameters parameters) override;
    std::shared_ptr<NWListener> makeListener(NWParameters parameters, std::uint16_t port) override;
    std::shared_ptr<BonjourRegistry> registry() override { return registry_; }

    // The next connection made reports these states, in order, when started (instead of preparing and
    // ready); it carries datagrams only if the last one is ready.
    void scriptNextConnection(std::vector<NWConnectionState> states);
    // The next listener made throws this error.
    void failNextListener(NWError error);

    // Every connection made, both sides, in order of creation (held weakly: none once released).
    std::size_t connectionCount() const { return connections_.size(); }
    std::shared_ptr<Connection> connection(std::size_t index) const;
    std::shared_ptr<Listener> listener(std::size_t index) const;

    ManualExecutor& executor() { return executor_; }

  private:
    friend class Connection;
    friend class Listener;
    void route(const std::shared_ptr<Connection>& from, Bytes datagram);
    void arrive(const std::shared_ptr<Connection>& from, std::weak_ptr<Connection> to, Bytes datagram,
                std::optional<std::optional<std::uint64_t>> stamp);
    std::shared_ptr<Listener> listenerFor(const NWEndpoint& endpoint, bool& unresolved) const;

    // What connections and listeners hold of their network: null once it is destroyed.
    using Handle = std::shared_ptr<FakeNetwork*>;

    ManualExecutor& executor_;
    NetworkStack* previous_ = nullptr;
    Handle handle_;
    std::shared_ptr<BonjourRegistry> registry_;
    std::shared_ptr<DispatchQueue> wire_;  // where datagrams travel
    std::vector<std::weak_ptr<Connection>> connections_;
    std::vector<std::weak_ptr<Listener>> listeners_;
    std::optional<std::vector<NWConnectionState>> nextScript_;
    std::optional<NWError> nextListenerFailure_;
    std::uint16_t nextPort_ = 50000;
    std::uint64_t nextListenerID_ = 1;
};

class FakeNetwork::Connection final : public NWConnection, public std::enable_shared_from_this<Connection> {
  public:
    Connection(Handle network, NWEndpoint endpoint, NWParameters parameters,
               std::optional<std::vector<State>> script);

    const NWEndpoint& endpoint() const override { return endpoint_; }
    const NWParameters& parameters() const override { return parameters_; }
    State state() const override { return state_; }
    void setStateUpdateHandler(StateHandler handler) override;
    void start(std::shared_ptr<DispatchQueue> queue) override;
    void send(ByteView content, NWSendCompletion completion) override;
    void receiveMessage(ReceiveCompletion completion) override;
    void cancel() override;
    std::optional<NWPath> currentPath() const override;

    // Test side.
    const std::vector<Bytes>& sent() const { return sent_; }
    Wire& outbound() { return outbound_; }
    std::shared_ptr<Connection> peer() const { return peer_.lock(); }
    bool isStarted() const { return queue_ != nullptr; }
    bool isCancelled() const { return cancelled_; }
    std::size_t pendingReceives() const { return receives_.size(); }
    // A datagram from the peer, arriving now (stamp as given; none: unstamped even when asked).
    void inject(Bytes datagram);
    void inject(Bytes datagram, std::optional<std::uint64_t> ipReceiveTime);
    // The next receive (pending or later) completes with this error, after datagrams already arrived.
    void failNextReceive(NWError error);
    // Reports a state now, on the connection's queue (ready makes it carry datagrams; failed stops it).
    void setState(State state);
    // The path reported while ready.
    void setPath(NWPath path) { path_ = std::move(path); }

  private:
    friend class FakeNetwork;
    struct Arrival {
        Bytes bytes;
        std::optional<std::uint64_t> ipReceiveTime;
        std::optional<NWError> error;
    };
    void report(State state);
    void deliverArrival(Arrival arrival);
    void pump();
    void completeSend(const NWSendCompletion& completion, std::optional<NWError> error);

    const Handle network_;
    const NWEndpoint endpoint_;
    const NWParameters parameters_;
    std::optional<std::vector<State>> script_;
    std::shared_ptr<DispatchQueue> queue_;
    State state_ = State::setup();
    bool cancelled_ = false;
    StateHandler stateHandler_;
    std::deque<ReceiveCompletion> receives_;
    std::deque<Arrival> inbox_;
    std::vector<Bytes> sent_;
    Wire outbound_;
    std::optional<Bytes> held_;  // a reordered datagram waiting for the next one
    std::weak_ptr<Connection> peer_;
    std::weak_ptr<Listener> listener_;  // the listener this connection reaches (client side)
    NWPath path_{NWPath::Status::satisfied, {NWInterface{"wlan0", NWInterface::Type::wifi}}};
};

class FakeNetwork::Listener final : public NWListener, public std::enable_shared_from_this<Listener> {
  public:
    Listener(Handle network, std::shared_ptr<BonjourRegistry> registry, NWParameters parameters,
             std::uint16_t port, std::uint64_t id);
    // A listener released without cancel withdraws its service all the same.
    ~Listener() override;

    const NWParameters& parameters() const override { return parameters_; }
    std::optional<std::uint16_t> port() const override { return port_; }
    State state() const override { return state_; }
    void setService(std::optional<Service> service) override;
    std::optional<Service> service() const override { return service_; }
    void setStateUpdateHandler(StateHandler handler) override;
    void setNewConnectionHandler(NewConnectionHandler handler) override;
    void start(std::shared_ptr<DispatchQueue> queue) override;
    void cancel() override;

    std::uint64_t id() const { return id_; }
    bool isAccepting() const {
        return queue_ && !cancelled_ && newConnectionHandler_ && state_.kind() == State::Kind::ready;
    }

  private:
    friend class FakeNetwork;
    void report(State state);
    void publish();
    std::shared_ptr<Connection> accept(const std::shared_ptr<Connection>& client);

    const Handle network_;
    const std::shared_ptr<BonjourRegistry> registry_;
    const NWParameters parameters_;
    const std::uint16_t port_;
    const std::uint64_t id_;
    std::shared_ptr<DispatchQueue> queue_;
    State state_ = State::setup();
    bool cancelled_ = false;
    StateHandler stateHandler_;
    NewConnectionHandler newConnectionHandler_;
    std::optional<Service> service_;
    std::uint64_t token_ = 0;
};

}  // namespace quillcast::platform
