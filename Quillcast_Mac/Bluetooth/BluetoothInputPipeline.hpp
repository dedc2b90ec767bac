// What the Bluetooth transport needs of the input pipeline: the pipeline's serial queue, on which the
// transport's event replayer and input drains run, and the entry point for one decoded event from a
// transport. The input pipeline implements it; tests give a recording one.
#pragma once

#include <memory>

#include "Quillcast_Mac/App/TransportKind.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class BluetoothInputPipeline {
  public:
    virtual ~BluetoothInputPipeline() = default;
    virtual std::shared_ptr<platform::DispatchQueue> queue() const = 0;
    // Runs on queue().
    virtual void handle(TransportKind kind, const PencilEvent& event) = 0;
};

}  // namespace quillcast
