/*
 * Joins two connection ends in memory, so that bytes sent on one are received on the other without
 * a socket. Both ends live in one shared Pair under one mutex: send() appends to the peer's
 * inbound bytes, and service() matches those bytes with the peer's pending receives. Handlers are
 * posted to an end's queue while the lock is held but run there later without it, so they may call
 * the connection again. Cancelling or failing one end closes it, which its peer sees as the end of
 * the stream.
 */
#include "platform/Network/MemoryStreamConnection.hpp"

#include <errno.h>

#include <algorithm>
#include <deque>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

// Owned by the connections and by posted state blocks, so a destroyed end can still report its
// last state. Every method here expects the caller to hold the mutex; the block posted by
// setState() takes it itself, so async() must not run a block in place.
struct MemoryStreamConnection::Pair {
    struct Receive {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveHandler handler;
    };
    struct End {
        std::shared_ptr<DispatchQueue> queue;
        StateHandler stateHandler;
        NWConnectionState state = NWConnectionState::setup();
        std::optional<NWError> refusal;
        std::optional<NWError> failure;
        bool cancelled = false;
        bool closed = false;  // cancelled or failed: its peer reads the end of the stream
        std::deque<std::uint8_t> inbound;
        std::deque<Receive> receives;
        std::size_t sent = 0;
    };

    std::mutex mutex;
    End ends[2];

    void post(int side, DispatchBlock block) { ends[side].queue->async(std::move(block)); }

    void setState(const std::shared_ptr<Pair>& self, int side, NWConnectionState state) {
        ends[side].state = state;
        // state() shows the new value at once, while the handler hears of it later. The handler is
        // looked up when the block runs, so one set in between is used. After cancelled it is
        // dropped, which breaks reference cycles through its captures.
        bool last = state.kind() == NWConnectionState::Kind::cancelled;
        post(side, [self, side, state, last] {
            StateHandler handler;
            {
                std::lock_guard lock(self->mutex);
                auto& end = self->ends[side];
                handler = last ? std::move(end.stateHandler) : end.stateHandler;
                if (last) end.stateHandler = nullptr;
            }
            if (handler) handler(state);
        });
    }

    std::optional<NWError> terminalError(int side) const {
        // A failure outranks a cancel: an end that failed with EPIPE and was then cancelled still
        // answers EPIPE.
        if (ends[side].failure) return ends[side].failure;
        if (ends[side].cancelled) return NWError::posix(ECANCELED);
        return std::nullopt;
    }

    void completeAll(int side, const NWError& error) {
        for (auto& r : ends[side].receives)
            post(side, [h = std::move(r.handler), error] { h(Bytes{}, false, error); });
        ends[side].receives.clear();
    }

    void service(int side) {
        End& end = ends[side];
        if (!end.queue || end.failure || end.cancelled) return;
        bool peerClosed = ends[1 - side].closed;
        while (!end.receives.empty()) {
            auto& r = end.receives.front();
            // For a receive of 4 to 6 bytes, 3 buffered bytes wait; 8 yield 6 and leave 2; 3 with
            // the peer closed yield those 3 as complete. When the last bytes meet the minimum, the
            // end shows only at the next receive, which gets no bytes and complete.
            bool enough = end.inbound.size() >= r.minimum;
            if (!enough && !peerClosed) return;
            std::size_t take = std::min(r.maximum, end.inbound.size());
            Bytes content(end.inbound.begin(), end.inbound.begin() + static_cast<std::ptrdiff_t>(take));
            end.inbound.erase(end.inbound.begin(), end.inbound.begin() + static_cast<std::ptrdiff_t>(take));
            bool isComplete = !enough;
            post(side, [h = std::move(r.handler), content = std::move(content), isComplete]() mutable {
                h(std::move(content), isComplete, std::nullopt);
            });
            end.receives.pop_front();
        }
    }

    void fail(const std::shared_ptr<Pair>& self, int side, NWError error) {
        End& end = ends[side];
        if (end.failure || end.cancelled) return;
        end.failure = error;
        end.closed = true;
        if (end.queue) {
            completeAll(side, error);
            setState(self, side, NWConnectionState::failed(error));
        }
        // Runs after closed is set, so the peer's waiting receives finish with whatever is
        // buffered instead of waiting for more.
        service(1 - side);
    }
};

std::pair<std::shared_ptr<MemoryStreamConnection>, std::shared_ptr<MemoryStreamConnection>>
MemoryStreamConnection::makePair() {
    auto pair = std::make_shared<Pair>();
    return {std::shared_ptr<MemoryStreamConnection>(new MemoryStreamConnection(pair, 0)),
            std::shared_ptr<MemoryStreamConnection>(new MemoryStreamConnection(pair, 1))};
}

std::shared_ptr<MemoryStreamConnection> MemoryStreamConnection::refusing(NWError error) {
    auto pair = std::make_shared<Pair>();
    pair->ends[0].refusal = error;
    // No connection is made for end 1. start() takes end 0 from preparing to failed, without
    // ready.
    pair->ends[1].closed = true;
    return std::shared_ptr<MemoryStreamConnection>(new MemoryStreamConnection(pair, 0));
}

MemoryStreamConnection::~MemoryStreamConnection() {
    // Releasing an end must close it too, or its peer's receives would wait without end.
    cancel();
}

void MemoryStreamConnection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(pair_->mutex);
    pair_->ends[side_].stateHandler = std::move(handler);
}

void MemoryStreamConnection::start(std::shared_ptr<DispatchQueue> queue) {
    QC_PRECONDITION(queue != nullptr, "MemoryStreamConnection::start needs a queue");
    std::lock_guard lock(pair_->mutex);
    auto& end = pair_->ends[side_];
    if (end.queue || end.cancelled) return;
    end.queue = std::move(queue);
    pair_->setState(pair_, side_, NWConnectionState::preparing());
    if (end.refusal) {
        pair_->fail(pair_, side_, *end.refusal);
        return;
    }
    pair_->setState(pair_, side_, NWConnectionState::ready());
    pair_->service(side_);
}

void MemoryStreamConnection::send(Bytes content, NWSendCompletion completion) {
    std::lock_guard lock(pair_->mutex);
    auto& end = pair_->ends[side_];
    QC_PRECONDITION(end.queue != nullptr || end.cancelled, "start a memory connection before sending on it");
    const auto& handler = completion.handler();
    if (auto error = pair_->terminalError(side_)) {
        if (handler && end.queue) pair_->post(side_, [handler, e = *error] { handler(e); });
        return;
    }
    if (pair_->ends[1 - side_].closed) {
        // The completion is told first, then this whole end fails, so later sends and receives on
        // it get EPIPE as well.
        NWError broken = NWError::posix(EPIPE);
        if (handler) pair_->post(side_, [handler, broken] { handler(broken); });
        pair_->fail(pair_, side_, broken);
        return;
    }
    end.sent += content.size();
    auto& inbound = pair_->ends[1 - side_].inbound;
    inbound.insert(inbound.end(), content.begin(), content.end());
    // Success means the bytes are in the peer's buffer, not that they were read; the peer need not
    // have started. Posting before service() lets this completion run ahead of the peer's receive
    // handler when both share one serial queue.
    if (handler) pair_->post(side_, [handler] { handler(std::nullopt); });
    pair_->service(1 - side_);
}

void MemoryStreamConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
    QC_PRECONDITION(maximum >= 1 && minimum <= maximum, "receive needs 1 <= maximum and minimum <= maximum");
    std::lock_guard lock(pair_->mutex);
    auto& end = pair_->ends[side_];
    QC_PRECONDITION(end.queue != nullptr || end.cancelled,
                    "start a memory connection before receiving on it");
    if (auto error = pair_->terminalError(side_)) {
        if (end.queue) pair_->post(side_, [h = std::move(handler), e = *error] { h(Bytes{}, false, e); });
        return;
    }
    maximum = std::min(maximum, UnixStreamConnection::maximumChunk);
    // A minimum of 0 becomes 1; otherwise an empty buffer would count as enough and the end of the
    // stream would never be reported.
    minimum = std::clamp<std::size_t>(minimum, 1, maximum);
    end.receives.push_back(Pair::Receive{minimum, maximum, std::move(handler)});
    pair_->service(side_);
}

void MemoryStreamConnection::cancel() {
    std::lock_guard lock(pair_->mutex);
    auto& end = pair_->ends[side_];
    if (end.cancelled) return;
    end.cancelled = true;
    end.closed = true;
    if (end.queue) {
        // A failed end has already completed its receives, but it still moves on to cancelled,
        // which releases its state handler.
        if (!end.failure) pair_->completeAll(side_, NWError::posix(ECANCELED));
        pair_->setState(pair_, side_, NWConnectionState::cancelled());
    } else {
        end.stateHandler = nullptr;
        end.state = NWConnectionState::cancelled();
    }
    pair_->service(1 - side_);
}

NWConnectionState MemoryStreamConnection::state() const {
    std::lock_guard lock(pair_->mutex);
    return pair_->ends[side_].state;
}

void MemoryStreamConnection::fail(NWError error) {
    std::lock_guard lock(pair_->mutex);
    pair_->fail(pair_, side_, error);
}

std::size_t MemoryStreamConnection::pendingInbound() const {
    std::lock_guard lock(pair_->mutex);
    return pair_->ends[side_].inbound.size();
}

std::size_t MemoryStreamConnection::bytesSent() const {
    std::lock_guard lock(pair_->mutex);
    return pair_->ends[side_].sent;
}

}  // namespace quillcast::platform
