// The input pipeline as the Bluetooth tests need it: a queue, a snapshot that routes Bluetooth input
// (switchable) and metrics the transport writes into. Each suite adds its own handle().
#pragma once

#include <memory>
#include <optional>

#include "Quillcast_Mac/Input/BluetoothInputPipeline.hpp"

namespace quillcast {

class RoutedInputPipeline : public BluetoothInputPipeline {
  public:
    explicit RoutedInputPipeline(std::shared_ptr<platform::DispatchQueue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<platform::DispatchQueue> queue() const override { return queue_; }
    std::optional<TransportKind> activeTransportKind() const override { return activeKind; }
    bool sessionActive() const override { return active; }
    Metrics& wirelessMetrics() override { return inputMetrics; }

    std::optional<TransportKind> activeKind = TransportKind::bluetooth;
    bool active = true;
    Metrics inputMetrics;

  protected:
    std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace quillcast
