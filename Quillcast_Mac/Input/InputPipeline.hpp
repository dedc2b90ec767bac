// The input pipeline as the coordinator and the transports reach it: it owns the input queue, holds
// the current snapshot, the cursor-access grant and the flags the coordinator reads, and takes each
// decoded event with the transport it came from. In this form an event is handed to `onEvent`
// unchanged; mapping, the hover, contact and clutch state machines and injection build on it in
// place. Owned by std::shared_ptr; every member except queue() and make() belongs to queue().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "Quillcast_Mac/App/TransportKind.hpp"
#include "Quillcast_Mac/App/WirelessInputMetrics.hpp"
#include "Quillcast_Mac/Input/EventInjector.hpp"
#include "Quillcast_Mac/Input/InputPipelineSnapshot.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class InputPipeline {
  public:
    using GrantClock = std::function<double()>;

    struct PendingMove {
        PencilEvent event;
        platform::CGPoint point;
    };

    // `grantClock` reads the same seconds as the cursor-access grant; the grant starts expired (0).
    static std::shared_ptr<InputPipeline> make(std::shared_ptr<platform::DispatchQueue> queue,
                                               InputPipelineSnapshot first, GrantClock grantClock);
    InputPipeline(std::shared_ptr<platform::DispatchQueue> queue, InputPipelineSnapshot first,
                  GrantClock grantClock);
    InputPipeline(const InputPipeline&) = delete;
    InputPipeline& operator=(const InputPipeline&) = delete;

    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

    // Stores the snapshot.
    void apply(const InputPipelineSnapshot& snapshot);
    const InputPipelineSnapshot& snapshot() const { return snapshot_; }
    // One event from `kind`: admitted while the grant lasts and the snapshot's active session is that
    // transport's; notes that input arrived.
    void handle(const PencilEvent& event, TransportKind kind);
    // Forgets the stroke, finger and pointer state; with endStroke the stroke under way is released.
    void resetInput(bool resetFingerState, bool endStroke);
    bool admitsInput() const;
    // Settles the paced finger moves (posting the newest only when `deliver`).
    void flushFingerMoves(bool deliver);
    // The draw-clutch key went down or up.
    void setClutchKeyPressed(bool pressed);

    // The poster proximity goes to; none in this form until one is given.
    const std::shared_ptr<EventInjector>& injector() const { return injector_; }
    void setInjector(std::shared_ptr<EventInjector> injector) { injector_ = std::move(injector); }

    // Where admitted events go in this form of the pipeline.
    std::function<void(const PencilEvent&, TransportKind)> onEvent;

    double grantUntil = 0;
    bool receivedInput = false;
    bool publishedProximity = false;
    bool blocksRetiredFingerScroll = false;
    std::map<TransportKind, std::uint32_t> lastTimestampByTransport;
    std::optional<PendingMove> pendingMove;
    WirelessInputMetrics metrics;
    bool clutchKeyPressed = false;
    int resetCount = 0;
    int handleCount = 0;                             // calls of handle, admitted or not
    std::optional<std::pair<bool, bool>> lastReset;  // the arguments of the last resetInput
    int fingerFlushCount = 0;

  private:
    std::shared_ptr<platform::DispatchQueue> queue_;
    InputPipelineSnapshot snapshot_;
    GrantClock grantClock_;
    std::shared_ptr<EventInjector> injector_;
};

}  // namespace quillcast
