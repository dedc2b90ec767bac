// Timers of the I/O, one repeating dispatch timer on the queue:
//   handshake  every 100 ms; each tick asks the link whether to resend or give up.
//   live       every 100 ms, every 5 ms while reliable datagrams await acknowledgement (resends);
//              a ping every 0.4 s (the first at the first tick); 1.5 s without an opened datagram
//              ends the link.
//   closing    as live without pings; the close ends after 0.3 s at the latest.
// Keep-alive payload: 8 bytes, the sender's uptime nanoseconds, little-endian; the peer's pong echoes it.
// A frame is the payload of a fast, control or edge datagram: byte 0 the frame type, the rest its body.
#include "shared/WirelessLinkDatagramIO.hpp"

#include <array>
#include <exception>
#include <utility>

#include "platform/Precondition.hpp"
#include "shared/ByteCoding.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"

namespace quillcast {

using platform::NWConnection;
using platform::NWConnectionState;
using platform::NWReceiveContext;
using platform::NWSendCompletion;

// Attaches no handler and starts nothing: weak_from_this yields an empty pointer until a
// shared_ptr owns the object, so that wiring waits for start. The clock is held by reference and
// must outlive the I/O.
WirelessLink::DatagramIO::DatagramIO(std::shared_ptr<NWConnection> connection,
                                     std::shared_ptr<platform::DispatchQueue> main,
                                     platform::DispatchClock& clock)
    : queue_(platform::DispatchQueue::make(queueLabel, platform::DispatchQoS::userInteractive)),
      connection_(std::move(connection)),
      main_(std::move(main)),
      clock_(clock) {
    // Tests the member, because the parameter of nearly the same name has been moved from by now.
    QC_PRECONDITION(connection_ != nullptr, "WirelessLink needs a connection");
}

WirelessLink::DatagramIO::~DatagramIO() {
    // Memory safety only: the creator should have ended the link. Nothing is reported.
    if (closed_) return;
    // Null when start never ran.
    if (timer_) timer_->cancel();
    connection_->cancel();
}

// The owner and receiver are stored before the connection starts and the timer is activated, so no
// handler on the queue can run without them. Both handlers capture the I/O weakly; a strong
// capture would form a cycle, since the I/O owns the timer and the connection that hold them.
void WirelessLink::DatagramIO::start(std::weak_ptr<WirelessLink> owner,
                                     std::optional<InputReceiver> receiver) {
    owner_ = std::move(owner);
    receiver_ = std::move(receiver);
    std::weak_ptr<DatagramIO> weak = weak_from_this();
    timer_ = platform::DispatchSourceTimer::make(queue_);
    timer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->tick();
    });
    timer_->schedule(tickInterval, tickInterval, 0);
    connection_->setStateUpdateHandler([weak](const NWConnectionState& state) {
        if (auto self = weak.lock()) self->handleState(state);
    });
    connection_->start(queue_);
    timer_->activate();
}

// --- Operations of the link, each run on the queue

void WirelessLink::DatagramIO::sendRaw(Bytes bytes) {
    // The strong capture, used by the other submitted operations too, keeps the I/O alive until
    // the block has run, even if the link drops it meanwhile.
    queue_->async([self = shared_from_this(), bytes = std::move(bytes)] { self->writeRaw(bytes); });
}

void WirelessLink::DatagramIO::sendFrame(Lane lane, Bytes payload) {
    queue_->async([self = shared_from_this(), lane, payload = std::move(payload)] {
        self->transmit(kindOf(lane), payload);
    });
}

void WirelessLink::DatagramIO::install(platform::SymmetricKey outgoing, platform::SymmetricKey incoming,
                                       std::optional<FinishRetry> finishRetry) {
    queue_->async([self = shared_from_this(), outgoing = std::move(outgoing), incoming = std::move(incoming),
                   finishRetry = std::move(finishRetry)]() mutable {
        if (self->closed_) return;
        // This switches the I/O from handshake to live: handleDatagram and tick both branch on
        // whether traffic_ is set.
        self->traffic_.emplace(outgoing, incoming);
        self->finishRetry_ = std::move(finishRetry);
        // Must be set in the same block as traffic_. The field starts at 0, so the next tick would
        // otherwise find the deadline passed and shut the link down.
        self->deadline_ = self->uptime() + livenessTimeout;
    });
}

void WirelessLink::DatagramIO::beginClose() {
    queue_->async([self = shared_from_this()] { self->doBeginClose(); });
}

void WirelessLink::DatagramIO::beginDetachedClose() {
    queue_->async([self = shared_from_this()] {
        self->doBeginClose();
        // Holds the I/O until it has run, whatever happened meanwhile.
        self->queue_->asyncAfter(detachedCloseDelay, [self] { self->doShutdown(std::nullopt); });
    });
}

void WirelessLink::DatagramIO::sendCloseNow() {
    queue_->async([self = shared_from_this()] {
        if (self->closed_) return;
        std::optional<Bytes> token;
        // During the handshake there are no keys to seal with, so the token stays empty and
        // doShutdown cancels the connection directly.
        if (self->traffic_) {
            try {
                token = self->traffic_->send(Kind::close, {}, self->uptime());
            } catch (const std::exception&) {
                // No token: the connection is cancelled at once.
            }
        }
        self->doShutdown(std::move(token));
    });
}

void WirelessLink::DatagramIO::shutdown(std::optional<Bytes> token) {
    queue_->async([self = shared_from_this(), token = std::move(token)]() mutable {
        self->doShutdown(std::move(token));
    });
}

// Restarts the chain of receives that handleDatagram stopped by returning false. Nothing here
// checks for a receive already outstanding, so call it once per handshake datagram handed over; an
// extra call would start a second chain.
void WirelessLink::DatagramIO::resumeReading() {
    queue_->async([self = shared_from_this()] { self->receiveNext(); });
}

std::function<void()> WirelessLink::DatagramIO::finisher() {
    // Weak, so a caller that keeps the finisher does not prolong the I/O; run after the I/O is
    // gone, it does nothing.
    return [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->shutdown(std::nullopt);
    };
}

// --- On the queue

void WirelessLink::DatagramIO::handleState(const NWConnectionState& state) {
    if (closed_) return;
    notifyOwner([state](WirelessLink& link) { link.handleState(state); });
    // The connection may report ready more than once; the flag keeps a repeat from starting a
    // second chain of receives.
    if (state.isReady() && !reading_) {
        reading_ = true;
        receiveNext();
    }
}

// Each call asks for one message, and the completion asks for the next, so datagrams are handled
// one after another. An error ends the link, while a completion without content is skipped.
void WirelessLink::DatagramIO::receiveNext() {
    if (closed_) return;
    std::weak_ptr<DatagramIO> weak = weak_from_this();
    connection_->receiveMessage([weak, clock = &clock_](std::optional<ByteView> content,
                                                        const NWReceiveContext& context, bool,
                                                        const std::optional<platform::NWError>& error) {
        // The clock first, so the stamp says when the completion began.
        const std::uint64_t raw = clock->rawMonotonicNanoseconds();
        auto self = weak.lock();
        if (!self || self->closed_) return;
        if (error) return self->doShutdown(std::nullopt);
        if (!content) return self->receiveNext();
        if (self->handleDatagram(*content, context, raw)) self->receiveNext();
    });
}

bool WirelessLink::DatagramIO::handleDatagram(ByteView content, const NWReceiveContext& context,
                                              std::uint64_t rawNanoseconds) {
    if (closed_) return false;
    if (content.size() > maximumDatagramSize) return true;
    if (!traffic_) {
        // The bytes are copied because content is only a view and the block runs later on the main
        // queue. Reading pauses here so that, if the link submits install before resumeReading,
        // the queue's order lets the next datagram meet the new keys.
        notifyOwner([bytes = Bytes(content.begin(), content.end())](WirelessLink& link) {
            link.receiveHandshake(bytes);
        });
        return false;
    }
    // Compared before decryption, because a repeated finish is a handshake message that traffic_
    // could not open. The stored reply goes out again, and the liveness deadline does not move.
    if (finishRetry_ && platform::constantTimeEquals(content, finishRetry_->request)) {
        writeRaw(finishRetry_->reply);
        return !closed_;
    }
    // One reused result keeps the steady state free of allocations; a datagram handled while an
    // earlier one is still being delivered (a receiver that re-enters) gets a result of its own,
    // made only then: a result holds two datagram-sized buffers.
    std::optional<WirelessDatagram::Received> nested;
    if (delivering_) nested.emplace();
    WirelessDatagram::Received& received = nested ? *nested : received_;
    try {
        traffic_->receive(content, received);
    } catch (const std::exception&) {
        // Returning before deliver also leaves deadline_ alone, so datagrams that fail to open
        // cannot keep a silent link alive.
        return true;  // unopenable, replayed or out of range: dropped
    }
    Arrival arrival{.callback = static_cast<double>(rawNanoseconds) / 1e9, .ip = std::nullopt};
    // With a raw clock of 2,500,000,000 ns, callback is 2.5. An IP time of 2,400,000,000 gives ip
    // 2.4, while 2,600,000,000 lies after the callback and leaves ip empty.
    if (context.ipReceiveTime && *context.ipReceiveTime != 0 && *context.ipReceiveTime <= rawNanoseconds)
        arrival.ip = static_cast<double>(*context.ipReceiveTime) / 1e9;
    // Only the outermost call clears the flag. If a nested call did, a further one could overwrite
    // received_ while the outer deliver is still walking its messages.
    const bool outermost = !delivering_;
    delivering_ = true;
    deliver(received, arrival);
    if (outermost) delivering_ = false;
    return !closed_;
}

void WirelessLink::DatagramIO::tick() {
    if (closed_) return;
    if (!traffic_) {
        notifyOwner([](WirelessLink& link) { link.tick(); });
        return;
    }
    const double now = uptime();
    if (deadline_ <= now) return doShutdown(std::nullopt);  // silence, or the close's 0.3 s passed
    if (traffic_->pendingCount() > 0) {
        std::vector<Bytes> resends;
        try {
            resends = traffic_->retransmit(now);
        } catch (const std::exception&) {
            return doShutdown(std::nullopt);  // stalled
        }
        for (const Bytes& datagram : resends) {
            if (closed_) break;
            writeRaw(datagram);
        }
    } else {
        // An arriving acknowledgement does not slow the timer itself. The next tick finds nothing
        // pending and returns the rate from 5 ms to 100 ms here.
        updateTimerRate();
    }
    // The next ping is counted from this tick, so one sent at 10.0 s allows the next from 10.4 s.
    // While closing, pings stop and the link just waits for its acknowledgement or deadline.
    if (!closing_ && now >= nextSend_) {
        nextSend_ = now + keepAliveInterval;
        std::array<std::uint8_t, keepAliveSize> stamp{};
        ByteWriter(stamp).writeU64(clock_.uptimeNanoseconds());
        transmit(Kind::ping, stamp);
    }
}

// The common path for frames, pings and the orderly close: seal, write, then adjust the timer.
// Without traffic keys, or once closed, the payload is silently dropped.
void WirelessLink::DatagramIO::transmit(Kind kind, ByteView payload) {
    if (closed_ || !traffic_) return;
    Bytes datagram;
    try {
        datagram = traffic_->send(kind, payload, uptime());
    } catch (const std::exception&) {
        return doShutdown(std::nullopt);  // exhausted (a frame too big to seal) or the AEAD's error
    }
    writeRaw(datagram);
    // A datagram that now awaits acknowledgement moves the timer to 5 ms at once, instead of at a
    // tick up to 100 ms away.
    updateTimerRate();
}

// Replaces the liveness deadline: a close begun at 20.0 s ends by about 20.3 s. closing_ is set
// first, so arriving datagrams no longer extend the deadline.
void WirelessLink::DatagramIO::doBeginClose() {
    closing_ = true;
    deadline_ = uptime() + closeTimeout;
    transmit(Kind::close, {});
}

void WirelessLink::DatagramIO::deliver(WirelessDatagram::Received& received, const Arrival& arrival) {
    // A datagram opened at 50.0 s moves the deadline to 51.5 s. During a close it stays put, or a
    // peer that keeps sending could hold the link open past 0.3 s.
    if (!closing_) deadline_ = uptime() + livenessTimeout;
    bool holdsClose = false;
    for (const WirelessDatagram::MessageView& message : received.messages())
        holdsClose |= message.kind == Kind::close;
    // With the peer's close in the batch, its acknowledgement leaves as the shutdown token.
    if (!holdsClose && received.reply()) writeRaw(*received.reply());
    // Nothing pending means our own close has been acknowledged too, so the link ends here and the
    // rest of the batch is not delivered.
    if (closing_ && traffic_ && traffic_->pendingCount() == 0) return doShutdown(std::nullopt);

    for (const WirelessDatagram::MessageView& message : received.messages()) {
        if (closed_) break;
        switch (message.kind) {
            case Kind::pong: {
                // The size check makes the dereference below valid, since readU64 needs exactly
                // these 8 bytes.
                if (message.payload.size() != keepAliveSize) break;
                const std::uint64_t sent = *ByteReader(message.payload).readU64();
                const std::uint64_t now = clock_.uptimeNanoseconds();
                // Both values are unsigned, so an echoed stamp later than now would make the
                // difference wrap to a huge time; such a pong is ignored.
                if (now >= sent) notifyOwner([now, sent](WirelessLink& link) { link.deliverRTT(now, sent); });
                break;
            }
            case Kind::close:
                // Posted before doShutdown posts finish. Reports are dropped once the link is
                // closed, so the reverse order could lose the peer's close.
                notifyOwner([](WirelessLink& link) { link.deliverPeerClose(); });
                doShutdown(received.reply() ? std::optional<Bytes>(
                                                  Bytes(received.reply()->begin(), received.reply()->end()))
                                            : std::nullopt);
                break;
            case Kind::fast:
            case Kind::control:
            case Kind::edge:
                deliverFrame(message.kind, message.payload, arrival);
                break;
            case Kind::ack:
            case Kind::ping:
                break;  // consumed by the datagram layer
        }
    }
}

void WirelessLink::DatagramIO::deliverFrame(Kind kind, ByteView payload, const Arrival& arrival) {
    // An empty payload has no type byte to read below.
    if (closing_ || payload.empty()) return;
    const std::uint8_t type = payload[0];
    const Lane lane = laneOf(kind);
    const double stamp = uptime();
    const ByteView body = payload.subspan(1);
    if (receiver_) {
        if (type == rawValue(FrameType::events)) {
            if (auto event = inputSample(body, lane))
                if (receiver_->sample) receiver_->sample(*event, arrival);
            // With a receiver installed, events frames stop here even when the sample is rejected,
            // so they do not reach onFrame. Hello and revoke frames go to both the receiver and
            // the link.
            return;
        }
        if (type == rawValue(FrameType::hello)) {
            if (receiver_->hello) receiver_->hello();
        } else if (type == rawValue(FrameType::revoke) && lane == Lane::reliable && body.empty()) {
            // doShutdown calls end as well, so a receiver can see it twice: on the revoke and
            // again when the link ends.
            if (receiver_->end) receiver_->end();
        }
        if (closed_) return;
    }
    // The body is copied because payload views a receive buffer that is reused for later
    // datagrams.
    notifyOwner([type, body = Bytes(body.begin(), body.end()), lane, stamp, arrival](WirelessLink& link) {
        link.deliverFrame(type, body, lane, stamp, arrival);
    });
}

std::optional<PencilEvent> WirelessLink::DatagramIO::inputSample(ByteView body, Lane lane) {
    if (body.size() != EventCodec::size) return std::nullopt;
    auto event = EventCodec::decode(body);
    if (!event) return std::nullopt;
    const bool continuous = event->type == EventType::move || event->type == EventType::fingerScroll;
    // A move on latest passes; the same move on edge gives nothing. No event is accepted on
    // reliable.
    if (lane != (continuous ? Lane::latest : Lane::edge)) return std::nullopt;
    return event;
}

void WirelessLink::DatagramIO::updateTimerRate() {
    const bool fast = traffic_ && traffic_->pendingCount() > 0;
    // Reschedules only on a change of rate. Scheduling restarts the first delay, so doing it for
    // every send could keep pushing the resend tick away.
    if (fast == retryClock_) return;
    retryClock_ = fast;
    if (!timer_) return;
    const double interval = fast ? retryInterval : tickInterval;
    timer_->schedule(interval, interval, timerLeeway);
}

// The idempotent completion reports no result, so a failed send goes unnoticed here; resends cover
// reliable datagrams, and the deadline covers a dead path.
void WirelessLink::DatagramIO::writeRaw(ByteView bytes) {
    if (closed_) return;
    connection_->send(bytes, NWSendCompletion::idempotent());
}

void WirelessLink::DatagramIO::doShutdown(std::optional<Bytes> token) {
    if (closed_) return;
    // Set before anything else, so a receiver that re-enters from end finds the I/O closed and the
    // shutdown runs once.
    closed_ = true;
    if (receiver_ && receiver_->end) receiver_->end();
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    if (token) {
        // Whichever comes first: the token has left, or 100 ms have passed. Cancelling twice is harmless.
        std::weak_ptr<NWConnection> weak = connection_;
        connection_->send(*token,
                          NWSendCompletion::contentProcessed([weak](const std::optional<platform::NWError>&) {
                              if (auto connection = weak.lock()) connection->cancel();
                          }));
        // The strong capture keeps the connection alive for up to 100 ms, even if the I/O is
        // released, so the token has time to leave.
        queue_->asyncAfter(tokenCancelDelay, [connection = connection_] { connection->cancel(); });
    } else {
        connection_->cancel();
    }
    notifyOwner([](WirelessLink& link) { link.finish(); });
}

// The closed check runs inside the block because the link's fields belong to the main queue, and
// the link may close between posting and running.
void WirelessLink::DatagramIO::notifyOwner(std::function<void(WirelessLink&)> action) {
    main_->async([owner = owner_, action = std::move(action)] {
        auto link = owner.lock();
        if (!link || link->closed_) return;
        action(*link);
    });
}

WirelessLink::Lane WirelessLink::DatagramIO::laneOf(Kind kind) {
    switch (kind) {
        case Kind::control:
            return Lane::reliable;
        case Kind::edge:
            return Lane::edge;
        // deliverFrame passes only fast, control or edge, so of the delivered kinds only fast
        // lands here.
        default:
            return Lane::latest;
    }
}

WirelessDatagram::Kind WirelessLink::DatagramIO::kindOf(Lane lane) {
    switch (lane) {
        case Lane::latest:
            return Kind::fast;
        case Lane::reliable:
            return Kind::control;
        case Lane::edge:
            return Kind::edge;
    }
    return Kind::fast;
}

}  // namespace quillcast
