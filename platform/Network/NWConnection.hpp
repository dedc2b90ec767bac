// A datagram connection to one peer (UDP). Made unstarted; `start` gives it the serial queue on which
// it reports states, runs receive completions and send completions. One `receiveMessage` call gets one
// datagram. Two implementations: the live one (a connected POSIX socket) and the fake network's (virtual
// time). All members are thread-safe; handlers run on the connection's queue.
//
// After `cancel`, the state handler receives cancelled and nothing else runs: a pending receive and
// any later send or receive are dropped without a call, and the handlers are released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/InlineFunction.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Network/NWConnectionState.hpp"
#include "platform/Network/NWEndpoint.hpp"
#include "platform/Network/NWError.hpp"
#include "platform/Network/NWParameters.hpp"
#include "platform/Network/NWPath.hpp"
#include "platform/Network/NWSendCompletion.hpp"

namespace quillcast::platform {

// What arrived with a datagram.
struct NWReceiveContext {
    // The IP layer's receive time in uptime nanoseconds (the executor's timeline), when the parameters
    // asked for it and the system reported one.
    std::optional<std::uint64_t> ipReceiveTime;
};

class NWConnection {
  public:
    using State = NWConnectionState;
    using StateHandler = std::function<void(const State&)>;
    // (content, context, isComplete, error). Content is one whole datagram, valid only during the call
    // (copy it to keep it); none when an error came instead. UDP datagrams are always complete. Move-only;
    // captures of up to 48 bytes are kept inside, so asking for the next datagram allocates nothing.
    using ReceiveCompletion =
        InlineFunction<void(std::optional<ByteView> content, const NWReceiveContext& context, bool isComplete,
                            const std::optional<NWError>& error),
                       48>;

    virtual ~NWConnection() = default;

    // A new unstarted UDP connection on the current thread's network stack (live unless a test installed
    // the fake network).
    static std::shared_ptr<NWConnection> make(NWEndpoint endpoint, NWParameters parameters);

    virtual const NWEndpoint& endpoint() const = 0;
    virtual const NWParameters& parameters() const = 0;
    virtual State state() const = 0;

    // Replaces the state handler. Set it before `start` to see every state.
    virtual void setStateUpdateHandler(StateHandler handler) = 0;
    // Starts once on `queue` (later calls are ignored): preparing, then ready, or waiting(error) when the
    // endpoint cannot be resolved or reached, or failed(error).
    virtual void start(std::shared_ptr<DispatchQueue> queue) = 0;
    // Sends one datagram. Before ready the completion gets POSIX ENOTCONN; once failed or cancelled the
    // bytes are dropped (a contentProcessed completion gets ECANCELED unless cancelled first).
    virtual void send(ByteView content, NWSendCompletion completion) = 0;
    // Asks for the next datagram. Requests are answered in order, one datagram each; datagrams that
    // arrive while none is pending wait (in the socket buffer, live). A receive error (an ICMP refusal,
    // a failed socket) reaches the pending completion; the connection's state does not change.
    virtual void receiveMessage(ReceiveCompletion completion) = 0;
    // Final. Reports cancelled once, then nothing.
    virtual void cancel() = 0;
    // The path in use while ready; none before ready and after the connection ended.
    virtual std::optional<NWPath> currentPath() const = 0;
};

}  // namespace quillcast::platform
