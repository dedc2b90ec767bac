#include "Quillcast_Mac/Input/InputPipeline.hpp"

namespace quillcast {

std::shared_ptr<InputPipeline> InputPipeline::make(std::shared_ptr<platform::DispatchQueue> queue,
                                                   InputPipelineSnapshot first, GrantClock grantClock) {
    return std::make_shared<InputPipeline>(std::move(queue), first, std::move(grantClock));
}

InputPipeline::InputPipeline(std::shared_ptr<platform::DispatchQueue> queue, InputPipelineSnapshot first,
                             GrantClock grantClock)
    : queue_(std::move(queue)), snapshot_(first), grantClock_(std::move(grantClock)) {}

void InputPipeline::apply(const InputPipelineSnapshot& snapshot) {
    snapshot_ = snapshot;
}

bool InputPipeline::admitsInput() const {
    return grantClock_ && grantClock_() < grantUntil && snapshot_.sessionActive &&
           snapshot_.activeTransportKind.has_value();
}

void InputPipeline::handle(const PencilEvent& event, TransportKind kind) {
    ++handleCount;
    if (!admitsInput() || snapshot_.activeTransportKind != kind) return;
    receivedInput = true;
    lastTimestampByTransport[kind] = event.timestampMs;
    if (onEvent) {
        auto sink = onEvent;
        sink(event, kind);
    }
}

void InputPipeline::resetInput(bool resetFingerState, bool endStroke) {
    ++resetCount;
    lastReset.emplace(resetFingerState, endStroke);
}

void InputPipeline::flushFingerMoves(bool) {
    ++fingerFlushCount;
}

void InputPipeline::setClutchKeyPressed(bool pressed) {
    clutchKeyPressed = pressed;
}

}  // namespace quillcast
