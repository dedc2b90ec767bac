/*
 * Holds back or forwards a connection's samples by a four-state machine. State changes are posted
 * to the pipeline's queue, while receive acts at once because it already runs there, so a sample
 * is judged by the changes that ran before it. Buffered and live samples leave through the same
 * deliver, which checks the route anew for each one.
 */
#include "Quillcast_Mac/Input/InputSession.hpp"

#include <algorithm>
#include <utility>

#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

std::shared_ptr<InputSession> InputSession::make(const std::shared_ptr<InputPipeline>& pipeline,
                                                 TransportKind route, Overflow overflow) {
    return std::make_shared<InputSession>(Private{}, pipeline, route, std::move(overflow));
}

InputSession::InputSession(Private, const std::shared_ptr<InputPipeline>& pipeline, TransportKind route,
                           Overflow overflow)
    : pipeline_(pipeline),
      queue_(pipeline ? pipeline->queue() : nullptr),
      route_(route),
      overflow_(std::move(overflow)) {
    // Runs after the member initializers, which is why queue_ has its own null test above.
    QC_PRECONDITION(pipeline != nullptr, "an input session needs the pipeline");
}

template <class Change>
void InputSession::onQueue(Change change) {
    queue_->async([weak = weak_from_this(), change] {
        if (const auto self = weak.lock()) change(*self);
    });
}

void InputSession::beginValidation() {
    onQueue([](InputSession& s) {
        if (s.state_ == State::waiting) s.state_ = State::validating;
    });
}

void InputSession::confirm() {
    onQueue([](InputSession& s) {
        if (s.state_ != State::validating) return;
        s.state_ = State::open;
        // Moved out first: a delivery may reach code that closes or releases the session.
        const auto keep = s.shared_from_this();
        const std::vector<Sample> buffered = std::exchange(s.prefix_, {});
        for (const Sample& sample : buffered) s.deliver(sample);
    });
}

void InputSession::close() {
    onQueue([](InputSession& s) {
        s.state_ = State::closed;
        s.prefix_ = {};
    });
}

void InputSession::receive(const Sample& sample) {
    QC_PRECONDITION(queue_->isCurrent(), "input samples are received on the pipeline's queue");
    switch (state_) {
        case State::validating:
            // The 256th sample still fits; the 257th finds size() at 256 and is lost with the
            // whole buffer.
            if (prefix_.size() >= bufferLimit) {
                const auto keep = shared_from_this();  // the overflow handler may drop the session
                // Closed before the handler runs, so a sample received from inside it is dropped
                // and cannot overflow again.
                state_ = State::closed;
                prefix_ = {};
                if (overflow_) overflow_(*this);
                return;
            }
            if (prefix_.empty()) prefix_.reserve(bufferLimit);
            prefix_.push_back(sample);
            return;
        case State::open:
            deliver(sample);
            return;
        case State::waiting:
        case State::closed:
            return;
    }
}

void InputSession::deliver(const Sample& sample) {
    const auto pipeline = pipeline_.lock();
    if (!pipeline) return;
    const InputPipelineSnapshot& snapshot = pipeline->snapshot();
    // An empty activeTransportKind also compares unequal to route_, so nothing passes without a
    // route. Refused samples stay out of the metrics too.
    if (snapshot.activeTransportKind != route_ || !snapshot.sessionActive) return;
    if (route_ == TransportKind::wifi) {
        WirelessInputMetrics& metrics = pipeline->metrics;
        const PencilEvent& event = sample.event;
        metrics.received.record(event, sample.time);
        metrics.ip.record(event, sample.ip);
        const bool isMove = event.type == EventType::move;
        // Any event but a move clears the mark. It takes the present uptime, so a move replayed
        // from the buffer counts from its delivery, not from sample.time.
        metrics.lastActive = isMove ? std::optional(platform::systemUptime()) : std::nullopt;
        // In milliseconds: an IP time of 10.004 s and a transport time of 10.012 s give 8, kept
        // only if larger than the maximum so far.
        if (isMove && sample.ip)
            metrics.callbackDelay = std::max(metrics.callbackDelay, (sample.time - *sample.ip) * 1000);
    }
    pipeline->handle(sample.event, route_);
}

}  // namespace quillcast
