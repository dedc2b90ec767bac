// The in-memory stand-in for a Unix stream connection: two connected ends, each a UnixStreamConnection,
// for tests on the manual executor. Bytes sent on one end are received on the other; cancelling an end
// is its peer's end of stream, and a send towards a cancelled peer fails with EPIPE, as on a socket.
// Handlers run on each end's own start queue. Fault switches: refuse the start, fail an open end.
// Thread-safe, though its tests drive it from one thread.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "platform/Network/UnixStreamConnection.hpp"

namespace quillcast::platform {

class MemoryStreamConnection final : public UnixStreamConnection,
                                     public std::enable_shared_from_this<MemoryStreamConnection> {
  public:
    // Two connected ends; bytes sent before an end starts wait for it.
    static std::pair<std::shared_ptr<MemoryStreamConnection>, std::shared_ptr<MemoryStreamConnection>>
    makePair();
    // One end whose start fails with `error` (a socket that is missing or refuses).
    static std::shared_ptr<MemoryStreamConnection> refusing(NWError error);

    ~MemoryStreamConnection() override;

    void setStateHandler(StateHandler handler) override;
    void start(std::shared_ptr<DispatchQueue> queue) override;
    void send(Bytes content, NWSendCompletion completion) override;
    void receive(std::size_t minimumIncompleteLength, std::size_t maximumLength,
                 ReceiveHandler handler) override;
    void cancel() override;
    NWConnectionState state() const override;

    // Fails this end as a socket error would: outstanding work completes with the error, the state
    // becomes failed, and the peer sees the end of the stream.
    void fail(NWError error);
    // Bytes sent to this end that no receive has taken yet.
    std::size_t pendingInbound() const;
    // Bytes this end has sent in all.
    std::size_t bytesSent() const;

    struct Pair;  // the state both ends share

  private:
    MemoryStreamConnection(std::shared_ptr<Pair> pair, int side) : pair_(std::move(pair)), side_(side) {}
    std::shared_ptr<Pair> pair_;
    int side_;
};

}  // namespace quillcast::platform
