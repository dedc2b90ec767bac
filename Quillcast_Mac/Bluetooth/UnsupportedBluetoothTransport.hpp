// The Bluetooth transport where the machine has no usable radio: it keeps what the coordinator hands
// it and never connects; stop reports disconnected. Its queue is the main queue. Main thread only.
#pragma once

#include <memory>

#include "Quillcast_Mac/Bluetooth/BluetoothTransportPort.hpp"

namespace quillcast {

class UnsupportedBluetoothTransport final : public BluetoothTransportPort {
  public:
    static std::shared_ptr<UnsupportedBluetoothTransport> make() {
        return std::make_shared<UnsupportedBluetoothTransport>();
    }

    void start() override { started = true; }
    void stop() override;
    void sendActiveArea(const ActiveAreaOverlay&) override {}
    void suspend() override {}
    void resume() override {}

    bool isOnIOQueue() const override { return true; }
    void runOnIOQueue(const std::function<void()>& block) override { block(); }
    void setRouteDefaults(std::shared_ptr<platform::UserDefaults> defaults) override {
        routeDefaults = std::move(defaults);
    }
    void attach(const std::shared_ptr<InputPipeline>& pipeline) override { this->pipeline = pipeline; }

    std::shared_ptr<platform::UserDefaults> routeDefaults;
    std::weak_ptr<InputPipeline> pipeline;
    bool started = false;
};

}  // namespace quillcast
