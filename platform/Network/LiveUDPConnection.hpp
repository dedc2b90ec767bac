// The live UDP connection. Made by the live network stack: a non-blocking POSIX socket connect()ed to
// the resolved peer, so the kernel drops datagrams from any other sender. It reads on its own queue
// into one 64 KiB buffer kept for its life (a UDP datagram never exceeds it, and MSG_TRUNC shows a
// datagram's real length, so nothing is cut silently); the socket reactor wakes it when the socket is
// empty. With `ipReceiveTime` the kernel stamps each datagram (SO_TIMESTAMPNS) and the stamp is moved
// onto the uptime timeline. A listener's connection to one peer shares the listener's socket instead:
// the listener hands it that peer's datagrams and it sends with sendto().
//
// Runs on the live executor. Operations made on the connection's queue act at once; from other threads
// they are submitted to it. Service endpoints resolve through the Bonjour registry to a live listener's
// loopback port or, given a DNS service (Avahi on the LAN), to the first address the service's host
// answers with on the interface the service answered on; host endpoints take a numeric address or
// "localhost".
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Network/BonjourRegistry.hpp"
#include "platform/Network/DNSService.hpp"
#include "platform/Network/NWConnection.hpp"
#include "platform/Network/SocketReactor.hpp"
#include "platform/Network/StateSlot.hpp"

namespace quillcast::platform {

class LiveUDPConnection final : public NWConnection, public std::enable_shared_from_this<LiveUDPConnection> {
  public:
    // The largest datagram kept in full; larger ones arrive as a POSIX EMSGSIZE receive error.
    static constexpr std::size_t bufferSize = 65536;
    // Datagrams a listener's connection holds for its peer while no receive is pending; more are dropped.
    static constexpr std::size_t inboxLimit = 256;

    // The socket a listener shares with the connections it hands out; closed when the last one goes.
    struct SharedSocket {
        explicit SharedSocket(int fd) : fd(fd) {}
        virtual ~SharedSocket();
        SharedSocket(const SharedSocket&) = delete;
        SharedSocket& operator=(const SharedSocket&) = delete;
        const int fd;
    };

    // With `dns`, service endpoints resolve through it instead of the registry.
    static std::shared_ptr<LiveUDPConnection> make(NWEndpoint endpoint, NWParameters parameters,
                                                   std::shared_ptr<BonjourRegistry> registry,
                                                   std::shared_ptr<DNSService> dns = nullptr);
    // A listener's connection to the peer at `peer`.
    static std::shared_ptr<LiveUDPConnection> makeForListener(NWEndpoint endpoint, NWParameters parameters,
                                                              std::shared_ptr<SharedSocket> socket,
                                                              const sockaddr_storage& peer,
                                                              socklen_t peerLength,
                                                              std::shared_ptr<BonjourRegistry> registry);
    ~LiveUDPConnection() override;

    const NWEndpoint& endpoint() const override { return endpoint_; }
    const NWParameters& parameters() const override { return parameters_; }
    State state() const override;
    void setStateUpdateHandler(StateHandler handler) override;
    void start(std::shared_ptr<DispatchQueue> queue) override;
    void send(ByteView content, NWSendCompletion completion) override;
    void receiveMessage(ReceiveCompletion completion) override;
    void cancel() override;
    std::optional<NWPath> currentPath() const override;

    // Listener side: one datagram from this connection's peer, read by the listener.
    void deliverFromListener(ByteView datagram, std::optional<std::uint64_t> ipReceiveTime);

    // True once cancel() was called.
    bool isCancelled() const;
    // The local port of a connected socket once ready (for tests), else none.
    std::optional<std::uint16_t> localPort() const;

    LiveUDPConnection(NWEndpoint endpoint, NWParameters parameters, std::shared_ptr<BonjourRegistry> registry,
                      std::shared_ptr<DNSService> dns);

  private:
    class Wake;
    struct Inbound {
        Bytes bytes;
        std::optional<std::uint64_t> ipReceiveTime;
    };
    enum class Read { datagram, empty, failed };

    void open();
    void connectTo(const sockaddr_storage& address, socklen_t length);
    void resolveService(const NWEndpoint::Service& service);
    void serviceResolved(const DNSService::ResolveReplyData& reply);
    void addressFound(const DNSService::AddressReplyData& reply, std::uint16_t port);
    void stopResolving();
    void report(const State& state);
    void sendNow(ByteView content, const NWSendCompletion& completion);
    void completeSend(const NWSendCompletion& completion, std::optional<NWError> error);
    void scheduleDrainLocked();
    void drain();
    Read readOne(ByteView& content, NWReceiveContext& context, std::optional<NWError>& error);
    void closeSocket();
    bool onQueue() const;

    const NWEndpoint endpoint_;
    const NWParameters parameters_;
    const std::shared_ptr<BonjourRegistry> registry_;
    const std::shared_ptr<DNSService> dns_;

    mutable std::mutex mutex_;
    std::shared_ptr<DispatchQueue> queue_;
    bool started_ = false;
    bool cancelled_ = false;
    StateSlot<State> slot_{mutex_, cancelled_};
    std::vector<ReceiveCompletion> receives_;  // pending receives from receiveHead_ on
    std::size_t receiveHead_ = 0;
    bool drainScheduled_ = false;  // a drain is queued or running, or the reactor will post one
    std::shared_ptr<DispatchWorkItem> drainItem_;
    std::deque<Inbound> inbox_;  // listener side
    std::optional<NWPath> path_;
    std::optional<std::uint16_t> localPort_;

    // Owned by the queue.
    int fd_ = -1;
    std::uint64_t reactorID_ = 0;
    std::shared_ptr<Wake> wake_;
    std::shared_ptr<SharedSocket> shared_;
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
    std::unique_ptr<std::array<std::uint8_t, bufferSize>> buffer_;
    Bytes current_;                                     // listener side: the datagram being delivered
    std::shared_ptr<DNSService::Operation> resolving_;  // the service's resolution, then
    std::shared_ptr<DNSService::Operation> lookingUp_;  // its host's address lookup
};

}  // namespace quillcast::platform
