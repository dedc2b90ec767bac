// What the Bluetooth transport needs of the input pipeline: the pipeline's serial queue, on which the
// transport's event replayer and input drains run; the entry point for one decoded event from a
// transport; the two fields of the applied snapshot that say whether Bluetooth input is being routed;
// and the input metrics the transport writes as samples arrive. The input pipeline implements it;
// tests give a recording one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "Quillcast_Mac/Model/WirelessInputMetrics.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class BluetoothInputPipeline {
  public:
    using Metrics = WirelessInputMetrics;

    virtual ~BluetoothInputPipeline() = default;
    virtual std::shared_ptr<platform::DispatchQueue> queue() const = 0;
    // Runs on queue().
    virtual void handle(TransportKind kind, const PencilEvent& event) = 0;
    // Of the applied snapshot; read on queue().
    virtual std::optional<TransportKind> activeTransportKind() const = 0;
    virtual bool sessionActive() const = 0;
    // Written on queue() only.
    virtual Metrics& wirelessMetrics() = 0;
};

}  // namespace quillcast
