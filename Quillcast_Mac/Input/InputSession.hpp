// The gate between one USB or Wi-Fi connection and the input pipeline. A connection delivers samples
// before its peer is validated; the session holds up to 256 of them back, replays them in order once
// the transport confirms the connection, or drops them when it closes. After confirmation samples go
// straight through, subject to the pipeline's route and session checks; Wi-Fi samples are counted in
// the pipeline's wireless metrics on the way.
//
// Owned by std::shared_ptr (make), one per connection. All state lives on the pipeline's queue:
// receive runs there; beginValidation, confirm and close may be called from any thread and take
// effect there, in the order they and the samples were queued. Queued work holds the session weakly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class InputPipeline;

class InputSession : public std::enable_shared_from_this<InputSession> {
  public:
    enum class State : std::uint8_t { waiting = 0, validating = 1, open = 2, closed = 3 };

    // One sample as the transport received it.
    struct Sample {
        PencilEvent event;
        double time = 0;                         // seconds of system uptime when the transport got it
        std::optional<double> ip;                // Wi-Fi: the IP layer's receive time, same clock
        std::optional<std::uint64_t> arrivalUS;  // USB: the same instant as `time`, in microseconds
    };

    // Called once, on the pipeline's queue, when the buffer limit is exceeded; the session is closed.
    using Overflow = std::function<void(InputSession& session)>;

    static constexpr std::size_t bufferLimit = 256;

    static std::shared_ptr<InputSession> make(const std::shared_ptr<InputPipeline>& pipeline,
                                              TransportKind route, Overflow overflow);
    InputSession(const InputSession&) = delete;
    InputSession& operator=(const InputSession&) = delete;

    // waiting -> validating; nothing in any other state.
    void beginValidation();
    // validating -> open, delivering the buffered samples in arrival order; nothing in any other state.
    void confirm();
    // -> closed, for good; the buffer is dropped.
    void close();
    // REQUIRES: on queue(). Buffered while validating (the sample past the limit closes the session and
    // calls `overflow`), delivered while open, dropped otherwise.
    void receive(const Sample& sample);

    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    TransportKind route() const { return route_; }
    // On queue().
    State state() const { return state_; }
    std::size_t bufferedCount() const { return prefix_.size(); }

  private:
    struct Private {};

  public:
    InputSession(Private, const std::shared_ptr<InputPipeline>& pipeline, TransportKind route,
                 Overflow overflow);

  private:
    // Runs `change` on the queue while the session lives.
    template <class Change>
    void onQueue(Change change);
    void deliver(const Sample& sample);

    State state_ = State::waiting;
    std::vector<Sample> prefix_;
    const std::weak_ptr<InputPipeline> pipeline_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    const TransportKind route_;
    const Overflow overflow_;
};

}  // namespace quillcast
