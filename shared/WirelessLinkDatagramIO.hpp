// The socket side of one WirelessLink: the connection, the serial queue "com.quillcast.wireless.udp"
// and one repeating timer, and once the handshake has produced traffic keys the encrypted datagram
// state. During the handshake it hands each received datagram to the link on the main queue and
// reads the next only when the link says so; once live it opens datagrams, acknowledges them, hands
// input samples straight to the input receiver, resends, pings every 0.4 s and ends a silent link.
// Private to the link. Every field belongs to the queue; the operations below submit to it, except
// creation and `start`, which run on the main queue. Reports reach the link on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Network/NWConnection.hpp"
#include "shared/WirelessDatagram.hpp"
#include "shared/WirelessLink.hpp"

namespace quillcast {

class WirelessLink::DatagramIO : public std::enable_shared_from_this<DatagramIO> {
  public:
    static constexpr char queueLabel[] = "com.quillcast.wireless.udp";
    static constexpr size_t maximumDatagramSize = WirelessDatagram::maximumSize;
    static constexpr double tickInterval = 0.1;     // the timer's rate
    static constexpr double retryInterval = 0.005;  // while reliable datagrams await acknowledgement
    static constexpr double timerLeeway = 0.001;
    static constexpr double livenessTimeout = 1.5;  // silence that ends a live link
    static constexpr double closeTimeout = 0.3;     // longest orderly close
    static constexpr double keepAliveInterval = 0.4;
    static constexpr double tokenCancelDelay = 0.1;    // a token's send, at most, before the cancel
    static constexpr double detachedCloseDelay = 0.1;  // a detached close's shutdown
    static constexpr size_t keepAliveSize = 8;

    // The responder's answer to a repeated client finish once it is live.
    struct FinishRetry {
        platform::SecureBytes request;
        platform::SecureBytes reply;
    };

    DatagramIO(std::shared_ptr<platform::NWConnection> connection,
               std::shared_ptr<platform::DispatchQueue> main, platform::DispatchClock& clock);
    // Released without a shutdown, it cancels its timer and connection, silently.
    ~DatagramIO();
    DatagramIO(const DatagramIO&) = delete;
    DatagramIO& operator=(const DatagramIO&) = delete;

    // Main queue, once: the owner (held weakly), the receiver's copy, the timer (100 ms) and the
    // connection's state handler; then the connection is started on the queue.
    void start(std::weak_ptr<WirelessLink> owner, std::optional<InputReceiver> receiver);

    // Submitted to the queue, run in submission order.
    void sendRaw(Bytes bytes);
    void sendFrame(Lane lane, Bytes payload);  // payload: the type byte, then the body
    void install(platform::SymmetricKey outgoing, platform::SymmetricKey incoming,
                 std::optional<FinishRetry> finishRetry);
    void beginClose();
    void beginDetachedClose();
    void sendCloseNow();
    void shutdown(std::optional<Bytes> token);
    void resumeReading();
    // The detached close's finisher: holds the I/O weakly; shuts it down at once when run.
    std::function<void()> finisher();

    std::optional<platform::NWPath> currentPath() const { return connection_->currentPath(); }

    // The body of the receive completion for one datagram, on the queue: `rawNanoseconds` is the raw
    // monotonic clock read as the completion began. Returns whether the next datagram should be read
    // (false during the handshake, when the link resumes reading, and once closed). Public for the
    // benchmark of the input path.
    bool handleDatagram(ByteView content, const platform::NWReceiveContext& context,
                        std::uint64_t rawNanoseconds);

    static Lane laneOf(WirelessDatagram::Kind kind);
    static WirelessDatagram::Kind kindOf(Lane lane);
    // An events frame's sample: exactly one 24-byte record that decodes, moves and finger scrolls
    // only on latest, every other kind only on edge. Nothing otherwise.
    static std::optional<PencilEvent> inputSample(ByteView body, Lane lane);

  private:
    using Kind = WirelessDatagram::Kind;

    void handleState(const platform::NWConnectionState& state);
    void receiveNext();
    void tick();
    void transmit(Kind kind, ByteView payload);
    void deliver(WirelessDatagram::Received& received, const Arrival& arrival);
    void deliverFrame(Kind kind, ByteView payload, const Arrival& arrival);
    void updateTimerRate();
    void writeRaw(ByteView bytes);
    void doShutdown(std::optional<Bytes> token);
    void doBeginClose();
    // Posts `action` to the main queue; it runs only while the owner exists and is not closed.
    void notifyOwner(std::function<void(WirelessLink&)> action);
    double uptime() const { return clock_.uptime(); }

    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<platform::NWConnection> connection_;
    std::weak_ptr<WirelessLink> owner_;
    std::optional<InputReceiver> receiver_;
    std::optional<WirelessDatagram> traffic_;  // never copied: one sealing state per key
    WirelessDatagram::Received received_;      // reused for every datagram
    bool delivering_ = false;
    std::optional<FinishRetry> finishRetry_;
    std::shared_ptr<platform::DispatchSourceTimer> timer_;
    double deadline_ = 0;
    double nextSend_ = 0;
    bool closing_ = false;
    bool closed_ = false;
    bool retryClock_ = false;
    bool reading_ = false;

    std::shared_ptr<platform::DispatchQueue> main_;
    platform::DispatchClock& clock_;
};

}  // namespace quillcast
