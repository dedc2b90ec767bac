// The live UDP listener: a real socket bound on loopback (127.0.0.1, the given port or any free one)
// whose port it publishes in the Bonjour registry with its service, so that a live connection to the
// service endpoint reaches it. On the LAN (the live stack over Avahi) it binds every address instead
// and publishes the service through the Avahi daemon. The first datagram from a new peer address makes a
// connection for that peer (sharing this socket) and hands it to the new-connection handler; that peer's
// later datagrams go to it. Reading runs on the listener's queue, woken by the socket reactor. Thread-safe.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <mutex>

#include "platform/Network/AvahiPublication.hpp"
#include "platform/Network/BonjourRegistry.hpp"
#include "platform/Network/NWListener.hpp"
#include "platform/Network/StateSlot.hpp"

namespace quillcast::platform {

class LiveUDPConnection;

class LiveUDPListener final : public NWListener, public std::enable_shared_from_this<LiveUDPListener> {
  public:
    // Throws NWError when the socket cannot be made or bound.
    static std::shared_ptr<LiveUDPListener> make(NWParameters parameters, std::uint16_t port,
                                                 std::shared_ptr<BonjourRegistry> registry, bool lan = false);
    ~LiveUDPListener() override;

    const NWParameters& parameters() const override { return parameters_; }
    std::optional<std::uint16_t> port() const override { return port_; }
    State state() const override;
    void setService(std::optional<Service> service) override;
    std::optional<Service> service() const override;
    void setStateUpdateHandler(StateHandler handler) override;
    void setNewConnectionHandler(NewConnectionHandler handler) override;
    void start(std::shared_ptr<DispatchQueue> queue) override;
    void cancel() override;

    class Demux;
    LiveUDPListener(NWParameters parameters, std::uint16_t port, std::shared_ptr<BonjourRegistry> registry);

  private:
    friend class Demux;
    // On the queue: a connection for a new peer, handed to the handler; none when not accepting.
    std::shared_ptr<LiveUDPConnection> accept(const sockaddr_storage& peer, socklen_t length);
    void handOver(std::shared_ptr<LiveUDPConnection> connection);
    void report(const State& state);
    void publishLocked();

    const NWParameters parameters_;
    const std::uint16_t port_;
    const std::shared_ptr<BonjourRegistry> registry_;
    std::shared_ptr<Demux> demux_;

    mutable std::mutex mutex_;
    std::shared_ptr<DispatchQueue> queue_;
    bool started_ = false;
    bool cancelled_ = false;
    StateSlot<State> slot_{mutex_, cancelled_};
    NewConnectionHandler newConnectionHandler_;
    std::optional<Service> service_;
    std::uint64_t token_ = 0;  // the registry's token while published
    bool lan_ = false;
    std::unique_ptr<AvahiPublication> publication_;  // while published on the LAN
};

}  // namespace quillcast::platform
